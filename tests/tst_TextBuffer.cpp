#include "TextBuffer.h"
#include "TextBufferProperty.h"

#include <QRandomGenerator>
#include <QTest>
#include <thread>

using namespace Qt::StringLiterals;
using Range = TextBuffer::Range;

namespace {

// One replacement: the units removed at the offset go first, then the new string takes their
// place. A removed count of 0 makes it a plain insertion, an empty string a plain removal. In a
// list of edits, each offset counts in the text that the edits before it left behind.
struct Edit
{
    qsizetype from;
    qsizetype removed;
    QString inserted;
};

// Compares every line and every offset of the buffer with the line rule applied to its text.
void compareLines(const TextBuffer& buffer)
{
    const QString text = buffer.text();
    const std::vector<qsizetype> starts = TextBufferProperty::lineStarts(text);
    QCOMPARE(buffer.lineCount(), qsizetype(starts.size()));
    for (size_t line = 0; line < starts.size(); ++line)
        QCOMPARE(buffer.lineStart(qsizetype(line)), starts[line]);
    size_t line = 0;
    // The bound includes the size itself, because the end of the text is a valid offset too. For
    // an empty text this still checks offset 0.
    for (qsizetype offset = 0; offset <= text.size(); ++offset) {
        while (line + 1 < starts.size() && starts[line + 1] <= offset)
            ++line;
        QCOMPARE(buffer.lineAt(offset), qsizetype(line));
        // Going to a position and back must give the same offset, also for the offset between the
        // CR and the LF of a pair.
        QCOMPARE(buffer.offset(buffer.position(offset)), offset);
    }
}

// Joins the spans in the order they are visited, so a lost, doubled or misplaced piece shows up as
// a different string than text() gives.
QString pieces(const TextBuffer& buffer)
{
    QString out;
    buffer.forEachSpan([&](QStringView span) { out += span; });
    return out;
}

} // namespace

// This macro specialises a Qt template and has to stand outside any namespace, although Edit
// itself is declared in one.
Q_DECLARE_METATYPE(Edit)

namespace QTest {
template <> char* toString(const Range& range)
{
    return qstrdup(QByteArray::number(range.from) + '+' + QByteArray::number(range.length));
}
template <> char* toString(const TextBuffer::Change& change)
{
    return qstrdup(QByteArray::number(change.from) + '-' + QByteArray::number(change.removed) + '+'
        + QByteArray::number(change.inserted));
}
} // namespace QTest

class TestTextBuffer : public QObject
{
    Q_OBJECT

private slots:
    void edits_data();
    void edits();
    void lineIndexAcrossBlocks();
    void spans();
    void builtWithoutCopies();
    void undoRanges_data();
    void undoRanges();
    void groups();
    void watchersHearEveryChange();
    void newEditDropsRedo();
    void cleanMarker();
    void piecesStayFew();
    void snapshots();
    void randomEdits();
};

void TestTextBuffer::edits_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QList<Edit>>("edits");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("lines");

    // A typed empty list, since a bare {} cannot be streamed into a row.
    const QList<Edit> none;
    // A buffer without any chunk still has one line, which is empty.
    QTest::newRow("empty") << QStringList() << none << QString() << QStringList {QString()};
    QTest::newRow("LF") << QStringList {u"a\nb"_s} << none << u"a\nb"_s << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("CR LF") << QStringList {u"a\r\nb"_s} << none << u"a\r\nb"_s << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("lone CR") << QStringList {u"a\rb"_s} << none << u"a\rb"_s << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("break at the end") << QStringList {u"a\r\n"_s} << none << u"a\r\n"_s
                                      << QStringList {u"a"_s, QString()};
    // The two pairs, the single LF and the final CR are four breaks and so give five lines,
    // starting at 0, 3, 5, 6 and 8.
    QTest::newRow("mixed breaks") << QStringList {u"a\r\n\r\n\nb\r"_s} << none << u"a\r\n\r\n\nb\r"_s
                                  << QStringList {u"a"_s, QString(), QString(), u"b"_s, QString()};
    QTest::newRow("LF CR is two breaks") << QStringList {u"\n\r"_s} << none << u"\n\r"_s
                                         << QStringList {QString(), QString(), QString()};
    // None of these may end a line or be changed: the paragraph and line separators, NEL, form
    // feed, vertical tab, two noncharacters, a NUL, a surrogate pair and a low surrogate on its
    // own. The row expects a single line equal to the whole text.
    const QString special = u"a\u2029b\uFDD0c\uFDD1"_s + QChar(0) + u"d"_s + QChar(0xD800) + QChar(0xDFFF)
        + QChar(0xDC00) + u"\u0085\u2028\f\v"_s;
    QTest::newRow("special characters are ordinary")
        << QStringList {special} << none << special << QStringList {special};

    // Offset 2 lies between the CR and the LF. Once they are apart each is a break of its own, so
    // two lines become three.
    QTest::newRow("insert parts CR LF") << QStringList {u"a\r\nb"_s} << QList<Edit> {{2, 0, u"x"_s}} << u"a\rx\nb"_s
                                        << QStringList {u"a"_s, u"x"_s, u"b"_s};
    QTest::newRow("remove joins CR and LF")
        << QStringList {u"a\rx\nb"_s} << QList<Edit> {{2, 1, {}}} << u"a\r\nb"_s << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("LF typed after CR") << QStringList {u"a\rb"_s} << QList<Edit> {{2, 0, u"\n"_s}} << u"a\r\nb"_s
                                       << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("CR typed before LF") << QStringList {u"a\nb"_s} << QList<Edit> {{1, 0, u"\r"_s}} << u"a\r\nb"_s
                                        << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("insert ending in CR before LF")
        << QStringList {u"a\nb"_s} << QList<Edit> {{1, 0, u"x\r"_s}} << u"ax\r\nb"_s << QStringList {u"ax"_s, u"b"_s};
    // The old CR pairs with the new LF and the new CR with the old LF. The text goes from one pair
    // to two, though the inserted string on its own holds LF CR, which is two breaks.
    QTest::newRow("insert of a pair between CR and LF") << QStringList {u"a\r\nb"_s} << QList<Edit> {{2, 0, u"\n\r"_s}}
                                                        << u"a\r\n\r\nb"_s << QStringList {u"a"_s, QString(), u"b"_s};
    QTest::newRow("remove the LF of a pair")
        << QStringList {u"a\r\nb"_s} << QList<Edit> {{2, 1, {}}} << u"a\rb"_s << QStringList {u"a"_s, u"b"_s};
    QTest::newRow("remove the CR of a pair")
        << QStringList {u"a\r\nb"_s} << QList<Edit> {{1, 1, {}}} << u"a\nb"_s << QStringList {u"a"_s, u"b"_s};
    // The seven units from offset 2 are "e", the first pair, "two" and the CR of the second pair.
    // The LF left behind must still count as a break.
    QTest::newRow("remove across lines") << QStringList {u"one\r\ntwo\r\nthree"_s} << QList<Edit> {{2, 7, {}}}
                                         << u"on\nthree"_s << QStringList {u"on"_s, u"three"_s};
    QTest::newRow("remove everything") << QStringList {u"one\r\ntwo"_s} << QList<Edit> {{0, 8, {}}} << QString()
                                       << QStringList {QString()};
    QTest::newRow("replace a line break") << QStringList {u"one\r\ntwo"_s} << QList<Edit> {{3, 2, u"\r"_s}}
                                          << u"one\rtwo"_s << QStringList {u"one"_s, u"two"_s};
    QTest::newRow("typed line by line") << QStringList()
                                        << QList<Edit> {{0, 0, u"a"_s}, {1, 0, u"\r"_s}, {2, 0, u"\n"_s},
                                               {3, 0, u"b"_s}}
                                        << u"a\r\nb"_s << QStringList {u"a"_s, u"b"_s};
    // Both pairs are split between chunks, so a CR that ended one chunk as a break must become
    // half of a pair when the next chunk begins with LF. The expected line count is 3, not 5.
    QTest::newRow("chunks part CR LF") << QStringList {u"a\r"_s, u"\nb\r"_s, u"\n"_s} << none << u"a\r\nb\r\n"_s
                                       << QStringList {u"a"_s, u"b"_s, QString()};
    // The text goes from "abcd" to "ab\ncd", then "ab\nd", then "a\nd". The first edit falls
    // exactly between the two chunks, the others take the units next to the new break.
    QTest::newRow("chunks and an edit at their seam")
        << QStringList {u"ab"_s, u"cd"_s} << QList<Edit> {{2, 0, u"\n"_s}, {3, 1, {}}, {1, 1, {}}} << u"a\nd"_s
        << QStringList {u"a"_s, u"d"_s};
}

// Each row is built, edited, checked line by line and offset by offset, then undone to its start and redone.
void TestTextBuffer::edits()
{
    QFETCH(QStringList, chunks);
    QFETCH(QList<Edit>, edits);
    QFETCH(QString, expected);
    QFETCH(QStringList, lines);

    TextBuffer buffer;
    for (const QString& chunk : chunks)
        buffer.appendChunk(chunk);
    // Appending chunks is not an undoable step, so undoing everything further down has to stop at
    // this joined text and not at an empty buffer.
    const QString start = chunks.join(QString());
    QCOMPARE(buffer.text(), start);
    for (const Edit& edit : edits)
        buffer.replace(edit.from, edit.removed, edit.inserted);

    QCOMPARE(buffer.text(), expected);
    QCOMPARE(buffer.length(), expected.size());
    QCOMPARE(pieces(buffer), expected);
    QCOMPARE(buffer.lineCount(), lines.size());
    for (qsizetype line = 0; line < lines.size(); ++line) {
        QCOMPARE(buffer.lineText(line), lines[line]);
        QCOMPARE(buffer.lineLength(line), lines[line].size());
    }
    compareLines(buffer);
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(buffer.at(i), expected[i]);

    // undo() answers with an empty optional once no step is left, which ends the loop. The line
    // index is checked again afterwards, since undo has to restore breaks as well as text.
    while (buffer.undo()) { }
    QCOMPARE(buffer.text(), start);
    compareLines(buffer);
    QCOMPARE(buffer.isModified(), false);
    while (buffer.redo()) { }
    QCOMPARE(buffer.text(), expected);
    compareLines(buffer);
}

// The line index is built eight units at a time: breaks at every lane and pairs across two blocks.
void TestTextBuffer::lineIndexAcrossBlocks()
{
    QString text;
    // With a filler of 0 the lone CR and the LF that follows it meet and form a pair, so the text
    // begins with two pairs. Longer fillers keep the three kinds of break apart and move them
    // along, as each round is 3 * filler + 4 units long.
    for (int filler = 0; filler < 20; ++filler) {
        text += QString(filler, u'x') + u"\r\n"_s;
        text += QString(filler, u'y') + u"\r"_s;
        text += QString(filler, u'z') + u"\n"_s;
    }
    // This CR follows the last LF, which makes two breaks, and leaves a break as the very last
    // unit.
    text += u"\r"_s;
    // Cutting units from the front shifts every break against the blocks. A cut of 1 also makes
    // the text begin with the LF of a pair whose CR is gone, and a cut of 8 makes it begin with a
    // CR.
    for (const qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(7), qsizetype(8), qsizetype(9)}) {
        TextBuffer buffer(text.mid(cut));
        QCOMPARE(buffer.text(), text.mid(cut));
        compareLines(buffer);
    }
}

void TestTextBuffer::spans()
{
    TextBuffer buffer(u"0123456789"_s);
    buffer.insert(5, u"abc"_s);
    buffer.remove(1, 2);
    QCOMPARE(buffer.text(), u"034abc56789"_s);
    // The pieces are "0", "34", "abc" and "56789": the insertion split the original text at 5, and
    // the removal split its first part again.
    QCOMPARE(buffer.pieceCount(), 4);

    QStringList seen;
    // Six units from offset 2 start inside the piece "34" and end inside "56789", so the first and
    // last spans are cut to the range while "abc" comes whole.
    buffer.forEachSpan(2, 6, [&](QStringView span) { seen << span.toString(); });
    QCOMPARE(seen, (QStringList {u"4"_s, u"abc"_s, u"56"_s}));
    // A visitor that answers false stops the walk.
    seen.clear();
    buffer.forEachSpan([&](QStringView span) {
        seen << span.toString();
        return false;
    });
    QCOMPARE(seen, QStringList {u"0"_s});
    QCOMPARE(buffer.text(2, 4), u"4abc"_s);
    QCOMPARE(buffer.text(0, 0), QString());
}

// A text, and each chunk of a loader, is kept as given: the spans are the very strings handed in.
void TestTextBuffer::builtWithoutCopies()
{
    const QString page = u"<p>one</p>\r\n<p>two</p>"_s;
    TextBuffer buffer(page);
    QCOMPARE(buffer.pieceCount(), 1);
    // Equal text would not prove that nothing was copied, so the addresses are compared. Both
    // strings stay alive and unchanged during the test, and constData() reads the address without
    // detaching them.
    QList<const QChar*> starts;
    buffer.forEachSpan([&](QStringView span) { starts << span.data(); });
    QCOMPARE(starts, QList<const QChar*> {page.constData()});

    const QStringList chunks {u"<p>one"_s, u"</p>\r\n"_s, u"<p>two</p>"_s};
    TextBuffer loaded;
    for (const QString& chunk : chunks)
        loaded.appendChunk(chunk);
    starts.clear();
    loaded.forEachSpan([&](QStringView span) { starts << span.data(); });
    QCOMPARE(starts, (QList<const QChar*> {chunks[0].constData(), chunks[1].constData(), chunks[2].constData()}));
    QVERIFY(!loaded.isModified());
    QVERIFY(!loaded.canUndo());
    QCOMPARE(loaded.text(), page);

    // A loader's whole text after the first screen it showed: the rest is a span of the very same string,
    // and the lines before it are not counted twice.
    const QString whole = u"<p>one</p>\r\n<p>two</p>\r\n<p>three</p>"_s;
    const qsizetype shown = whole.indexOf(u"<p>two"_s);
    TextBuffer continued(whole.first(shown));
    // The second argument is where the new part begins in the string. Here it is 12, the length of
    // the first line with its CR LF, so the span is expected 12 units into the string's own data.
    continued.appendChunk(whole, shown);
    starts.clear();
    continued.forEachSpan([&](QStringView span) { starts << span.data(); });
    QCOMPARE(starts.size(), 2);
    QCOMPARE(starts[1], whole.constData() + shown);
    QCOMPARE(continued.text(), whole);
    QCOMPARE(continued.lineCount(), 3);
    QCOMPARE(continued.lineText(2), u"<p>three</p>"_s);
    QCOMPARE(continued.lineAt(whole.size()), 2);
}

void TestTextBuffer::undoRanges_data()
{
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<Range>("undone");
    QTest::addColumn<Range>("redone");

    // On "one two": what is selected after undo is what came back, after redo what went in.
    QTest::newRow("insert") << Edit {4, 0, u"big "_s} << u"one big two"_s << Range {4, 0} << Range {4, 4};
    QTest::newRow("remove") << Edit {3, 4, {}} << u"one"_s << Range {3, 4} << Range {3, 0};
    QTest::newRow("replace") << Edit {0, 3, u"<b>one</b>"_s} << u"<b>one</b> two"_s << Range {0, 3} << Range {0, 10};
}

void TestTextBuffer::undoRanges()
{
    QFETCH(Edit, edit);
    QFETCH(QString, edited);
    QFETCH(Range, undone);
    QFETCH(Range, redone);

    TextBuffer buffer(u"one two"_s);
    buffer.replace(edit.from, edit.removed, edit.inserted);
    QCOMPARE(buffer.text(), edited);
    // Both calls return the range they changed, which a caller can select, and an empty optional
    // when there is no step, as the last check shows.
    QCOMPARE(buffer.undo(), undone);
    QCOMPARE(buffer.text(), u"one two"_s);
    QCOMPARE(buffer.redo(), redone);
    QCOMPARE(buffer.text(), edited);
    QCOMPARE(buffer.redo(), std::nullopt);
}

void TestTextBuffer::groups()
{
    TextBuffer buffer(u"text"_s);
    buffer.beginGroup();
    buffer.insert(0, u"<p>"_s);
    buffer.beginGroup();
    buffer.insert(7, u"</p>"_s);
    // This ends only the inner group. The outer one is still open, so the edits that follow join
    // the same step.
    buffer.endGroup();
    // Inside a group nothing can be undone, not even what came before it.
    QVERIFY(!buffer.canUndo());
    QCOMPARE(buffer.undo(), std::nullopt);
    buffer.remove(3, 4);
    buffer.insert(3, u"TEXT"_s);
    buffer.endGroup();
    // An empty group is no step.
    buffer.beginGroup();
    buffer.endGroup();
    QCOMPARE(buffer.text(), u"<p>TEXT</p>"_s);

    // Four edits come back as one range covering them all: the 4 units of "text" after undo, the
    // 11 of "<p>TEXT</p>" after redo. Had the empty group been recorded, this undo would have met
    // it first.
    QCOMPARE(buffer.undo(), (Range {0, 4}));
    QCOMPARE(buffer.text(), u"text"_s);
    QVERIFY(!buffer.canUndo());
    QCOMPARE(buffer.redo(), (Range {0, 11}));
    QCOMPARE(buffer.text(), u"<p>TEXT</p>"_s);

    // Separate edits are separate steps.
    buffer.insert(0, u"a"_s);
    buffer.insert(1, u"b"_s);
    buffer.undo();
    QCOMPARE(buffer.text(), u"a<p>TEXT</p>"_s);
}

// Every change reaches the watchers once, with its place and sizes, whoever makes it: a replace is one change,
// an undo or redo one for each place it changes.
void TestTextBuffer::watchersHearEveryChange()
{
    using Change = TextBuffer::Change;
    struct Recorder : TextBuffer::Watcher
    {
        void bufferChanged(const Change& change) override { changes.push_back(change); }
        std::vector<Change> changes;
    };
    TextBuffer buffer(u"one two"_s);
    Recorder recorder;
    buffer.addWatcher(&recorder);
    const auto heard = [&recorder] { return std::exchange(recorder.changes, {}); };

    buffer.insert(3, u"!"_s);
    QCOMPARE(heard(), (std::vector<Change> {{3, 0, 1}}));
    buffer.remove(0, 1);
    QCOMPARE(heard(), (std::vector<Change> {{0, 1, 0}}));
    buffer.replace(3, 4, u"three"_s);
    QCOMPARE(heard(), (std::vector<Change> {{3, 4, 5}}));
    QCOMPARE(buffer.text(), u"ne!three"_s);
    buffer.insert(0, {});
    buffer.replace(2, 0, {});
    QCOMPARE(heard(), std::vector<Change> {});

    buffer.beginGroup();
    buffer.insert(0, u"<"_s);
    buffer.insert(buffer.length(), u">"_s);
    buffer.endGroup();
    QCOMPARE(heard(), (std::vector<Change> {{0, 0, 1}, {9, 0, 1}}));
    buffer.undo();
    QCOMPARE(heard(), (std::vector<Change> {{9, 1, 0}, {0, 1, 0}}));
    buffer.undo();
    QCOMPARE(heard(), (std::vector<Change> {{3, 5, 0}, {3, 0, 4}}));
    buffer.redo();
    QCOMPARE(heard(), (std::vector<Change> {{3, 4, 0}, {3, 0, 5}}));

    buffer.setText(u"new"_s);
    QCOMPARE(heard(), (std::vector<Change> {{0, 8, 3}}));
    buffer.appendChunk(u"..text"_s, 2);
    QCOMPARE(heard(), (std::vector<Change> {{3, 0, 4}}));
    buffer.removeWatcher(&recorder);
    buffer.insert(0, u"x"_s);
    QCOMPARE(heard(), std::vector<Change> {});
}

void TestTextBuffer::newEditDropsRedo()
{
    TextBuffer buffer(u"abc"_s);
    buffer.insert(3, u"d"_s);
    buffer.insert(4, u"e"_s);
    buffer.undo();
    buffer.undo();
    QVERIFY(buffer.canRedo());
    // Two undone steps are waiting at this point. The removal replaces them, so it is the one step
    // in the history and a single undo reaches the start again.
    buffer.remove(0, 1);
    QVERIFY(!buffer.canRedo());
    QCOMPARE(buffer.redo(), std::nullopt);
    QCOMPARE(buffer.text(), u"bc"_s);
    QVERIFY(buffer.undo());
    QCOMPARE(buffer.text(), u"abc"_s);
    QVERIFY(!buffer.canUndo());
}

void TestTextBuffer::cleanMarker()
{
    TextBuffer buffer(u"page"_s);
    QVERIFY(!buffer.isModified());
    buffer.insert(4, u"1"_s);
    QVERIFY(buffer.isModified());
    buffer.undo();
    QVERIFY(!buffer.isModified());
    buffer.redo();
    QVERIFY(buffer.isModified());

    // Saved after the edit: undoing it modifies, redoing comes back to the saved point.
    buffer.setClean();
    QVERIFY(!buffer.isModified());
    buffer.undo();
    QVERIFY(buffer.isModified());
    buffer.redo();
    QVERIFY(!buffer.isModified());

    // Undone past the saved point and edited: the saved point is gone for good.
    buffer.undo();
    // The history is now one step deep, just as it was at the save, but with a different step. A
    // clean marker that only compared depths would wrongly match here.
    buffer.insert(0, u"x"_s);
    QVERIFY(buffer.isModified());
    buffer.undo();
    // The text equals the one first loaded, but "page1" was saved, so the buffer still counts as
    // modified.
    QCOMPARE(buffer.text(), u"page"_s);
    QVERIFY(buffer.isModified());

    // Forgetting the history keeps the flag; a new text is clean.
    buffer.clearHistory();
    QVERIFY(buffer.isModified());
    QVERIFY(!buffer.canUndo());
    buffer.setText(u"new"_s);
    QVERIFY(!buffer.isModified());
}

// Typing on goes into the piece it extends, and an undone insert leaves the pieces as they were.
void TestTextBuffer::piecesStayFew()
{
    TextBuffer buffer(QString(1000, u'a'));
    // Each insertion lands right behind the one before, so the hundred letters share a piece
    // between the two halves of the original.
    for (int i = 0; i < 100; ++i)
        buffer.insert(500 + i, u"b"_s);
    QCOMPARE(buffer.pieceCount(), 3);
    QCOMPARE(buffer.text(495, 10), u"aaaaabbbbb"_s);
    while (buffer.undo()) { }
    QCOMPARE(buffer.pieceCount(), 1);
    QCOMPARE(buffer.text(), QString(1000, u'a'));
}

// A snapshot keeps the text as it was, shares every string it holds with the buffer, and costs the typing
// after it no copy; read on another thread while the buffer goes on changing.
void TestTextBuffer::snapshots()
{
    const QString page = u"<p>one</p>\r\n<p>two</p>"_s;
    TextBuffer buffer(page);
    QCOMPARE(buffer.snapshot().text().constData(), page.constData());

    buffer.insert(3, u"just "_s);
    buffer.insert(8, u"\r"_s);
    const TextBuffer::Snapshot before = buffer.snapshot();
    const QString was = buffer.text();
    QVERIFY(before.isSameAs(buffer.snapshot()));
    QList<const QChar*> shared;
    before.forEachSpan([&](QStringView span) { shared << span.data(); });
    QList<const QChar*> held;
    buffer.forEachSpan([&](QStringView span) { held << span.data(); });
    QCOMPARE(shared, held);

    // Typing on, an LF after the CR typed before, a removal, undo and redo.
    buffer.insert(9, u"\nnow"_s);
    QCOMPARE(buffer.text(3, 10), u"just \r\nnow"_s);
    compareLines(buffer);
    buffer.remove(0, 3);
    buffer.undo();
    buffer.redo();
    QVERIFY(!before.isSameAs(buffer.snapshot()));
    QCOMPARE(before.text(), was);
    QCOMPARE(before.length(), was.size());
    // The text typed before the snapshot is where it was: not copied on the way.
    QList<const QChar*> after;
    buffer.forEachSpan(0, 6, [&](QStringView span) { after << span.data(); });
    QCOMPARE(after.constFirst(), held.at(1));

    // A buffer of the snapshot, as a search reads it on its worker: the same text and lines (the CR typed
    // before the snapshot ends a line of its own there), in the same strings.
    const TextBuffer copy(before);
    QCOMPARE(copy.text(), was);
    QCOMPARE(copy.lineCount(), 3);
    compareLines(copy);
    QList<const QChar*> copied;
    copy.forEachSpan([&](QStringView span) { copied << span.data(); });
    QCOMPARE(copied, held);
    QVERIFY(!copy.canUndo());

    QString read;
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i)
            read = TextBuffer(before).text();
    });
    for (int i = 0; i < 20000; ++i)
        buffer.insert(buffer.length() / 2, u"x"_s);
    reader.join();
    QCOMPARE(read, was);
}

// Seeded random edits, undo and redo against a plain string; see TextBufferProperty.h.
void TestTextBuffer::randomEdits()
{
    for (quint32 seed = 1; seed <= 100; ++seed) {
        QRandomGenerator random(seed);
        // Gives a number from 0 up to but not including the bound, and 0 for a bound of 0. As the
        // generator is seeded with the loop counter, a failing seed repeats the same choices on
        // the next run.
        auto source = [&](unsigned bound) { return bound == 0 ? 0u : random.bounded(bound); };
        TextBufferProperty::Run<decltype(source)> run(source);
        std::optional<QString> failure = run.load();
        for (int step = 0; step < 250 && !failure; ++step)
            failure = run.step();
        // The failure text and the log go into one arg() call, so a percent sign with a digit
        // inside the failure text is not taken for the place of the log.
        if (failure)
            QFAIL(qPrintable(u"seed %1: %2\nsteps:\n%3"_s.arg(seed).arg(*failure, run.log())));
    }
}

QTEST_APPLESS_MAIN(TestTextBuffer)
#include "tst_TextBuffer.moc"
