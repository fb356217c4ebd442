#include "BenchFiles.h"
#include "BenchSupport.h"
#include "HtmlLexer.h"
#include "PageCheck.h"
#include "TextBuffer.h"

#include <QTest>

using BenchSupport::median;

// The HTML units on the generated pages, no window. On the 100 MB page (1.1 million CR LF lines): every line's
// state from cold, the last screen shown from cold, the re-lexing an edit near the top costs once every state
// is known, and the closing-tag search that reads its whole limit and finds nothing. Then the page check on
// the 1 and 10 MB pages. Each row is the median of five runs, in milliseconds; lines lexed are printed beside.
class BenchHtml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholePage_data();
    void wholePage();
    void lastScreen();
    void editAtTop_data();
    void editAtTop();
    void closingTagFarBack();
    void pageCheck_data();
    void pageCheck();

private:
    QString m_text;
    std::unique_ptr<TextBuffer> m_buffer;
    QMap<QString, QString> m_small;
};

namespace {

constexpr int runs = 5;
constexpr qsizetype screenLines = 60;

double msSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

void BenchHtml::initTestCase()
{
    for (const BenchFiles::Page& page : BenchFiles::all()) {
        if (page.name == u"page-100MB.html")
            m_text = QString::fromUtf8(BenchFiles::generate(page));
        else if (page.name == u"page-1MB.html" || page.name == u"page-10MB.html")
            m_small.insert(page.name, QString::fromUtf8(BenchFiles::generate(page)));
    }
    m_buffer = std::make_unique<TextBuffer>(m_text);
}

void BenchHtml::wholePage_data()
{
    QTest::addColumn<bool>("throughBuffer");
    QTest::newRow("lexer alone, lines of one string") << false;
    QTest::newRow("line states over the text buffer") << true;
}

// The state at the start of every line, from the top, as the first view of the page's end needs them.
void BenchHtml::wholePage()
{
    QFETCH(bool, throughBuffer);
    const qsizetype last = m_buffer->lineCount() - 1;
    std::vector<double> times;
    HtmlLexState end;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        if (throughBuffer) {
            HtmlLineStates states(*m_buffer);
            end = states.stateAt(last);
        } else {
            HtmlLexState state;
            const QStringView text(m_text);
            for (qsizetype from = 0; from < text.size();) {
                const qsizetype lf = text.indexOf(u'\n', from);
                const qsizetype to = lf < 0 ? text.size() : lf + 1;
                QStringView line = text.sliced(from, to - from);
                while (line.endsWith(u'\n') || line.endsWith(u'\r'))
                    line.chop(1);
                state = HtmlLexer::lexLine(line, state);
                from = to;
            }
            end = state;
        }
        times.push_back(msSince(clock));
    }
    QCOMPARE(end.mode, HtmlLexState::Mode::Text);
    qInfo("%lld lines, %.0f MB/s", qlonglong(last + 1), double(m_text.size()) / BenchFiles::MB / median(times) * 1000);
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

// The tokens of the page's last screen, from cold: the states of every line above it, once.
void BenchHtml::lastScreen()
{
    const qsizetype lines = m_buffer->lineCount();
    std::vector<double> cold;
    std::vector<double> warm;
    qsizetype tokens = 0;
    for (int run = 0; run < runs; ++run) {
        HtmlLineStates states(*m_buffer);
        QElapsedTimer clock;
        clock.start();
        for (qsizetype line = lines - screenLines; line < lines; ++line)
            tokens += states.tokens(line).size();
        cold.push_back(msSince(clock));
        clock.restart();
        for (qsizetype line = lines - screenLines; line < lines; ++line)
            tokens += states.tokens(line).size();
        warm.push_back(msSince(clock));
    }
    QVERIFY(tokens > 0);
    qInfo("the same screen again: %.3f ms", median(warm));
    QTest::setBenchmarkResult(median(cold), QTest::WalltimeMilliseconds);
}

void BenchHtml::editAtTop_data()
{
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("toEnd");
    // Typed at the start of line 10; "-->" typed at the start of line 20 closes what the first edit opened.
    // After each edit the view asks for the states of its screen, lines 0 to 59; then, in some rows, for the
    // state of the last line.
    QTest::newRow("a character, screen, last line") << QStringLiteral("x") << false << true;
    QTest::newRow("a whole comment, screen, last line") << QStringLiteral("<!-- note -->") << false << true;
    QTest::newRow("a line break, screen, last line") << QStringLiteral("\n") << false << true;
    QTest::newRow("opens a comment, screen") << QStringLiteral("<!--") << false << false;
    QTest::newRow("opens a comment, screen, last line") << QStringLiteral("<!--") << false << true;
    QTest::newRow("opens, closes 10 lines on, screen each time, last line") << QStringLiteral("<!--") << true << true;
}

// With every state known, edits near the top and the states the view then asks for.
void BenchHtml::editAtTop()
{
    QFETCH(QString, inserted);
    QFETCH(bool, close);
    QFETCH(bool, toEnd);
    const qsizetype last = m_buffer->lineCount() - 1;
    HtmlLineStates states(*m_buffer);
    const HtmlLexState end = states.stateAt(last);
    std::vector<double> times;
    qsizetype lexed = 0;
    const auto edit = [&](qsizetype line, QStringView text) {
        m_buffer->insert(m_buffer->lineStart(line), text);
        states.linesChanged(line, 0, text.count(u'\n'));
        for (qsizetype n = 0; n < screenLines; ++n)
            states.stateAt(n);
    };
    for (int run = 0; run < runs; ++run) {
        const qsizetype before = states.linesLexed();
        QElapsedTimer clock;
        clock.start();
        edit(10, inserted);
        if (close)
            edit(20, u"-->");
        if (toEnd)
            states.stateAt(last);
        times.push_back(msSince(clock));
        lexed = states.linesLexed() - before;
        while (m_buffer->canUndo()) {
            const qsizetype lines = m_buffer->lineCount();
            const TextBuffer::Range undone = m_buffer->undo().value();
            states.linesChanged(m_buffer->lineAt(undone.from), lines - m_buffer->lineCount(), 0);
        }
        QCOMPARE(states.stateAt(last), end);
    }
    QCOMPARE(m_buffer->text(), m_text);
    qInfo("%lld lines lexed", qlonglong(lexed));
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

// "</" typed at the start of the last line with every element above closed: the search reads back its whole limit, with
// the line states known (as they are once the view has shown the line).
void BenchHtml::closingTagFarBack()
{
    HtmlLineStates states(*m_buffer);
    // The start of the last line: every element before it is closed (the last line is cut at the page's size).
    const qsizetype offset = m_buffer->lineStart(m_buffer->lineCount() - 1);
    states.stateAt(m_buffer->lineCount() - 1);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const std::optional<QString> open = HtmlClosingTag::innermostOpen(states, *m_buffer, offset);
        times.push_back(msSince(clock));
        QVERIFY(!open);
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchHtml::pageCheck_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("page-1MB.html") << QStringLiteral("page-1MB.html");
    QTest::newRow("page-10MB.html") << QStringLiteral("page-10MB.html");
}

// HTML Tidy over the whole page, which it finds two problems in.
void BenchHtml::pageCheck()
{
    QFETCH(QString, name);
    const QString& text = m_small[name];
    std::vector<double> times;
    PageCheck::Result result;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        result = PageCheck::check(text);
        times.push_back(msSince(clock));
    }
    qInfo("%lld findings kept, %lld more counted", qlonglong(result.findings.size()), qlonglong(result.omitted));
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_APPLESS_MAIN(BenchHtml)
#include "bench_Html.moc"
