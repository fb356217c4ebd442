#include "BenchFiles.h"
#include "BenchSupport.h"
#include "DocumentFile.h"

#include <QStringEncoder>
#include <QTest>

using BenchSupport::median;
using DocumentFile::Encoding;

// Reading and writing a 100 MB page in each kind of encoding: detection and decoding (DocumentFile::decode,
// line breaks included), encoding back, and decoding in the encoding a user chose (DocumentFile::decodeAs), in
// milliseconds, the median of five runs. The page is the
// generated 100 MB page with one word in six made non-ASCII ("lörem", Korean for the declared charset, Russian
// for the page that declares nothing and goes to the detector).
class BenchEncoding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void encode_data();
    void encode();
    void decodeAs_data();
    void decodeAs();

private:
    QMap<QString, QByteArray> m_files;
    QMap<QString, Encoding> m_encodings;
};

void BenchEncoding::initTestCase()
{
    const BenchFiles::Page page {QStringLiteral("page-100MB.html"), 100 * BenchFiles::MB, false};
    const QString ascii = QString::fromLatin1(BenchFiles::generate(page));
    QString latin = ascii;
    latin.replace(QStringLiteral("lorem"), QStringLiteral("lörem"));
    QString korean = QStringLiteral("<meta charset=\"EUC-KR\">\r\n") + ascii;
    korean.replace(QStringLiteral("lorem"), QStringLiteral("인증"));
    // A page that declares nothing, for the detector.
    QString russian = ascii;
    russian.replace(QStringLiteral("lorem"), QStringLiteral("привет"));
    const auto add = [&](const QString& name, const QByteArray& bytes, const Encoding& encoding) {
        m_files.insert(name, bytes);
        m_encodings.insert(name, encoding);
    };
    add(QStringLiteral("UTF-8"), latin.toUtf8(), Encoding::Utf8);
    add(QStringLiteral("Windows-1252"), latin.toLatin1(), Encoding::Windows1252);
    add(QStringLiteral("UTF-16LE without mark"), QStringEncoder(QStringEncoder::Utf16LE).encode(latin),
        Encoding::Utf16LEWithoutMark);
    add(QStringLiteral("EUC-KR declared"), QStringEncoder("EUC-KR").encode(korean), Encoding::legacy("EUC-KR"));
    add(QStringLiteral("windows-1251 undeclared"), QStringEncoder("windows-1251").encode(russian),
        Encoding::legacy("windows-1251"));
}

void BenchEncoding::decode_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : m_files.keys())
        QTest::addRow("%s", qPrintable(name)) << name;
}

void BenchEncoding::decode()
{
    QFETCH(QString, name);
    std::vector<double> times;
    Encoding found;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        found = DocumentFile::decode(m_files[name]).encoding;
        times.push_back(BenchSupport::msSince(clock));
    }
    QCOMPARE(found.name(), m_encodings[name].name());
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchEncoding::encode_data()
{
    decode_data();
}

void BenchEncoding::encode()
{
    QFETCH(QString, name);
    const QString text = DocumentFile::decode(m_files[name]).text;
    std::vector<double> times;
    QByteArray bytes;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        bytes = DocumentFile::encode(text, m_encodings[name]);
        times.push_back(BenchSupport::msSince(clock));
    }
    QCOMPARE(bytes.size(), m_files[name].size());
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchEncoding::decodeAs_data()
{
    decode_data();
}

// What Reopen with Encoding does with the bytes: decoding in the encoding chosen, the check that every byte
// would come back, and the line breaks.
void BenchEncoding::decodeAs()
{
    QFETCH(QString, name);
    std::vector<double> times;
    DocumentFile::ChosenDecoding decoded;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer clock;
        clock.start();
        decoded = DocumentFile::decodeAs(m_files[name], m_encodings[name]);
        times.push_back(BenchSupport::msSince(clock));
    }
    QCOMPARE(decoded.lossLine, -1);
    QCOMPARE(decoded.encoding.name(), m_encodings[name].name());
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_GUILESS_MAIN(BenchEncoding)
#include "bench_Encoding.moc"
