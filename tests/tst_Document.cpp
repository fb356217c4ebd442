#include "Document.h"
#include "TextView.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <memory>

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
    void changeTextIsOneStepOverManyPlaces();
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
    doc = new Document(control.get(), control.get());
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
    doc->paste();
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
