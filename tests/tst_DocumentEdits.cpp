#include "Document.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// ab CR LF cd CR LF ef: three lines, ten units.
const QString Text = u"ab\r\ncd\r\nef"_s;

enum class Op
{
    InsertAtCaret,
    RemoveABreak,
    InsertAnLf,
    TypeTwice,
    UndoOfTwoPlaces,
    RedoOfTwoPlaces,
    ChangeTextOfTwoPlaces,
    AppendLoaded,
};

void twoPlacesInOneStep(Document& doc)
{
    const Document::UndoStep step(doc);
    doc.replace(0, 1, u"A"_s);
    doc.replace(9, 1, u"F"_s);
}

} // namespace

Q_DECLARE_METATYPE(Op)

// The document without any view: its change notice, the selections it keeps for views, and the undo rules.
class TestDocumentEdits : public QObject
{
    Q_OBJECT

private slots:
    void oneNoticePerEdit_data();
    void oneNoticePerEdit();
    void replacingTheTextIsAResetNotAnEdit();
    void selectionsOfTwoViewsFollowEachOthersEdits();
    void noSelectionRestsInsideALineBreak();
    void undoAfterAnEditAfterAnUndoSelectsThatEdit();
};

void TestDocumentEdits::oneNoticePerEdit_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("notices");
    // The last notice: units [from, from + removed) of the text before became [from, from + inserted).
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("inserted");
    QTest::newRow("insert at the caret") << Op::InsertAtCaret << u"aXb\r\ncd\r\nef"_s << 1 << 1 << 0 << 1;
    QTest::newRow("a line break removed") << Op::RemoveABreak << u"abcd\r\nef"_s << 1 << 2 << 2 << 0;
    QTest::newRow("an LF inserted is CR LF") << Op::InsertAnLf << Text + u"\r\n"_s << 1 << 10 << 0 << 2;
    QTest::newRow("typing, one notice a key") << Op::TypeTwice << u"xyab\r\ncd\r\nef"_s << 2 << 1 << 0 << 1;
    // One step of two places far apart: one notice spanning both, the text between them as it was.
    QTest::newRow("undo of two places") << Op::UndoOfTwoPlaces << Text << 1 << 0 << 10 << 10;
    QTest::newRow("redo of two places") << Op::RedoOfTwoPlaces << u"Ab\r\ncd\r\neF"_s << 1 << 0 << 10 << 10;
    QTest::newRow("a change of two places") << Op::ChangeTextOfTwoPlaces << u"Ab\r\ncd\r\neFF"_s << 1 << 0 << 10 << 11;
    QTest::newRow("a chunk loaded") << Op::AppendLoaded << Text + u"\r\ngh"_s << 1 << 10 << 0 << 4;
}

void TestDocumentEdits::oneNoticePerEdit()
{
    QFETCH(Op, op);
    QFETCH(QString, after);
    QFETCH(int, notices);
    QFETCH(int, from);
    QFETCH(int, removed);
    QFETCH(int, inserted);
    Document doc;
    doc.setText(Text);
    if (op == Op::UndoOfTwoPlaces || op == Op::RedoOfTwoPlaces)
        twoPlacesInOneStep(doc);
    if (op == Op::RedoOfTwoPlaces)
        doc.undo();
    const QString before = doc.text();
    const int linesBefore = doc.lineCount();
    QSignalSpy spy(&doc, &Document::contentsChanged);
    QSignalSpy edited(&doc, &Document::edited);
    switch (op) {
    case Op::InsertAtCaret:
        doc.setCaret(1);
        doc.insert(u"X"_s);
        break;
    case Op::RemoveABreak:
        doc.replace(2, 2, QString());
        break;
    case Op::InsertAnLf:
        doc.setCaret(10);
        doc.insert(u"\n"_s);
        break;
    case Op::TypeTwice:
        doc.type(doc.currentSelection(), u"x"_s);
        doc.type(doc.currentSelection(), u"y"_s);
        break;
    case Op::UndoOfTwoPlaces:
        doc.undo();
        break;
    case Op::RedoOfTwoPlaces:
        doc.redo();
        break;
    case Op::ChangeTextOfTwoPlaces:
        doc.changeText([](TextBuffer& buffer) {
            buffer.replace(0, 1, u"A");
            buffer.replace(9, 1, u"FF");
            return std::optional<TextBuffer::Range>();
        });
        break;
    case Op::AppendLoaded:
        doc.beginLoading();
        doc.appendLoaded(u"\r\ngh"_s);
        doc.endLoading();
        break;
    }
    QCOMPARE(doc.text(), after);
    QCOMPARE(spy.size(), notices);
    // Loaded text is no edit.
    QCOMPARE(edited.size(), op == Op::AppendLoaded ? 0 : notices);
    const QList<QVariant> last = spy.constLast();
    QCOMPARE(last.at(0).toLongLong(), from);
    QCOMPARE(last.at(1).toLongLong(), removed);
    QCOMPARE(last.at(2).toLongLong(), inserted);
    if (notices == 1) {
        QCOMPARE(last.at(3).toLongLong(), linesBefore);
        // Outside the span the text is as it was.
        QCOMPARE(after.left(from), before.left(from));
        QCOMPARE(after.mid(from + inserted), before.mid(from + removed));
    }
    if (op == Op::TypeTwice) {
        // Two keys, one undo step.
        doc.undo();
        QCOMPARE(doc.text(), Text);
    }
}

void TestDocumentEdits::replacingTheTextIsAResetNotAnEdit()
{
    Document doc;
    doc.setText(Text);
    doc.select(4, 6);
    QSignalSpy changes(&doc, &Document::contentsChanged);
    QSignalSpy resets(&doc, &Document::textReset);
    doc.setText(u"one\ntwo"_s);
    QCOMPARE(doc.text(), u"one\r\ntwo"_s);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(doc.caret(), 0);
    QCOMPARE(doc.anchor(), 0);
    QVERIFY(!doc.isUndoAvailable());
    QVERIFY(!doc.isModified());
}

// Two views of one document, each with its selection: an edit through either moves the other's as it moves the
// text under it, and the one that edited ends after what it put in.
void TestDocumentEdits::selectionsOfTwoViewsFollowEachOthersEdits()
{
    Document doc;
    doc.setText(Text);
    Document::Selection first(doc);
    Document::Selection second(doc);
    doc.setSelection(first, 4, 6, Document::By::User); // "cd"
    doc.setSelection(second, 8, 8);
    doc.replaceSelection(second, u"XY"_s);
    QCOMPARE(doc.text(), u"ab\r\ncd\r\nXYef"_s);
    QCOMPARE(std::pair(first.anchor(), first.caret()), std::pair(qsizetype(4), qsizetype(6)));
    QCOMPARE(second.caret(), 10);
    QCOMPARE(first.by(), Document::By::User);

    doc.setSelection(second, 0, 0);
    doc.replaceSelection(second, u"1\n"_s);
    QCOMPARE(std::pair(first.anchor(), first.caret()), std::pair(qsizetype(7), qsizetype(9)));
    QCOMPARE(second.caret(), 3);

    // Text taken from inside the person's selection makes it the program's.
    doc.edit(second, 7, 1, {});
    QCOMPARE(std::pair(first.anchor(), first.caret()), std::pair(qsizetype(7), qsizetype(8)));
    QCOMPARE(first.by(), Document::By::Program);

    // The undo of one view's step selects in that view; the other's selection follows the text.
    doc.undo(second);
    QCOMPARE(doc.text(), u"1\r\nab\r\ncd\r\nXYef"_s);
    QCOMPARE(std::pair(second.anchor(), second.caret()), std::pair(qsizetype(7), qsizetype(8)));
    QCOMPARE(std::pair(first.anchor(), first.caret()), std::pair(qsizetype(7), qsizetype(9)));
}

// A selection that an edit leaves between a CR and the LF it brought together moves before the pair.
void TestDocumentEdits::noSelectionRestsInsideALineBreak()
{
    Document doc;
    doc.setText(u"a\rX\nb"_s, Document::Breaks::AsGiven);
    Document::Selection other(doc);
    doc.setSelection(other, 3, 3);
    doc.replace(2, 1, QString());
    QCOMPARE(doc.text(), u"a\r\nb"_s);
    QCOMPARE(other.caret(), 1);
}

// A step of many places gives its selection back when it is undone; an edit made after that undo is a step of
// its own, and undoing it selects what it changed, not the older step's selection.
void TestDocumentEdits::undoAfterAnEditAfterAnUndoSelectsThatEdit()
{
    Document doc;
    doc.setText(u"one two"_s);
    doc.select(0, 3);
    doc.replace(0, 3, u"1"_s);
    doc.undo();
    QCOMPARE(std::pair(doc.anchor(), doc.caret()), std::pair(qsizetype(0), qsizetype(3)));
    doc.setCaret(7);
    doc.type(doc.currentSelection(), u"!"_s);
    doc.undo();
    QCOMPARE(doc.text(), u"one two"_s);
    QCOMPARE(std::pair(doc.anchor(), doc.caret()), std::pair(qsizetype(7), qsizetype(7)));
}

QTEST_GUILESS_MAIN(TestDocumentEdits)
#include "tst_DocumentEdits.moc"
