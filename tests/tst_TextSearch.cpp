#include "DocumentFile.h"
#include "FindInFiles.h"
#include "TextBuffer.h"
#include "TextSearch.h"

#include <QFutureWatcher>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using Range = TextBuffer::Range;
using Kind = FindInFiles::Result::Kind;

namespace {

// Bits that a table row can combine in one int, which options() unpacks. MatchCase and WholeWords
// must stay 1 and 2, because againstPlainSearch() draws a random number from 0 to 3 and uses it as
// these two flags.
enum Flag
{
    MatchCase = 1,
    WholeWords = 2,
    Regex = 4,
    Backwards = 8,
    Wrap = 16,
};

// Turns a row's flag bits into search options. A scope that starts below 0 stands for none and
// leaves the option as TextSearch::Options sets it, so a row can always carry a Range.
TextSearch::Options options(int flags, Range scope = {-1, 0})
{
    TextSearch::Options o;
    o.matchCase = flags & MatchCase;
    o.wholeWords = flags & WholeWords;
    o.regularExpression = flags & Regex;
    o.backwards = flags & Backwards;
    o.wrapAround = flags & Wrap;
    if (scope.from >= 0)
        o.scope = scope;
    return o;
}

// A line the engine gives up on, (a+)+$ backtracking past its limits over a run of a's that ends otherwise.
const QString Hopeless = QString(30, u'a') + QStringLiteral("b");

// The text as one piece, or as one piece per unit: inserted back to front at the start, so that no two
// neighbours are next to each other in the buffer's store and every seam is a span boundary (but for CR LF
// pairs, which the buffer never parts).
std::unique_ptr<TextBuffer> makeBuffer(const QString& text, bool pieces)
{
    if (!pieces)
        return std::make_unique<TextBuffer>(text);
    // Unit i goes in front of the units after it, so \"abc\" is built as c, then bc, then abc.
    auto buffer = std::make_unique<TextBuffer>();
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        buffer->insert(0, QStringView(text).sliced(i, 1));
    // The inserts above would otherwise count as edits. replacement() expects nothing to undo when
    // no match was replaced, and exactly one step when some were.
    buffer->clearHistory();
    return buffer;
}

// Returns void because the QTest macros leave the function with a plain return when a check fails.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Blocks until the search has ended and hands back its results in the order of the future. For
// runs where only the results matter, not the signals or the progress.
QList<FindInFiles::Result> runSearch(const FindInFiles::Query& query)
{
    QFuture<FindInFiles::Result> future = FindInFiles::start(query);
    future.waitForFinished();
    return future.results();
}

QString describe(const FindInFiles::Result& r, const QString& root)
{
    const QString path = r.path.mid(root.size() + 1);
    switch (r.kind) {
    case Kind::Match:
        return QStringLiteral("%1:%2:%3+%4 %5").arg(path).arg(r.line).arg(r.column).arg(r.length).arg(r.lineText);
    case Kind::Unreadable:
        return QStringLiteral("%1 unreadable: %2").arg(path, r.reason);
    case Kind::Binary:
        return path + QStringLiteral(" binary");
    case Kind::TooComplex:
        return QStringLiteral("%1:%2 %3").arg(path).arg(r.line).arg(r.reason);
    }
    return {};
}

// Counts the files opened in a folder, from the kernel's own notices, so a test sees what a worker reads.
class OpenCounter
{
public:
    // Watches the folder itself and not its subfolders, which is enough for files that lie
    // directly in it. The descriptor does not block, so that take() can read until nothing is left
    // and then return.
    explicit OpenCounter(const QString& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // If the watch fails, the descriptor is given up too, so m_fd of -1 covers both failures
        // and isValid() needs one test.
        if (m_fd >= 0 && inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~OpenCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }

    // The opens noticed since the last call.
    int take()
    {
        int opens = 0;
        // The event headers are read in place through a cast pointer, so the buffer must be
        // aligned for them. It is also well above the size of one event with the longest file
        // name, which a read needs in order to succeed.
        alignas(inotify_event) char events[4096];
        // One read can return several events. With nothing waiting, the read fails instead of
        // blocking, and the negative result ends the loop.
        for (ssize_t got; (got = ::read(m_fd, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                opens += (event->mask & IN_OPEN) ? 1 : 0;
                // Events vary in length: the name after the header takes event->len bytes, padding
                // included. Stepping by the header's size alone would land inside the name.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int m_fd;
};

} // namespace

// Lets a Range be a column of test data, for addColumn() and QFETCH. It has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Range)

class TestTextSearch : public QObject
{
    Q_OBJECT

private slots:
    void find_data();
    void find();
    void againstPlainSearch();
    void badPattern();
    void longTexts();
    void cancelFind();
    void tooComplex_data();
    void tooComplex();
    void tooComplexChangesNothing();
    void replacement_data();
    void replacement();
    void replaceSelection();
    void replaceAll();
    void findInFiles();
    void findInFilesTooComplex();
    void findInFilesCancel();
    void threadPoolMakesRoom();
    void exitsWhileMatching();
};

void TestTextSearch::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("flags");
    QTest::addColumn<Range>("scope"); // from -1: none
    QTest::addColumn<Range>("selection");
    QTest::addColumn<Range>("expected"); // from -1: not found
    QTest::addColumn<bool>("wrapped");

    const Range none {-1, 0};
    struct Row
    {
        const char* name;
        QString text;
        QString pattern;
        int flags;
        Range scope;
        Range selection;
        Range expected;
        bool wrapped;
    };
    const QString ones = QStringLiteral("one one one");
    const QList<Row> rows = {
        {"first", QStringLiteral("one two one"), QStringLiteral("one"), 0, none, {0, 0}, {0, 3}, false},
        {"after the selection", QStringLiteral("one two one"), QStringLiteral("one"), 0, none, {0, 3}, {8, 3}, false},
        {"from the caret", QStringLiteral("one two one"), QStringLiteral("one"), 0, none, {1, 0}, {8, 3}, false},
        {"any case", QStringLiteral("Alpha ALPHA"), QStringLiteral("alpha"), 0, none, {0, 5}, {6, 5}, false},
        {"match case", QStringLiteral("Alpha ALPHA alpha"), QStringLiteral("alpha"), MatchCase, none, {0, 0}, {12, 5},
            false},
        {"any case beyond ASCII", QStringLiteral("x \u00C9T\u00C9"), QStringLiteral("\u00E9t\u00E9"), 0, none, {0, 0},
            {2, 3}, false},
        {"any case beyond the BMP", QStringLiteral("x \U00010400"), QStringLiteral("\U00010428"), 0, none, {0, 0},
            {2, 2}, false},
        {"whole words", QStringLiteral("cats cat concat cat_x cat"), QStringLiteral("cat"), WholeWords, none, {0, 0},
            {5, 3}, false},
        {"whole words, next", QStringLiteral("cats cat concat cat_x cat"), QStringLiteral("cat"), WholeWords, none,
            {5, 3}, {22, 3}, false},
        {"whole words: a pattern's non-word edge", QStringLiteral("x<a <ab <a"), QStringLiteral("<a"), WholeWords, none,
            {0, 0}, {1, 2}, false},
        {"whole words: letters beyond ASCII", QStringLiteral("\u00E9a a"), QStringLiteral("a"), WholeWords, none,
            {0, 0}, {3, 1}, false},
        {"whole words: a letter in a surrogate pair", QStringLiteral("\U0001D400a a"), QStringLiteral("a"), WholeWords,
            none, {0, 0}, {4, 1}, false},
        {"not found", QStringLiteral("abc"), QStringLiteral("x"), Wrap, none, {0, 0}, none, false},
        {"no wrap", QStringLiteral("one two"), QStringLiteral("one"), 0, none, {3, 0}, none, false},
        {"wrap", QStringLiteral("one two"), QStringLiteral("one"), Wrap, none, {3, 0}, {0, 3}, true},
        {"wrap finds the selection itself", QStringLiteral("one two"), QStringLiteral("one"), Wrap, none, {0, 3},
            {0, 3}, true},
        {"wrap into the start", QStringLiteral("abcab"), QStringLiteral("cab"), Wrap, none, {3, 0}, {2, 3}, true},
        {"backwards", ones, QStringLiteral("one"), Backwards, none, {8, 3}, {4, 3}, false},
        {"backwards from the caret", ones, QStringLiteral("one"), Backwards, none, {7, 0}, {4, 3}, false},
        {"backwards, no wrap", ones, QStringLiteral("one"), Backwards, none, {0, 3}, none, false},
        {"backwards wrap", ones, QStringLiteral("one"), Backwards | Wrap, none, {0, 3}, {8, 3}, true},
        {"in selection", ones, QStringLiteral("one"), 0, {2, 7}, {0, 0}, {4, 3}, false},
        {"in selection: only whole matches", ones, QStringLiteral("one"), Wrap, {1, 5}, {0, 0}, none, false},
        {"in selection: wrap", ones, QStringLiteral("one"), Wrap, {0, 7}, {4, 3}, {0, 3}, true},
        {"in selection: backwards", ones, QStringLiteral("one"), Backwards, {4, 7}, {11, 0}, {8, 3}, false},
        {"empty pattern", QStringLiteral("abc"), QString(), Wrap, none, {0, 0}, none, false},
        {"a line break in literal text", QStringLiteral("a\r\nb"), QStringLiteral("a\r\nb"), 0, none, {0, 0}, {0, 4},
            false},
        {"regex", QStringLiteral("a1 b22 c333"), QStringLiteral("\\d{2,}"), Regex, none, {0, 0}, {4, 2}, false},
        {"regex, any case", QStringLiteral("aX x"), QStringLiteral("x"), Regex, none, {0, 0}, {1, 1}, false},
        {"regex, match case", QStringLiteral("aX x"), QStringLiteral("x"), Regex | MatchCase, none, {0, 0}, {3, 1},
            false},
        {"regex ^ at each line", QStringLiteral("ab\r\ncd\r\n"), QStringLiteral("^c"), Regex, none, {0, 0}, {4, 1},
            false},
        {"regex $ at each line", QStringLiteral("ab\r\ncd"), QStringLiteral("b$"), Regex, none, {0, 0}, {1, 1}, false},
        {"regex after a lone CR and a lone LF", QStringLiteral("a\rb\nc"), QStringLiteral("^c$"), Regex, none, {0, 0},
            {4, 1}, false},
        {"regex \\s stops at the line break", QStringLiteral("ab\r\ncd"), QStringLiteral("b\\s+c"), Regex | Wrap, none,
            {0, 0}, none, false},
        {"regex \\r\\n never matches", QStringLiteral("ab\r\ncd"), QStringLiteral("b\\r\\nc"), Regex | Wrap, none,
            {0, 0}, none, false},
        {"regex [^x] stops at the line break", QStringLiteral("ab\r\ncd"), QStringLiteral("b[^x]+"), Regex, none,
            {0, 0}, none, false},
        {"regex lookbehind sees the line before the caret", QStringLiteral("xab"), QStringLiteral("(?<=a)b"), Regex,
            none, {2, 0}, {2, 1}, false},
        {"regex backwards", QStringLiteral("a1 a2 a3"), QStringLiteral("a\\d"), Regex | Backwards, none, {6, 2}, {3, 2},
            false},
        {"regex backwards over lines", QStringLiteral("a1\r\nb\r\na3"), QStringLiteral("^a\\d$"), Regex | Backwards,
            none, {7, 2}, {0, 2}, false},
        {"regex backwards wrap", QStringLiteral("a1\r\na2"), QStringLiteral("a\\d"), Regex | Backwards | Wrap, none,
            {0, 2}, {4, 2}, true},
        {"regex wrap", QStringLiteral("a1\r\nb\r\nc"), QStringLiteral("a\\d"), Regex | Wrap, none, {7, 0}, {0, 2},
            true},
        {"regex whole words", QStringLiteral("ab abc ab"), QStringLiteral("ab"), Regex | WholeWords, none, {0, 2},
            {7, 2}, false},
        {"regex empty match moves on", QStringLiteral("aa"), QStringLiteral("x*"), Regex, none, {0, 0}, {1, 0}, false},
        {"regex in selection: ^ at its edge", QStringLiteral("abcabc"), QStringLiteral("^b"), Regex, {1, 5}, {0, 0},
            {1, 1}, false},
        {"regex in selection: $ at its edge", QStringLiteral("abcabc"), QStringLiteral("b$"), Regex, {0, 5}, {0, 0},
            {4, 1}, false},
        {"bad regex", QStringLiteral("a(b"), QStringLiteral("a("), Regex | Wrap, none, {0, 0}, none, false},
        // The engine refuses a subject with a stray surrogate: the line is matched with U+FFFD in its place.
        {"regex on a line with a lone surrogate", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b x"),
            QStringLiteral("x"), Regex, none, {0, 0}, {4, 1}, false},
        {"regex matching a lone surrogate", QStringLiteral("x ") + QChar(0xDC00), QStringLiteral("\\W$"), Regex, none,
            {0, 0}, {2, 1}, false},
    };
    for (const Row& row : rows) {
        for (const bool pieces : {false, true}) {
            QTest::addRow("%s%s", row.name, pieces ? ", one piece per unit" : "")
                << row.text << row.pattern << row.flags << row.scope << row.selection << row.expected << row.wrapped;
        }
    }
}

void TestTextSearch::find()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(int, flags);
    QFETCH(Range, scope);
    QFETCH(Range, selection);
    QFETCH(Range, expected);
    QFETCH(bool, wrapped);
    // Reads the layout back from the suffix that find_data() put on the row's name.
    const bool pieces = QByteArray(QTest::currentDataTag()).endsWith("per unit");
    const std::unique_ptr<TextBuffer> buffer = makeBuffer(text, pieces);
    QCOMPARE(buffer->text(), text);
    // Makes sure that the buffer really is cut up, or the rows would pass without testing a seam.
    // A CR LF pair stays one piece, so \"ab\\r\\ncd\" with its 6 units gives 5 pieces.
    if (pieces)
        QCOMPARE(buffer->pieceCount(), text.size() - text.count(QStringLiteral("\r\n")));
    const TextSearch search(pattern, options(flags, scope));
    const std::optional<TextSearch::Match> found = search.find(*buffer, selection);
    QCOMPARE(found.has_value(), expected.from >= 0);
    // With no match there is no range to look at. The check above has already settled that none
    // was expected.
    if (!found)
        return;
    QCOMPARE(found->range.from, expected.from);
    QCOMPARE(found->range.length, expected.length);
    QCOMPARE(found->wrapped, wrapped);
    // What find() returns is a match by matchAt() too, which Replace relies on.
    QVERIFY(search.matchAt(*buffer, found->range));
}

// Random texts in random pieces against a plain search of the whole text as one string: literal text both
// ways and regular expressions forwards, with and without case and whole words.
void TestTextSearch::againstPlainSearch()
{
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    QRandomGenerator random(2024);
    // Few characters, so that matches are frequent: both cases of a letter, an underscore and a
    // space for word edges, and CR and LF, which also form pairs by chance.
    const QString alphabet = QStringLiteral("aAb_ \r\n");
    const QString operators = QStringLiteral("ab .*+?^$");
    // Gives 0 to maxLength units. The upper bound of bounded() is exclusive, hence the added 1.
    const auto randomText = [&](int maxLength, const QString& from) {
        QString text;
        for (int i = int(random.bounded(maxLength + 1)); i > 0; --i)
            text += from[random.bounded(int(from.size()))];
        return text;
    };
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(60, alphabet);
        // Slices of random lengths inserted back to front at the start: a seam between every two of them.
        TextBuffer buffer;
        // Here from counts the units already inserted, taken from the end of the text. With 8
        // units and a first take of 3, units 5 to 7 go in first, and a take of 5 then puts units 0
        // to 4 before them.
        for (qsizetype from = 0; from < text.size();) {
            const qsizetype take = std::min<qsizetype>(1 + random.bounded(5), text.size() - from);
            buffer.insert(0, QStringView(text).sliced(text.size() - from - take, take));
            from += take;
        }
        QCOMPARE(buffer.text(), text);

        const int flags = int(random.bounded(4)); // MatchCase, WholeWords
        const bool regex = random.bounded(3) == 0;
        const QString pattern = randomText(4, regex ? operators : alphabet);
        // Random operators often do not compile, such as a leading *. An empty pattern is left out
        // because indexOf() finds it at each position, while the search finds nothing for it.
        if (pattern.isEmpty() || (regex && !QRegularExpression(pattern).isValid()))
            continue;
        const Qt::CaseSensitivity cs = (flags & MatchCase) ? Qt::CaseSensitive : Qt::CaseInsensitive;
        // The added 1 lets the caret also stand at the very end of the text.
        const qsizetype start = random.bounded(text.size() + 1);
        const TextSearch forwards(pattern, options(flags | (regex ? Regex : 0)));
        const TextSearch backwards(pattern, options(flags | Backwards));
        // Tells whether a match stands as a whole word. An edge is refused only when the units on
        // both sides of it are word characters, so a match that begins or ends with another
        // character passes there. Positions outside the text count as no word. For \"a\" at 0 in
        // \"ab\", units 0 and 1 are both word characters, so it is refused.
        const auto whole = [&](qsizetype from, qsizetype length) {
            const auto word = [&](qsizetype i) {
                return i >= 0 && i < text.size() && (text[i].isLetterOrNumber() || text[i] == u'_');
            };
            return !(word(from - 1) && word(from)) && !(word(from + length - 1) && word(from + length));
        };
        std::optional<Range> expected;
        if (!regex) {
            // Goes on one unit after a refused candidate, not after its end, because the next good
            // match may overlap it. With \"a a\" in \"ba a a\", the candidate at 1 is refused for
            // the b before it, and the one at 3 is right.
            for (qsizetype at = text.indexOf(pattern, start, cs); at >= 0; at = text.indexOf(pattern, at + 1, cs)) {
                if (!(flags & WholeWords) || whole(at, pattern.size())) {
                    expected = Range {at, pattern.size()};
                    break;
                }
            }
        } else {
            // Line by line over the string, with \r\n, \r and \n as breaks.
            static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
            QRegularExpression re(pattern,
                QRegularExpression::UseUnicodePropertiesOption
                    | ((flags & MatchCase) ? QRegularExpression::NoPatternOption
                                           : QRegularExpression::CaseInsensitiveOption));
            QVERIFY(re.isValid());
            qsizetype lineFrom = 0;
            // The <= lets the loop look at the empty line after a final break, where patterns such
            // as ^ or $ still match.
            while (!expected && lineFrom <= text.size()) {
                const QRegularExpressionMatch brk = breaks.match(text, lineFrom);
                const qsizetype lineEnd = brk.hasMatch() ? brk.capturedStart() : text.size();
                // A line that ends exactly at the caret still counts, since an empty match can lie
                // at its end.
                if (lineEnd >= start) {
                    // Each line is matched as a string of its own, so ^ and $ hold at its edges
                    // and no match can run over a break.
                    const QString line = text.mid(lineFrom, lineEnd - lineFrom);
                    // The caret is passed as an offset and the line is not cut there, so ^ does
                    // not match at a caret in mid-line. For lines after the caret the difference
                    // is negative and is raised to 0.
                    auto it = re.globalMatch(line, std::max<qsizetype>(0, start - lineFrom));
                    while (it.hasNext()) {
                        const QRegularExpressionMatch m = it.next();
                        const Range r {lineFrom + m.capturedStart(), m.capturedLength()};
                        // An empty match right at the caret equals the selection {start, 0}, and a
                        // search has to move past its selection, or it would stay in place for
                        // good.
                        if (r == Range {start, 0} || ((flags & WholeWords) && !whole(r.from, r.length)))
                            continue;
                        expected = r;
                        break;
                    }
                }
                // A line without a break after it is the last one.
                if (!brk.hasMatch())
                    break;
                lineFrom = brk.capturedEnd();
            }
        }
        const auto got = forwards.find(buffer, {start, 0});
        // Describes the whole round for a failure message. Breaks are written as \\r and \\n so
        // that they can be told apart.
        const QByteArray where = QStringLiteral("text \"%1\" pattern \"%2\" flags %3 regex %4 from %5")
                                     .arg(text.toHtmlEscaped(), pattern)
                                     .arg(flags)
                                     .arg(regex)
                                     .arg(start)
                                     .toUtf8()
                                     .replace('\r', "\\r")
                                     .replace('\n', "\\n");
        QVERIFY2(got.has_value() == expected.has_value(), where.constData());
        if (got)
            QVERIFY2(got->range == *expected, where.constData());
        // The pass below steps through literal text only, so a regular expression has no backwards
        // result to compare with here.
        if (regex)
            continue;
        // Backwards: the last of the matches a forward pass from the start takes, one after another.
        std::optional<Range> last;
        // Takes matches from the start of the text as long as they end at or before the caret. For
        // \"aa\" in \"aaa\" with the caret at 3, the pass takes the match at 0 and then finds no
        // room for another, so the answer is 0 and not the overlapping match at 1. A candidate
        // refused as no whole word moves the pass by one unit only.
        for (qsizetype at = text.indexOf(pattern, 0, cs); at >= 0 && at + pattern.size() <= start;) {
            if (!(flags & WholeWords) || whole(at, pattern.size())) {
                last = Range {at, pattern.size()};
                at = text.indexOf(pattern, at + pattern.size(), cs);
            } else {
                at = text.indexOf(pattern, at + 1, cs);
            }
        }
        const auto back = backwards.find(buffer, {start, 0});
        QVERIFY2(back.has_value() == last.has_value(), where.constData());
        if (back)
            QVERIFY2(back->range == *last, where.constData());
    }
}

void TestTextSearch::badPattern()
{
    const TextSearch bad(QStringLiteral("ab(c"), options(Regex));
    QVERIFY(!bad.isValid());
    // The text has 4 units, so the error is reported at its end, where the parenthesis was still
    // open.
    QCOMPARE(bad.errorString(), QStringLiteral("missing closing parenthesis at offset 4"));
    const TextSearch good(QStringLiteral("ab(c)"), options(Regex));
    QVERIFY(good.isValid());
    QCOMPARE(good.errorString(), QString());
    // Literal text with the same characters is no pattern at all.
    const TextSearch literal(QStringLiteral("ab(c"), options(0));
    QVERIFY(literal.isValid());
    const TextBuffer buffer(QStringLiteral("xab(c"));
    QCOMPARE(literal.find(buffer, {0, 0})->range, (Range {1, 4}));
    // Searching with a pattern that did not compile is allowed and finds nothing.
    QVERIFY(!bad.find(buffer, {0, 0}));
}

// Texts longer than the units a search handles at once: a literal match across the edge of such a slice in
// one piece, and backwards across the edge of a window.
void TestTextSearch::longTexts()
{
    const qsizetype slice = qsizetype(1) << 20;
    QString text(3 * slice, u'x');
    const QString needle = QStringLiteral("needle");
    // The needle has 6 units: 2 lie before the edge at 1048576 and 4 after it.
    const qsizetype across = slice - 2; // straddles the first slice edge
    text.replace(across, needle.size(), needle);
    const TextBuffer buffer(text);
    // In a single piece, the only edges the search can meet are those of its own slices.
    QCOMPARE(buffer.pieceCount(), 1);
    const TextSearch forwards(needle, options(0));
    QCOMPARE(forwards.find(buffer, {0, 0})->range, (Range {across, needle.size()}));

    // Backwards from the end: the first window begins exactly one slice before; the match straddles its edge.
    const qsizetype end = buffer.length();
    QString back(3 * slice, u'x');
    // Both texts are 3 slices long, so the last slice begins at 2 * slice. The needle starts 3
    // units before that and ends 3 units after it.
    const qsizetype edge = end - slice - 3;
    back.replace(edge, needle.size(), needle);
    const TextBuffer backBuffer(back);
    const TextSearch backwards(needle, options(Backwards));
    QCOMPARE(backwards.find(backBuffer, {end, 0})->range, (Range {edge, needle.size()}));
    // And a match two windows away.
    back.replace(edge, needle.size(), QString(needle.size(), u'x'));
    back.replace(10, needle.size(), needle);
    const TextBuffer farBuffer(back);
    QCOMPARE(backwards.find(farBuffer, {end, 0})->range, (Range {10, needle.size()}));

    // A regular expression on a long text of many lines, backwards over several windows.
    QString lines;
    // Comes to about 2.39 million units, which is more than two slices.
    for (int i = 0; i < 100000; ++i)
        lines += QStringLiteral("line %1 of the text\r\n").arg(i);
    const TextBuffer lineBuffer(lines);
    const TextSearch regex(QStringLiteral("^line 7\\b"), options(Regex | Backwards));
    const std::optional<TextSearch::Match> found = regex.find(lineBuffer, {lineBuffer.length(), 0});
    QVERIFY(found);
    QCOMPARE(lineBuffer.position(found->range.from), (TextBuffer::Position {7, 0}));
}

// The progress hook is told how far a long search is and can stop it.
void TestTextSearch::cancelFind()
{
    // Nearly 21 million units without a y, so that only the hook can end the search early.
    const TextBuffer buffer(QString(qsizetype(20) << 20, u'x'));
    const TextSearch search(QStringLiteral("y"), options(Wrap));
    QList<qsizetype> reports;
    // Returning true lets the search go on. It also insists that the total is the length of the
    // buffer, so a wrong total stops the search at the first report and fails the checks below.
    const auto progress = [&](qsizetype done, qsizetype total) {
        reports << done;
        return total == buffer.length() && done < total / 2;
    };
    QVERIFY_THROWS_EXCEPTION(TextSearch::Cancelled, search.find(buffer, {0, 0}, progress));
    QVERIFY(reports.size() >= 2);
    // The reports must not run backwards, though they may repeat a value.
    QVERIFY(std::is_sorted(reports.begin(), reports.end()));
    QVERIFY(reports.last() >= buffer.length() / 2);
    // Shows that the search stopped in the middle and did not merely throw after reading to the
    // end.
    QVERIFY(reports.last() < buffer.length());
    // A regular expression over many lines reports between lines.
    QString lines;
    for (int i = 0; i < 600000; ++i)
        lines += QStringLiteral("line of text %1\r\n").arg(i);
    const TextBuffer lineBuffer(lines);
    const TextSearch regex(QStringLiteral("never"), options(Regex));
    int calls = 0;
    // The first call returns true and the second false. A count of exactly 2 afterwards proves
    // that the hook is not called again once it has refused.
    QVERIFY_THROWS_EXCEPTION(
        TextSearch::Cancelled, regex.find(lineBuffer, {0, 0}, [&](qsizetype, qsizetype) { return ++calls < 2; }));
    QCOMPARE(calls, 2);
}

void TestTextSearch::tooComplex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("flags");
    QTest::addColumn<qsizetype>("from"); // the caret; -1: the end
    QTest::addColumn<Range>("expected"); // the match, when the search gets to one; from -1: none
    QTest::addColumn<qsizetype>("line"); // the line given up on, from 0; -1: none

    const QString hopeless = QStringLiteral("(a+)+$");
    const Range none {-1, 0};
    QTest::newRow("forwards: stops at the line, not at the match after it")
        << QStringLiteral("x\r\n%1\r\naaa").arg(Hopeless) << hopeless << int(Regex) << qsizetype(0) << none
        << qsizetype(1);
    QTest::newRow("forwards: a match before it") << QStringLiteral("aaa\r\n%1").arg(Hopeless) << hopeless << int(Regex)
                                                 << qsizetype(0) << Range {0, 3} << qsizetype(-1);
    QTest::newRow("forwards: on the way round") << QStringLiteral("%1\r\nx").arg(Hopeless) << hopeless
                                                << int(Regex | Wrap) << qsizetype(-1) << none << qsizetype(0);
    QTest::newRow("backwards: a nearer match")
        << QStringLiteral("%1\r\naaa").arg(Hopeless) << hopeless << int(Regex | Backwards) << qsizetype(-1)
        << Range {33, 3} << qsizetype(-1);
    QTest::newRow("backwards: the line nearer than the match")
        << QStringLiteral("aaa\r\n%1\r\nx").arg(Hopeless) << hopeless << int(Regex | Backwards) << qsizetype(-1) << none
        << qsizetype(1);
    QTest::newRow("backwards: from inside the line") << QStringLiteral("aaa\r\n%1").arg(Hopeless) << hopeless
                                                     << int(Regex | Backwards) << qsizetype(10) << none << qsizetype(1);
    // The caret's line is searched whole, but no match past the caret counts, nor where the engine gave up.
    QTest::newRow("backwards: given up past the caret")
        << QStringLiteral("x") + Hopeless << QStringLiteral("x|(a+)+$") << int(Regex | Backwards) << qsizetype(0)
        << none << qsizetype(-1);
    // The engine gives up on the rest of a line after a match in it: forwards the match comes first,
    // backwards what follows it is nearer.
    QTest::newRow("after a match on the line, forwards") << QStringLiteral("x") + Hopeless << QStringLiteral("x|(a+)+$")
                                                         << int(Regex) << qsizetype(0) << Range {0, 1} << qsizetype(-1);
    QTest::newRow("after a match on the line, backwards")
        << QStringLiteral("x") + Hopeless << QStringLiteral("x|(a+)+$") << int(Regex | Backwards) << qsizetype(-1)
        << none << qsizetype(0);
}

// A line the regular-expression engine gives up on: its matches are unknown, so the search stops there
// rather than go past it as if it held none; a match nearer than it is found all the same.
void TestTextSearch::tooComplex()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(int, flags);
    QFETCH(qsizetype, from);
    QFETCH(Range, expected);
    QFETCH(qsizetype, line);
    for (const bool pieces : {false, true}) {
        const std::unique_ptr<TextBuffer> buffer = makeBuffer(text, pieces);
        const TextSearch search(pattern, options(flags));
        const Range caret {from < 0 ? buffer->length() : from, 0};
        try {
            const std::optional<TextSearch::Match> found = search.find(*buffer, caret);
            QCOMPARE(qsizetype(-1), line);
            QCOMPARE(found.has_value(), expected.from >= 0);
            if (found)
                QCOMPARE(found->range, expected);
        } catch (const TextSearch::TooComplex& gaveUp) {
            QCOMPARE(gaveUp.line, line);
        }
    }
}

// Every match or none: Replace All, and Find in Files' walk, never act on the matches before the line.
void TestTextSearch::tooComplexChangesNothing()
{
    const QString text = QStringLiteral("aaa\r\n%1\r\naaa").arg(Hopeless);
    TextBuffer buffer(text);
    const TextSearch search(QStringLiteral("(a+)+$"), options(Regex));
    QVERIFY_THROWS_EXCEPTION(TextSearch::TooComplex, search.replaceAll(buffer, QStringLiteral("x")));
    QCOMPARE(buffer.text(), text);
    QVERIFY(!buffer.canUndo());
    int seen = 0;
    QVERIFY_THROWS_EXCEPTION(TextSearch::TooComplex, search.forEachMatch(buffer, [&](const TextSearch::Match&) {
        ++seen;
        return true;
    }));
    QCOMPARE(seen, 1);
    // Replace's check of a selection on that line cannot say it is no match either.
    QVERIFY_THROWS_EXCEPTION(TextSearch::TooComplex, search.matchAt(buffer, {5, 3}));
    QCOMPARE((TextSearch::TooComplex {1}).message(), QStringLiteral("The pattern is too complex to search line 2."));
}

void TestTextSearch::replacement_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("replaceWith");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("count");

    const QString mail = QStringLiteral("a@b c@d");
    const QString groups = QStringLiteral("(\\w)@(\\w)");
    QTest::newRow("backslash groups") << mail << groups << int(Regex) << QStringLiteral("\\2@\\1")
                                      << QStringLiteral("b@a d@c") << 2;
    QTest::newRow("dollar groups") << mail << groups << int(Regex) << QStringLiteral("$2-$1")
                                   << QStringLiteral("b-a d-c") << 2;
    QTest::newRow("group 0") << mail << groups << int(Regex) << QStringLiteral("[\\0]") << QStringLiteral("[a@b] [c@d]")
                             << 2;
    QTest::newRow("named group") << mail << QStringLiteral("(?<user>\\w)@(?<host>\\w)") << int(Regex)
                                 << QStringLiteral("${host}.${user}") << QStringLiteral("b.a d.c") << 2;
    QTest::newRow("unknown name stays") << mail << groups << int(Regex) << QStringLiteral("${x}")
                                        << QStringLiteral("${x} ${x}") << 2;
    QTest::newRow("escaped \\ and $") << mail << groups << int(Regex) << QStringLiteral("\\\\1$$1")
                                      << QStringLiteral("\\1$1 \\1$1") << 2;
    QTest::newRow("missing group stays") << mail << groups << int(Regex) << QStringLiteral("$9\\3")
                                         << QStringLiteral("$9\\3 $9\\3") << 2;
    QTest::newRow("two digits only when a group")
        << mail << groups << int(Regex) << QStringLiteral("$12") << QStringLiteral("a2 c2") << 2;
    QTest::newRow("two-digit group") << QStringLiteral("abcdefghij") << QStringLiteral("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)")
                                     << int(Regex) << QStringLiteral("$10\\1") << QStringLiteral("ja") << 1;
    QTest::newRow("line break and tab") << mail << groups << int(Regex) << QStringLiteral("\\1\\n\\t\\2")
                                        << QStringLiteral("a\r\n\tb c\r\n\td") << 2;
    QTest::newRow("group that took no part") << QStringLiteral("ab a") << QStringLiteral("a(b)?") << int(Regex)
                                             << QStringLiteral("<$1>") << QStringLiteral("<b> <>") << 2;
    QTest::newRow("literal text is used as written") << QStringLiteral("a.b a.b") << QStringLiteral("a.b") << 0
                                                     << QStringLiteral("$1\\n") << QStringLiteral("$1\\n $1\\n") << 2;
    QTest::newRow("literal, any case") << QStringLiteral("Ab aB x") << QStringLiteral("ab") << 0 << QStringLiteral("c")
                                       << QStringLiteral("c c x") << 2;
    QTest::newRow("literal, whole words") << QStringLiteral("ab abc ab") << QStringLiteral("ab") << int(WholeWords)
                                          << QStringLiteral("X") << QStringLiteral("X abc X") << 2;
    QTest::newRow("literal, not overlapping")
        << QStringLiteral("aaaaa") << QStringLiteral("aa") << 0 << QStringLiteral("b") << QStringLiteral("bba") << 2;
    QTest::newRow("empty matches at each line start")
        << QStringLiteral("a\r\nb\r\n") << QStringLiteral("^") << int(Regex) << QStringLiteral("> ")
        << QStringLiteral("> a\r\n> b\r\n> ") << 3;
    QTest::newRow("grows the text") << QStringLiteral("xyx") << QStringLiteral("x") << 0 << QStringLiteral("x-x")
                                    << QStringLiteral("x-xyx-x") << 2;
    QTest::newRow("nothing to replace") << QStringLiteral("abc") << QStringLiteral("z") << 0 << QStringLiteral("y")
                                        << QStringLiteral("abc") << 0;
    // A group takes the text's own units, not the U+FFFD the engine saw.
    QTest::newRow("a group over a lone surrogate")
        << QStringLiteral("<") + QChar(0xDC00) + QStringLiteral(">") << QStringLiteral("<(.)>") << int(Regex)
        << QStringLiteral("[$1]") << QStringLiteral("[") + QChar(0xDC00) + QStringLiteral("]") << 1;
}

// Replace All: the text it leaves, its count, and its undo as one step back to the text as it was.
void TestTextSearch::replacement()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(int, flags);
    QFETCH(QString, replaceWith);
    QFETCH(QString, expected);
    QFETCH(int, count);
    for (const bool pieces : {false, true}) {
        const std::unique_ptr<TextBuffer> buffer = makeBuffer(text, pieces);
        const TextSearch search(pattern, options(flags));
        const TextSearch::Replaced replaced = search.replaceAll(*buffer, replaceWith);
        QCOMPARE(buffer->text(), expected);
        QCOMPARE(replaced.count, count);
        // Without a scope in the options, the one reported is the whole text at its new length.
        QCOMPARE(replaced.scope, (Range {0, expected.size()}));
        // When nothing matched, no empty undo step may be left behind.
        QCOMPARE(buffer->canUndo(), count > 0);
        if (count == 0)
            continue;
        // One undo must take back all the replacements together, however many there were.
        buffer->undo();
        QCOMPARE(buffer->text(), text);
        QVERIFY(!buffer->canUndo());
        buffer->redo();
        QCOMPARE(buffer->text(), expected);
    }
}

// Replace takes the selection only when it is a match, and then as one undo step.
void TestTextSearch::replaceSelection()
{
    // The name in the quotes begins at 9 and runs for 7 units, and the second \"old\" is at 18.
    // The ranges below build on these positions.
    TextBuffer buffer(QStringLiteral("<a href=\"old.htm\">old</a>"));
    const TextSearch search(QStringLiteral("(\\w+)\\.htm"), options(Regex));
    QVERIFY(!search.replace(buffer, {0, 2}, QStringLiteral("x")));
    QVERIFY(!search.replace(buffer, {9, 3}, QStringLiteral("x"))); // part of a match
    // The two refused calls must leave no undo step.
    QVERIFY(!buffer.canUndo());
    const std::optional<TextSearch::Match> match = search.find(buffer, {0, 0});
    QVERIFY(match);
    const std::optional<Range> replaced = search.replace(buffer, match->range, QStringLiteral("\\1-new.html"));
    // old.htm with 7 units became old-new.html with 12, and the range covers the new text.
    QCOMPARE(replaced, (Range {9, 12}));
    QCOMPARE(buffer.text(), QStringLiteral("<a href=\"old-new.html\">old</a>"));
    // The next Find goes on after the new text: nothing else matches.
    QVERIFY(!search.find(buffer, *replaced));
    buffer.undo();
    QCOMPARE(buffer.text(), QStringLiteral("<a href=\"old.htm\">old</a>"));
    QVERIFY(!buffer.canUndo());

    // In selection: a match outside the scope is no match.
    const TextSearch scoped(QStringLiteral("old"), options(0, {0, 12}));
    QVERIFY(!scoped.replace(buffer, {18, 3}, QStringLiteral("new")));
    QCOMPARE(scoped.replace(buffer, {9, 3}, QStringLiteral("new")), (Range {9, 3}));
}

// Replace All in selection, and a cancelled Replace All.
void TestTextSearch::replaceAll()
{
    TextBuffer buffer(QStringLiteral("one one one one"));
    const TextSearch scoped(QStringLiteral("one"), options(0, {4, 7}));
    const TextSearch::Replaced replaced = scoped.replaceAll(buffer, QStringLiteral("three"));
    QCOMPARE(replaced.count, 2);
    QCOMPARE(buffer.text(), QStringLiteral("one three three one"));
    QCOMPARE(replaced.scope, (Range {4, 11}));
    // The last replacement, where it is now: moved by the ones before it.
    QCOMPARE(replaced.last, (Range {10, 5}));
    buffer.undo();
    QCOMPARE(buffer.text(), QStringLiteral("one one one one"));
    TextBuffer dashes(QStringLiteral("a-b--c-"));
    QCOMPARE(TextSearch(QStringLiteral("-"), options(0)).replaceAll(dashes, QString()).last, (Range {3, 0}));
    QCOMPARE(dashes.text(), QStringLiteral("abc"));
    QCOMPARE(TextSearch(QStringLiteral("z"), options(0)).replaceAll(dashes, QStringLiteral("y")).last, std::nullopt);

    // Cancelled while it looks for the matches: nothing has changed and there is nothing to undo.
    QString big;
    const QString filler(48, u' ');
    for (int i = 0; i < 100000; ++i)
        big += QStringLiteral("ab") + filler;
    TextBuffer large(big);
    const TextSearch search(QStringLiteral("ab"), options(0));
    QVERIFY_THROWS_EXCEPTION(TextSearch::Cancelled,
        search.replaceAll(large, QStringLiteral("x"), [](qsizetype done, qsizetype) { return done < (1 << 20); }));
    QCOMPARE(large.length(), big.size());
    QVERIFY(!large.canUndo());
    const TextSearch::Replaced all = search.replaceAll(large, QStringLiteral("x"));
    QCOMPARE(all.count, 100000);
    QCOMPARE(large.length(), big.size() - 100000);
    QCOMPARE(all.last, (Range {99999 * 49, 1}));
    large.undo();
    QCOMPARE(large.text(), big);
}

void TestTextSearch::findInFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    QVERIFY(QDir(root).mkpath(QStringLiteral("sub/deeper")));
    QVERIFY(QDir(root).mkpath(QStringLiteral(".hidden")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("folder.htm")));
    // LF lines become CR LF lines, as the document window shows them: the offset counts two units a break.
    writeFile(root + QStringLiteral("/a.htm"), "<a href=\"old.htm\">\nnothing\n  <A HREF=\"OLD.HTM\"> old.htm\n");
    // UTF-16 with its mark: NUL bytes, but text.
    QByteArray utf16("\xFF\xFE");
    for (const char c : QByteArray("x\r\nsee old.htm"))
        utf16 += QByteArray(1, c) + '\0';
    writeFile(root + QStringLiteral("/sub/b.html"), utf16);
    // Windows-1252: the é is one byte on disk and matches the é typed.
    writeFile(root + QStringLiteral("/sub/deeper/c.TXT"), "caf\xE9 old.htm");
    writeFile(root + QStringLiteral("/sub/skip.css"), "old.htm");
    writeFile(root + QStringLiteral("/.hidden/h.htm"), "old.htm");
    writeFile(root + QStringLiteral("/folder.htm/inside.txt"), "old.htm");
    QByteArray image("GIF89a");
    image += QByteArray(20, '\0') + "old.htm";
    writeFile(root + QStringLiteral("/image.htm"), image);
    QVERIFY(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.htm")).constData(), 0644) == 0);
    {
        QFile huge(root + QStringLiteral("/huge.txt"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(DocumentFile::MaxDocumentBytes + 1)); // sparse: no disk used
    }

    FindInFiles::Query query;
    query.folder = root;
    query.text = QStringLiteral("old.htm");
    QFutureWatcher<FindInFiles::Result> watcher;
    QSignalSpy ready(&watcher, &QFutureWatcher<FindInFiles::Result>::resultsReadyAt);
    QSignalSpy finished(&watcher, &QFutureWatcher<FindInFiles::Result>::finished);
    watcher.setFuture(FindInFiles::start(query));
    QTRY_COMPARE(finished.count(), 1);
    QStringList got;
    for (const FindInFiles::Result& r : watcher.future().results())
        got << describe(r, root);
    const QStringList expected = {
        QStringLiteral("a.htm:0:9+7 <a href=\"old.htm\">"),
        QStringLiteral("a.htm:2:11+7   <A HREF=\"OLD.HTM\"> old.htm"),
        QStringLiteral("a.htm:2:21+7   <A HREF=\"OLD.HTM\"> old.htm"),
        QStringLiteral("folder.htm/inside.txt:0:0+7 old.htm"),
        QStringLiteral("huge.txt unreadable: Text exceeds memo capacity"),
        QStringLiteral("image.htm binary"),
        QStringLiteral("pipe.htm unreadable: a named pipe (FIFO), not a file"),
        QStringLiteral("sub/b.html:1:4+7 see old.htm"),
        QStringLiteral("sub/deeper/c.TXT:0:5+7 caf\u00E9 old.htm"),
    };
    QCOMPARE(got, expected);
    QVERIFY(ready.count() >= 1);
    QCOMPARE(watcher.progressMaximum(), 7);
    QCOMPARE(watcher.progressValue(), 7);
    // The offset is where the match is in the text as a window holds it.
    const FindInFiles::Result second = watcher.future().resultAt(1);
    const QString page = DocumentFile::read(second.path).text;
    QCOMPARE(page.mid(second.offset, second.length), QStringLiteral("OLD.HTM"));
    QCOMPARE(second.offset, 18 + 2 + 7 + 2 + 11);

    // Only the folder itself; match case; whole words; a regular expression; other patterns.
    query.recursive = false;
    query.options.matchCase = true;
    got.clear();
    for (const FindInFiles::Result& r : runSearch(query))
        got << describe(r, root);
    QCOMPARE(got,
        (QStringList {QStringLiteral("a.htm:0:9+7 <a href=\"old.htm\">"),
            QStringLiteral("a.htm:2:21+7   <A HREF=\"OLD.HTM\"> old.htm"),
            QStringLiteral("huge.txt unreadable: Text exceeds memo capacity"), QStringLiteral("image.htm binary"),
            QStringLiteral("pipe.htm unreadable: a named pipe (FIFO), not a file")}));
    query.recursive = true;
    query.patterns = FindInFiles::splitPatterns(QStringLiteral("*.css;b.*"));
    query.options.regularExpression = true;
    query.text = QStringLiteral("\\bold\\.htm$");
    got.clear();
    for (const FindInFiles::Result& r : runSearch(query))
        got << describe(r, root);
    QCOMPARE(got,
        (QStringList {QStringLiteral("sub/b.html:1:4+7 see old.htm"), QStringLiteral("sub/skip.css:0:0+7 old.htm")}));
    // A pattern that does not compile finds nothing.
    query.text = QStringLiteral("old(");
    QVERIFY(runSearch(query).isEmpty());
}

// A file with a line the engine gives up on lists its matches up to that line, then the line with the
// reason; the files after it are searched as ever.
void TestTextSearch::findInFilesTooComplex()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("a.htm")), "match\n" + Hopeless.toLatin1() + "\nmatch\n");
    writeFile(dir.filePath(QStringLiteral("b.htm")), "a match\n");
    FindInFiles::Query query;
    query.folder = dir.path();
    query.text = QStringLiteral("match|(a+)+$");
    query.options.regularExpression = true;
    QStringList got;
    for (const FindInFiles::Result& r : runSearch(query))
        got << describe(r, dir.path());
    QCOMPARE(got,
        (QStringList {QStringLiteral("a.htm:0:0+5 match"),
            QStringLiteral("a.htm:1 The pattern is too complex to search line 2."),
            QStringLiteral("b.htm:0:2+5 a match")}));
}

// Cancelled mid-way: the search stops at the next file, opens no other file and adds nothing more.
void TestTextSearch::findInFilesCancel()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Each file holds one match, so the number of results also tells how many files have given
    // theirs.
    const int files = 300;
    for (int i = 0; i < files; ++i)
        writeFile(dir.filePath(QStringLiteral("page%1.htm").arg(i, 3, 10, QLatin1Char('0'))), "a match\n");
    FindInFiles::Query query;
    query.folder = dir.path();
    query.text = QStringLiteral("match");
    // Created after the files are written, so that writing them is not counted.
    OpenCounter opens(dir.path());
    QVERIFY(opens.isValid());
    // A pool of its own, so that waiting for it to be done waits for this search alone.
    QThreadPool pool;
    QFuture<FindInFiles::Result> future = FindInFiles::start(query, &pool);
    // Suspended first, so that the cancel surely comes with files left to search.
    future.suspend();
    // Suspending is a request that takes effect a little later. The wait also ends if the search
    // has finished, so that the next check can name the reason instead of a timeout.
    QTRY_VERIFY(future.isSuspended() || future.isFinished());
    QVERIFY2(!future.isFinished(), "the search ended before it could be suspended");
    const int before = future.resultCount();
    QVERIFY(before < files);
    // Shows that the counter does notice the search, and empties it as well, so the last check
    // sees only what was opened after this point.
    QVERIFY(opens.take() > 0);
    // The cancel comes before the resume. The other way round, the workers could go on to further
    // files in between.
    future.cancel();
    future.resume();
    future.waitForFinished();
    // The threads must have left the search before the counts are read, or a late open could slip
    // past the last check.
    pool.waitForDone();
    QVERIFY(future.isCanceled());
    QCOMPARE(future.resultCount(), before);
    QCOMPARE(opens.take(), 0);
}

// A search left to end on its own holds a thread of the pool for as long as its match runs: the next one
// gets a thread all the same.
void TestTextSearch::threadPoolMakesRoom()
{
    QThreadPool* pool = TextSearch::threadPool();
    const int busy = pool->maxThreadCount();
    QSemaphore release;
    std::atomic<int> running = 0;
    QList<QFuture<void>> held;
    for (int i = 0; i < busy; ++i) {
        held << QtConcurrent::run(pool, [&] {
            ++running;
            release.acquire();
        });
    }
    QTRY_COMPARE(running.load(), busy);
    const QFuture<int> next = QtConcurrent::run(TextSearch::threadPool(), [] { return 1; });
    QTRY_VERIFY(next.isFinished());
    release.release(busy);
    for (QFuture<void>& f : held)
        f.waitForFinished();
}

// The program ends at once while a search it left to end on its own is still in a match of hours: nothing
// waits for the pool, and the worker owns all it reads. The program is this test, run again (see main()).
void TestTextSearch::exitsWhileMatching()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TST_TEXTSEARCH_EXIT_WHILE_MATCHING"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(30000), "the program waited for its search");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(child.readAllStandardOutput(), QByteArray("matching\n"));
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("TST_TEXTSEARCH_EXIT_WHILE_MATCHING")) {
        // exitsWhileMatching's program: a search of a line of a million letters, which \w*\w*\W takes hours
        // over, still in its match as the program ends.
        auto text = std::make_shared<const TextBuffer>(QString(1 << 20, u'a'));
        const TextSearch search(QStringLiteral("\\w*\\w*\\W"), options(Regex));
        QSemaphore started;
        const QFuture<void> running = QtConcurrent::run(TextSearch::threadPool(), [text, search, &started] {
            started.release();
            search.find(*text, {0, 0});
        });
        started.acquire();
        std::fputs("matching\n", stdout);
        return 0;
    }
    QTEST_SET_MAIN_SOURCE_PATH
    TestTextSearch test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_TextSearch.moc"
