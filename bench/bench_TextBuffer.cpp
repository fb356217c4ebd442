#include "BenchFiles.h"
#include "BenchSupport.h"
#include "TextBuffer.h"

#include <QRandomGenerator>
#include <QTest>

using BenchSupport::median;

// The text buffer on its own, no window: building it from a decoded 100 MB page, finding lines, and one
// character inserted and undone in the middle of the 100 MB page and of the 2 MB page on one line, fresh and
// after many scattered edits. Each row is the median of many runs; build rows in milliseconds, the others in
// nanoseconds per operation. The pages are generated in memory, as BenchFiles makes them for the other rows.
class BenchTextBuffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void memory();
    void build_data();
    void build();
    void lines_data();
    void lines();
    void edit_data();
    void edit();

private:
    void texts();
    std::unique_ptr<TextBuffer> buffer(const QString& name, int scattered);

    QMap<QString, QString> m_texts;
    qint64 m_pageBytes = 0;
};

namespace {

QString decoded(const BenchFiles::Page& page)
{
    return QString::fromUtf8(BenchFiles::generate(page));
}

double nsSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed());
}

} // namespace

void BenchTextBuffer::initTestCase()
{
    for (const BenchFiles::Page& page : BenchFiles::all()) {
        if (page.name == u"page-100MB.html" || page.name == u"oneline-2MB.html")
            m_texts.insert(page.name, decoded(page));
        if (page.name == u"page-100MB.html")
            m_pageBytes = page.bytes;
    }
}

void BenchTextBuffer::build_data()
{
    QTest::addColumn<qsizetype>("chunkUnits");
    QTest::newRow("whole") << qsizetype(0);
    QTest::newRow("256 KiB chunks") << qsizetype(256 * 1024);
}

// One piece over the decoded text and its line index, in one pass; or the same text handed over in chunks
// of decoded 256 KiB pages, as a loader would.
void BenchTextBuffer::build()
{
    QFETCH(qsizetype, chunkUnits);
    const QString& text = m_texts[QStringLiteral("page-100MB.html")];
    QStringList chunks;
    for (qsizetype from = 0; chunkUnits && from < text.size(); from += chunkUnits)
        chunks << text.mid(from, chunkUnits);
    std::vector<double> times;
    qsizetype lines = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        TextBuffer buffer(chunkUnits ? QString() : text);
        for (const QString& chunk : chunks)
            buffer.appendChunk(chunk);
        times.push_back(BenchSupport::msSince(clock));
        lines = buffer.lineCount();
    }
    QCOMPARE(lines, TextBuffer(text).lineCount());
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

// What the buffer holds for the 100 MB page: its UTF-16 text, the line index and the piece.
void BenchTextBuffer::memory()
{
    const QString& text = m_texts[QStringLiteral("page-100MB.html")];
    const qint64 before = BenchSupport::residentKb();
    TextBuffer buffer(text);
    const qint64 after = BenchSupport::residentKb();
    qInfo("buffer %.1f MB for a %.1f MB page (%.2fx); line index and pieces %.1f MB; resident grew %.1f MB",
        double(buffer.memoryUsage()) / BenchFiles::MB, double(m_pageBytes) / BenchFiles::MB,
        double(buffer.memoryUsage()) / double(m_pageBytes),
        double(buffer.memoryUsage() - text.capacity() * qsizetype(sizeof(QChar))) / BenchFiles::MB,
        double(after - before) / 1024);
    QTest::setBenchmarkResult(double(buffer.memoryUsage()), QTest::BytesAllocated);
}

void BenchTextBuffer::texts()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("scattered");
    for (const QString& name : {QStringLiteral("page-100MB.html"), QStringLiteral("oneline-2MB.html")}) {
        QTest::addRow("%s", qPrintable(name)) << name << 0;
        QTest::addRow("%s after 100000 edits", qPrintable(name)) << name << 100000;
    }
}

// The page, with `scattered` one-character inserts and removes at random places, kept in the history.
std::unique_ptr<TextBuffer> BenchTextBuffer::buffer(const QString& name, int scattered)
{
    auto buffer = std::make_unique<TextBuffer>(m_texts[name]);
    QRandomGenerator random(13);
    for (int i = 0; i < scattered; ++i) {
        const auto at = qsizetype(random.bounded(quint64(buffer->length())));
        if (i % 2)
            buffer->remove(at, 1);
        else
            buffer->insert(at, u"x");
    }
    return buffer;
}

void BenchTextBuffer::lines_data()
{
    texts();
}

// Start and length of a line picked at random, in nanoseconds per line.
void BenchTextBuffer::lines()
{
    QFETCH(QString, name);
    QFETCH(int, scattered);
    const std::unique_ptr<TextBuffer> buffer = this->buffer(name, scattered);
    QRandomGenerator random(7);
    std::vector<qsizetype> picks(100000);
    for (qsizetype& line : picks)
        line = qsizetype(random.bounded(quint64(buffer->lineCount())));
    std::vector<double> times;
    qsizetype sum = 0;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        for (const qsizetype line : picks)
            sum += buffer->lineStart(line) + buffer->lineLength(line);
        times.push_back(nsSince(clock) / double(picks.size()));
    }
    QVERIFY(sum > 0);
    QTest::setBenchmarkResult(median(times), QTest::WalltimeNanoseconds);
}

void BenchTextBuffer::edit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("scattered");
    QTest::addColumn<bool>("undo");
    for (const QString& name : {QStringLiteral("page-100MB.html"), QStringLiteral("oneline-2MB.html")}) {
        for (const int scattered : {0, 100000}) {
            for (const bool undo : {false, true}) {
                const QByteArray label = name.toUtf8() + (scattered ? " after 100000 edits" : "");
                QTest::addRow("%s %s", label.constData(), undo ? "undo" : "insert") << name << scattered << undo;
            }
        }
    }
}

// One character inserted in the middle, then undone; the row times the one or the other, in nanoseconds.
void BenchTextBuffer::edit()
{
    QFETCH(QString, name);
    QFETCH(int, scattered);
    QFETCH(bool, undo);
    const std::unique_ptr<TextBuffer> buffer = this->buffer(name, scattered);
    const qsizetype length = buffer->length();
    const qsizetype middle = length / 2;
    std::vector<double> times;
    for (int run = 0; run < 2001; ++run) {
        QElapsedTimer clock;
        clock.start();
        buffer->insert(middle, u"y");
        const double inserted = nsSince(clock);
        clock.restart();
        buffer->undo();
        const double undone = nsSince(clock);
        times.push_back(undo ? undone : inserted);
    }
    QCOMPARE(buffer->length(), length);
    QTest::setBenchmarkResult(median(times), QTest::WalltimeNanoseconds);
}

QTEST_APPLESS_MAIN(BenchTextBuffer)
#include "bench_TextBuffer.moc"
