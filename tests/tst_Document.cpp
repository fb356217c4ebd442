#include "Document.h"
#include "TextView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One edit of the buffer: units [from, from + removed) become text.
struct Edit
{
    qsizetype from;
    qsizetype removed;
    QString text;
};

} // namespace

Q_DECLARE_METATYPE(Edit)

// The document on its own text control: text and positions, the one-step undo guard, the modified flag and
// the change notification, loading.
class TestDocument : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void textPositionsAndSelection();
    void undoStepIsOneStepAndGivesTheSelectionBack_data();
    void undoStepIsOneStepAndGivesTheSelectionBack();
    void undoAfterAnEditAfterAnUndoGivesNoStaleSelection();
    void changeTextIsOneStepOverManyPlaces();
    void selectionFollowsChanges_data();
    void selectionFollowsChanges();
    void selectionIsTheUsersUntilTheProgramChangesIt();
    void modificationChangedFollowsTheFlag();
    void changedFollowsABurstOfEditsOnce();
    void loadingKeepsNoStepsAndTakesNoTyping();

private:
    std::unique_ptr<TextView> control;
    Document* doc = nullptr;
};

void TestDocument::init()
{
    control = std::make_unique<TextView>();
    doc = new Document(control.get());
    control->setDocument(doc);
    control->show();
    QVERIFY(QTest::qWaitForWindowExposed(control.get()));
}

void TestDocument::cleanup()
{
    control.reset();
}

void TestDocument::textPositionsAndSelection()
{
    doc->setText(QStringLiteral("one\r\ntwo\nthree\rfour"));
    // Lines break at CR LF, LF and CR alike, and come back as CR LF; each break is two positions.
    QCOMPARE(doc->text(), QStringLiteral("one\r\ntwo\r\nthree\r\nfour"));
    QCOMPARE(doc->length(), 21);
    QCOMPARE(doc->lineCount(), 4);
    QCOMPARE(doc->line(2), QStringLiteral("three"));
    QCOMPARE(doc->caret(), 0);
    QVERIFY(!doc->isModified());
    QVERIFY(!doc->isUndoAvailable());

    QCOMPARE(doc->lineStart(1), 5);
    QCOMPARE(doc->lineAt(9), 1);
    QCOMPARE(doc->lineAt(10), 2);
    QCOMPARE(doc->find(QStringLiteral("two")), 5);
    QCOMPARE(doc->find(QStringLiteral("o\r\nt")), 7);
    QCOMPARE(doc->find(QStringLiteral("o\nt")), 7);
    QCOMPARE(doc->find(QStringLiteral("o"), 8), 18);
    QCOMPARE(doc->find(QStringLiteral("five")), -1);

    // A backward selection keeps its anchor; the selection reads with LF, as the clipboard carries it.
    // The caret never rests inside a line break.
    doc->setCaret(4);
    QCOMPARE(doc->caret(), 3);
    doc->select(11, 2);
    QCOMPARE(doc->anchor(), 11);
    QCOMPARE(doc->caret(), 2);
    QCOMPARE(doc->selectedText(), QStringLiteral("e\ntwo\nt"));
    doc->removeSelection();
    QCOMPARE(doc->text(), QStringLiteral("onhree\r\nfour"));
    QVERIFY(doc->isModified());
    doc->insert(QStringLiteral("X\r\nY"));
    QCOMPARE(doc->text(), QStringLiteral("onX\r\nYhree\r\nfour"));
    QCOMPARE(doc->caret(), 6);
    // Positions past the end are the end.
    doc->select(0, 1000);
    QCOMPARE(doc->caret(), doc->length());
    doc->selectAll();
    QCOMPARE(doc->selectedText(), QStringLiteral("onX\nYhree\nfour"));
}

void TestDocument::undoStepIsOneStepAndGivesTheSelectionBack_data()
{
    QTest::addColumn<bool>("nested");
    QTest::newRow("one step") << false;
    QTest::newRow("steps inside a step") << true;
}

void TestDocument::undoStepIsOneStepAndGivesTheSelectionBack()
{
    QFETCH(bool, nested);
    doc->setText(QStringLiteral("say Hello now"));
    // An earlier edit, which undoing the step must leave alone.
    doc->setCaret(doc->length());
    QTest::keyClicks(control.get(), QStringLiteral("!"));
    doc->select(9, 4);
    {
        const Document::UndoStep step(*doc);
        doc->removeSelection();
        {
            std::unique_ptr<Document::UndoStep> inner;
            if (nested)
                inner = std::make_unique<Document::UndoStep>(*doc);
            doc->insert(QStringLiteral("<b>"));
        }
        doc->insert(QStringLiteral("Hi"));
        doc->insert(QStringLiteral("</b>"));
    }
    QCOMPARE(doc->text(), QStringLiteral("say <b>Hi</b> now!"));
    doc->undo();
    QCOMPARE(doc->text(), QStringLiteral("say Hello now!"));
    QCOMPARE(doc->anchor(), 9);
    QCOMPARE(doc->caret(), 4);
    doc->undo();
    QCOMPARE(doc->text(), QStringLiteral("say Hello now"));
}

// An undone step's selection goes with the step: the edit typed in its place, undone, puts the caret where
// that edit was, not back on the selection the undone step had made.
void TestDocument::undoAfterAnEditAfterAnUndoGivesNoStaleSelection()
{
    doc->setText(QStringLiteral("say Hello now"));
    doc->select(9, 4);
    {
        const Document::UndoStep step(*doc);
        doc->removeSelection();
        doc->insert(QStringLiteral("<b>Hi</b>"));
    }
    doc->undo();
    QCOMPARE(doc->text(), QStringLiteral("say Hello now"));
    doc->setCaret(0);
    QTest::keyClicks(control.get(), QStringLiteral("X"));
    QCOMPARE(doc->text(), QStringLiteral("Xsay Hello now"));
    doc->undo();
    QCOMPARE(doc->text(), QStringLiteral("say Hello now"));
    QCOMPARE(doc->anchor(), 0);
    QCOMPARE(doc->caret(), 0);
}

// A change made on the buffer itself: the control shows the new text, and one undo takes all of it back.
void TestDocument::changeTextIsOneStepOverManyPlaces()
{
    doc->setText(QStringLiteral("a x\r\nb x\r\nc x"));
    doc->select(0, 1);
    control->viewport()->repaint();
    QSignalSpy undoable(doc, &Document::undoAvailable);
    doc->changeText([](TextBuffer& buffer) {
        for (qsizetype at = buffer.length() - 1; at >= 0; --at) {
            if (buffer.at(at) == u'x')
                buffer.replace(at, 1, u"long\r\nline");
        }
        return std::optional<TextBuffer::Range>({2, 4});
    });
    QCOMPARE(doc->text(), QStringLiteral("a long\r\nline\r\nb long\r\nline\r\nc long\r\nline"));
    QCOMPARE(doc->lineCount(), 6);
    QCOMPARE(doc->selectedText(), QStringLiteral("long"));
    QVERIFY(doc->isModified());
    QCOMPARE(undoable.count(), 1);
    // The control lays the new lines out: the end of the first line is past where it was, and the caret
    // goes down the lines by key.
    QVERIFY(control->cursorRect(6).left() > control->cursorRect(3).left());
    doc->setCaret(0);
    QTest::keyClick(control.get(), Qt::Key_Down);
    QCOMPARE(doc->caret(), doc->lineStart(1));
    doc->undo();
    QCOMPARE(doc->text(), QStringLiteral("a x\r\nb x\r\nc x"));
    QCOMPARE(doc->anchor(), 0);
    QCOMPARE(doc->caret(), 1);
    QVERIFY(!doc->isModified());
}

// The selection follows the changes made on the buffer itself (those of a Replace All), as the text under
// it moves: a change before it moves it by the change in length, one around an end takes that end to its
// start, and text put in right at an end stays after it.
void TestDocument::selectionFollowsChanges_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QList<Edit>>("edits");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("caretAfter");

    const QList<Edit> longX = {{2, 1, u"long"_s}, {0, 1, u"long"_s}};
    QTest::newRow("changes before it") << u"x x sel"_s << 4 << 7 << longX << u"sel"_s << 13;
    QTest::newRow("backwards, changes before it") << u"x x sel"_s << 7 << 4 << longX << u"sel"_s << 10;
    QTest::newRow("a change after it") << u"sel x"_s << 0 << 3 << QList<Edit> {{4, 1, u"yy"_s}} << u"sel"_s << 3;
    QTest::newRow("the selection replaced")
        << u"a sel b"_s << 2 << 5 << QList<Edit> {{2, 3, u"other"_s}} << u"other"_s << 7;
    QTest::newRow("around the caret") << u"abcdef"_s << 3 << 3 << QList<Edit> {{1, 4, u"XY"_s}} << QString() << 1;
    QTest::newRow("around one end") << u"abcdef"_s << 1 << 4 << QList<Edit> {{3, 2, QString()}} << u"bc"_s << 3;
    QTest::newRow("put in at the caret") << u"ab"_s << 1 << 1 << QList<Edit> {{1, 0, u"xy"_s}} << QString() << 1;
    QTest::newRow("a line break before it") << u"a b"_s << 2 << 3 << QList<Edit> {{1, 1, u"\r\n"_s}} << u"b"_s << 4;
}

void TestDocument::selectionFollowsChanges()
{
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QList<Edit>, edits);
    QFETCH(QString, selected);
    QFETCH(int, caretAfter);
    doc->setText(text);
    doc->select(anchor, caret);
    QSignalSpy moved(control.get(), &TextView::cursorPositionChanged);
    doc->changeText([&](TextBuffer& buffer) {
        for (const Edit& edit : edits)
            buffer.replace(edit.from, edit.removed, edit.text);
        return std::nullopt;
    });
    QCOMPARE(doc->selectedText(), selected);
    QCOMPARE(doc->caret(), caretAfter);
    QCOMPARE(moved.count(), caretAfter == caret ? 0 : 1);
}

// A selection made with Shift and a key is the person's, and stays so while the text around it changes;
// changed inside, or made by a command, it is the program's.
void TestDocument::selectionIsTheUsersUntilTheProgramChangesIt()
{
    doc->setText(u"one two three"_s);
    doc->setCaret(4);
    QTest::keyClick(control.get(), Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(doc->selectedText(), u"two "_s);
    QVERIFY(doc->hasUserSelection());
    const auto replace = [this](qsizetype from, qsizetype removed, const QString& text) {
        doc->changeText([&](TextBuffer& buffer) {
            buffer.replace(from, removed, text);
            return std::nullopt;
        });
    };
    replace(0, 3, u"1"_s);
    replace(6, 5, u"3"_s);
    QCOMPARE(doc->text(), u"1 two 3"_s);
    QCOMPARE(doc->selectedText(), u"two "_s);
    QVERIFY(doc->hasUserSelection());
    replace(3, 1, u"W"_s);
    QCOMPARE(doc->selectedText(), u"tWo "_s);
    QVERIFY(!doc->hasUserSelection());

    doc->selectAll();
    QVERIFY(doc->hasUserSelection());
    doc->select(0, 1);
    QVERIFY(!doc->hasUserSelection());
    doc->selectChosen(0, 1);
    QVERIFY(doc->hasUserSelection());
    doc->setCaret(0);
    QVERIFY(!doc->hasUserSelection());
    // One made through a screen reader is the person's too.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control.get());
    QVERIFY(accessible && accessible->textInterface());
    accessible->textInterface()->setSelection(0, 2, 5);
    QCOMPARE(doc->selectedText(), u"tWo"_s);
    QVERIFY(doc->hasUserSelection());
}

void TestDocument::modificationChangedFollowsTheFlag()
{
    QSignalSpy modified(doc, &Document::modificationChanged);
    // Replacing the whole text of an unchanged document changes nothing for the flag.
    doc->setText(QStringLiteral("text"));
    QCOMPARE(modified.count(), 0);
    doc->insert(QStringLiteral("a"));
    doc->insert(QStringLiteral("b"));
    QCOMPARE(modified.count(), 1);
    QCOMPARE(modified.at(0).at(0).toBool(), true);
    doc->setModified(false);
    QCOMPARE(modified.count(), 2);
    QCOMPARE(modified.at(1).at(0).toBool(), false);
    // Undoing back to the saved text clears the flag too.
    doc->insert(QStringLiteral("c"));
    doc->undo();
    QCOMPARE(modified.count(), 4);
    QVERIFY(!doc->isModified());
}

void TestDocument::changedFollowsABurstOfEditsOnce()
{
    QSignalSpy changed(doc, &Document::changed);
    for (const char* piece : {"a", "b", "c"})
        doc->insert(QLatin1String(piece));
    QCOMPARE(changed.count(), 0);
    QVERIFY(changed.wait(10 * Document::ChangeSettleMs));
    QCOMPARE(changed.count(), 1);
    // Nothing more without a further edit.
    QVERIFY(!changed.wait(2 * Document::ChangeSettleMs));
    // A selection is no edit.
    doc->select(0, 2);
    QVERIFY(!changed.wait(2 * Document::ChangeSettleMs));
    doc->removeSelection();
    QVERIFY(changed.wait(10 * Document::ChangeSettleMs));
    QCOMPARE(changed.count(), 2);
}

void TestDocument::loadingKeepsNoStepsAndTakesNoTyping()
{
    QSignalSpy modified(doc, &Document::modificationChanged);
    QSignalSpy changed(doc, &Document::changed);
    doc->beginLoading();
    QVERIFY(doc->isLoading());
    doc->appendLoaded(QStringLiteral("first\r\nsec"));
    // The caret stays at the start while the text comes in after it.
    QCOMPARE(doc->caret(), 0);
    QTest::keyClicks(control.get(), QStringLiteral("typed"));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    control->paste();
    doc->appendLoaded(QStringLiteral("ond\r\n"));
    QCOMPARE(doc->text(), QStringLiteral("first\r\nsecond\r\n"));
    QVERIFY(!doc->isModified());
    QVERIFY(!changed.wait(2 * Document::ChangeSettleMs));
    doc->endLoading();
    QVERIFY(!doc->isLoading());
    QCOMPARE(modified.count(), 0);
    QVERIFY(!doc->isUndoAvailable());
    QCOMPARE(doc->caret(), 0);
    // Once loaded, a client that follows changes hears of the new text once.
    QVERIFY(changed.wait(10 * Document::ChangeSettleMs));
    QCOMPARE(changed.count(), 1);

    QTest::keyClicks(control.get(), QStringLiteral("typed "));
    QCOMPARE(doc->line(0), QStringLiteral("typed first"));
    QVERIFY(doc->isModified());
    QCOMPARE(modified.count(), 1);
    QVERIFY(doc->isUndoAvailable());
}

QTEST_MAIN(TestDocument)
#include "tst_Document.moc"
