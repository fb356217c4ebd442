#include "BenchFiles.h"
#include "BenchSupport.h"
#include "FindInFiles.h"
#include "TextBuffer.h"
#include "TextSearch.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using BenchSupport::median;
using BenchSupport::msSince;

// Find, Replace All and Find in Files on the generated pages, no window. Find Next runs from the start of the
// decoded 100 MB page to a match on its last line, over the buffer as one piece and as the 256 KiB chunks a
// loader appends; Replace All replaces 100,000 markers spread through the 100 MB page, then undoes that;
// Find in Files searches 1,000 pages of 50 KiB each (50 MB) on a warm cache. Every row is the median of a
// few runs, in milliseconds.
class BenchTextSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void findNext_data();
    void findNext();
    void replaceAll_data();
    void replaceAll();
    void findInFiles();

private:
    std::unique_ptr<TextBuffer> buffer(const QString& text, bool chunks) const;

    QString m_page; // the 100 MB page with a match on its last line
    QString m_marked; // the 100 MB page with 100,000 markers
};

namespace {

const QString Needle = QStringLiteral("quillery-needle");
const QString Marker = QStringLiteral("@@mark@@");
constexpr int Markers = 100000;
constexpr int Pages = 1000;

} // namespace

void BenchTextSearch::initTestCase()
{
    for (const BenchFiles::Page& page : BenchFiles::all()) {
        if (page.name == u"page-100MB.html")
            m_page = QString::fromUtf8(BenchFiles::generate(page));
    }
    QVERIFY(!m_page.isEmpty());
    const qsizetype stride = m_page.size() / Markers;
    m_marked.reserve(m_page.size() + Markers * Marker.size());
    for (int i = 0; i < Markers; ++i)
        m_marked.append(QStringView(m_page).sliced(i * stride, stride)).append(Marker);
    m_marked.append(QStringView(m_page).sliced(Markers * stride));
    m_page.append(QStringLiteral("\r\n<p>") + Needle + QStringLiteral("</p>"));
}

std::unique_ptr<TextBuffer> BenchTextSearch::buffer(const QString& text, bool chunks) const
{
    if (!chunks)
        return std::make_unique<TextBuffer>(text);
    auto buffer = std::make_unique<TextBuffer>();
    const qsizetype chunk = 256 * 1024;
    for (qsizetype from = 0; from < text.size(); from += chunk)
        buffer->appendChunk(text.mid(from, chunk));
    return buffer;
}

void BenchTextSearch::findNext_data()
{
    QTest::addColumn<bool>("chunks");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<bool>("matchCase");
    for (const bool chunks : {false, true}) {
        const char* in = chunks ? "256 KiB chunks" : "one piece";
        QTest::addRow("literal, %s", in) << chunks << false << false;
        QTest::addRow("literal, match case, %s", in) << chunks << false << true;
        QTest::addRow("regex, %s", in) << chunks << true << false;
    }
}

void BenchTextSearch::findNext()
{
    QFETCH(bool, chunks);
    QFETCH(bool, regex);
    QFETCH(bool, matchCase);
    const std::unique_ptr<TextBuffer> buffer = this->buffer(m_page, chunks);
    TextSearch::Options options;
    options.regularExpression = regex;
    options.matchCase = matchCase;
    const TextSearch search(regex ? QStringLiteral("quillery-ne+dle\\b") : Needle, options);
    std::vector<double> times;
    std::optional<TextSearch::Match> found;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        found = search.find(*buffer, {0, 0});
        times.push_back(msSince(clock));
    }
    QVERIFY(found);
    QCOMPARE(found->range.from, m_page.size() - Needle.size() - 4);
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchTextSearch::replaceAll_data()
{
    QTest::addColumn<bool>("undo");
    QTest::newRow("replace") << false;
    QTest::newRow("undo") << true;
}

// Replace All of the markers by a longer text, and its undo; a fresh buffer for every run.
void BenchTextSearch::replaceAll()
{
    QFETCH(bool, undo);
    const TextSearch search(Marker, {});
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        const std::unique_ptr<TextBuffer> buffer = this->buffer(m_marked, false);
        QElapsedTimer clock;
        clock.start();
        const TextSearch::Replaced replaced = search.replaceAll(*buffer, QStringLiteral("<b>replaced</b>"));
        const double replacing = msSince(clock);
        QCOMPARE(replaced.count, Markers);
        clock.restart();
        buffer->undo();
        const double undoing = msSince(clock);
        QCOMPARE(buffer->length(), m_marked.size());
        times.push_back(undo ? undoing : replacing);
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

// 1,000 pages of 50 KiB, each with a line of links to its neighbours; one link is looked for, found in the
// two pages next to it. The first run warms the cache and is not counted.
void BenchTextSearch::findInFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray body = BenchFiles::generate({QStringLiteral("page"), 50 * 1024, false});
    const auto name = [](int i) { return QStringLiteral("page-%1.html").arg(i, 4, 10, QLatin1Char('0')); };
    for (int i = 0; i < Pages; ++i) {
        QFile file(dir.filePath(name(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray nav = "<a href=\"" + name((i + Pages - 1) % Pages).toUtf8() + "\">previous</a> <a href=\""
            + name((i + 1) % Pages).toUtf8() + "\">next</a>\r\n";
        QVERIFY(file.write(nav + body) == nav.size() + body.size());
    }
    FindInFiles::Query query;
    query.folder = dir.path();
    query.text = name(500);
    std::vector<double> times;
    qsizetype results = 0;
    for (int run = 0; run < 4; ++run) {
        QElapsedTimer clock;
        clock.start();
        QFuture<FindInFiles::Result> future = FindInFiles::start(query);
        future.waitForFinished();
        if (run > 0)
            times.push_back(msSince(clock));
        results = future.resultCount();
    }
    QCOMPARE(results, 2);
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_GUILESS_MAIN(BenchTextSearch)
#include "bench_TextSearch.moc"
