#include "EncodingFixtures.h"
#include "EncodingOracle.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;
using DocumentFile::Encoding;
using DocumentFile::EncodingReason;

Q_DECLARE_METATYPE(DocumentFile::EncodingReason)

namespace {

// A text as ICU writes it in a charset, by ICU's own name for the table.
QByteArray inCharset(const char* charset, const QString& text)
{
    const std::optional<QByteArray> bytes = EncodingOracle::icuEncode(charset, text);
    Q_ASSERT(bytes);
    return bytes.value_or(QByteArray());
}

} // namespace

// How the encoding of a file is found, class by class, and the law every finding keeps: an unchanged Open +
// Save gives the file's bytes back, apart from the line-break rule in the file's own encoding (see
// EncodingOracle.h, whose oracle shares none of the detection).
class TestEncodingLaw : public QObject
{
    Q_OBJECT

private slots:
    void detection_data();
    void detection();
    void labelsAsBrowsersReadThem_data();
    void labelsAsBrowsersReadThem();
    void realFilesKeepTheirBytes();
    void mutatedFilesKeepTheLaw();
};

void TestEncodingLaw::detection_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<EncodingReason>("reason");
    QTest::addColumn<QString>("text"); // not compared when null

    // BOM-less UTF-16 whose bytes are all below 0x80 passes for UTF-8; its zero bytes tell.
    const QString russian = u"Привет мир\n"_s;
    QTest::newRow("UTF-16LE Russian, no mark")
        << inCharset("UTF-16LE", russian) << Encoding(Encoding::Utf16LEWithoutMark) << EncodingReason::ZeroBytes
        << u"Привет мир\r\n"_s;
    QTest::newRow("UTF-16BE Russian, no mark")
        << inCharset("UTF-16BE", russian) << Encoding(Encoding::Utf16BEWithoutMark) << EncodingReason::ZeroBytes
        << u"Привет мир\r\n"_s;
    QTest::newRow("UTF-16LE Hindi, no mark")
        << inCharset("UTF-16LE", u"नमस्ते दुनिया\n"_s) << Encoding(Encoding::Utf16LEWithoutMark)
        << EncodingReason::ZeroBytes << u"नमस्ते दुनिया\r\n"_s;
    QTest::newRow("UTF-16LE Thai, no mark")
        << inCharset("UTF-16LE", u"สวัสดี\nโลก"_s) << Encoding(Encoding::Utf16LEWithoutMark) << EncodingReason::ZeroBytes
        << u"สวัสดี\r\nโลก"_s;
    // Malayalam's high byte is 0D, a CR byte: read as UTF-8, a save would have put LF after each.
    QTest::newRow("UTF-16LE Malayalam, no mark")
        << inCharset("UTF-16LE", u"നമസ്കാരം ലോകം\r\n"_s) << Encoding(Encoding::Utf16LEWithoutMark)
        << EncodingReason::ZeroBytes << u"നമസ്കാരം ലോകം\r\n"_s;
    QTest::newRow("UTF-32LE Russian, no mark")
        << inCharset("UTF-32LE", russian) << Encoding(Encoding::Utf32LEWithoutMark) << EncodingReason::ZeroBytes
        << u"Привет мир\r\n"_s;
    // Found by the fuzz of the law: emoji bring as many zero low bytes as their spaces bring zero high ones.
    QTest::newRow("UTF-16LE emoji, no mark")
        << QByteArray::fromHex("3dd800de20003dd800de2e0020003dd800de20000a00") << Encoding(Encoding::Utf16LEWithoutMark)
        << EncodingReason::ZeroBytes << u"😀 😀. 😀 \r\n"_s;
    // The thresholds: zero high bytes at least twice the zero low ones (é is E9 00, Ā is 00 01 in UTF-16LE)...
    QTest::newRow("UTF-16LE, zero high bytes twice the low")
        << inCharset("UTF-16LE", u"ééĀ"_s) << Encoding(Encoding::Utf16LEWithoutMark) << EncodingReason::ZeroBytes
        << u"ééĀ"_s;
    QTest::newRow("UTF-16LE, zero high bytes under twice the low")
        << inCharset("UTF-16LE", u"éééĀĀ"_s) << Encoding(Encoding::Windows1252) << EncodingReason::Detector
        << QString();
    // ... or spaces of this byte order as many as the zero low bytes...
    QTest::newRow("UTF-16LE, as many spaces as zero low bytes")
        << inCharset("UTF-16LE", u"😀 😀 "_s) << Encoding(Encoding::Utf16LEWithoutMark) << EncodingReason::ZeroBytes
        << u"😀 😀 "_s;
    // ... and more than of the other: spaces read both ways say nothing.
    QTest::newRow("spaces both ways") << "\x20\0\x20\0\0\x20\0\x20"_ba << Encoding(Encoding::Utf8)
                                      << EncodingReason::Utf8 << QString::fromLatin1("\x20\0\x20\0\0\x20\0\x20", 8);
    // UTF-8 with a NUL stays UTF-8: the zero byte has no spaces of a UTF-16 text around it.
    QTest::newRow("UTF-8 with a NUL") << "abc\0"_ba << Encoding(Encoding::Utf8) << EncodingReason::Utf8
                                      << QString::fromLatin1("abc\0", 4);

    // A UTF-32 mark that decodes cleanly is UTF-32, whatever it holds.
    const QByteArray utf32Mark = QByteArrayLiteral("\xff\xfe\0\0");
    QTest::newRow("UTF-32LE mark, NUL") << utf32Mark + inCharset("UTF-32LE", u"a\0b"_s) << Encoding(Encoding::Utf32LE)
                                        << EncodingReason::Mark << u"a\0b"_s;
    QTest::newRow("UTF-32LE mark, ESC") << utf32Mark + inCharset("UTF-32LE", u"\x1b[0m"_s)
                                        << Encoding(Encoding::Utf32LE) << EncodingReason::Mark << u"\x1b[0m"_s;
    QTest::newRow("UTF-32LE mark, U+FFFE") << utf32Mark + inCharset("UTF-32LE", u"\ufffe\n"_s)
                                           << Encoding(Encoding::Utf32LE) << EncodingReason::Mark << u"\ufffe\r\n"_s;
    QTest::newRow("UTF-32BE mark, plane 10")
        << QByteArrayLiteral("\0\0\xfe\xff\0\x0a\0\x0d\0\0\0\n") << Encoding(Encoding::Utf32BE) << EncodingReason::Mark
        << QString::fromUcs4(U"\U000A000D\r\n");
    QTest::newRow("UTF-16LE no mark, U+FFFE")
        << inCharset("UTF-16LE", u"a \ufffe\n"_s) << Encoding(Encoding::Utf16LEWithoutMark) << EncodingReason::ZeroBytes
        << u"a \ufffe\r\n"_s;
    // A stray final byte of UTF-16 is kept after the text.
    QTest::newRow("UTF-16LE mark, odd length")
        << QByteArrayLiteral("\xff\xfe\x1f\x04\n\0\xaa") << Encoding(Encoding::Utf16LE).withStrayFinalByte(0xaa)
        << EncodingReason::Mark << u"П\r\n"_s;
    QTest::newRow("UTF-16LE no mark, odd length") << inCharset("UTF-16LE", russian) + "\n"
                                                  << Encoding(Encoding::Utf16LEWithoutMark).withStrayFinalByte('\n')
                                                  << EncodingReason::ZeroBytes << u"Привет мир\r\n"_s;

    // Labels browsers know and Qt names not, read as browsers do.
    const QString thai = u"<meta charset=\"%1\">\n<p>ภาษาไทย</p>\n"_s;
    for (const char* label : {"TIS-620", "windows-874", "ISO-8859-11"}) {
        QTest::addRow("Thai declared %s", label)
            << inCharset("windows-874", thai.arg(QLatin1String(label))) << Encoding::legacy("windows-874")
            << EncodingReason::Declaration << EncodingOracle::normalisedText(thai.arg(QLatin1String(label)));
    }
    // 똠 is one of the syllables CP949 adds to EUC-KR; ① one of the NEC signs of CP932.
    const QString korean = u"<meta charset=euc-kr><p>똠방각하 인증</p>"_s;
    QTest::newRow("euc-kr with CP949 syllables")
        << inCharset("windows-949", korean) << Encoding::legacy("EUC-KR") << EncodingReason::Declaration << korean;
    const QString japanese = u"<meta charset=x-sjis><p>①日本語</p>"_s;
    QTest::newRow("x-sjis on a CP932 page") << inCharset("windows-31j", japanese) << Encoding::legacy("Shift_JIS")
                                            << EncodingReason::Declaration << japanese;
    QTest::newRow("gb2312 is GBK") << inCharset("GBK", u"<meta charset=gb2312><p>中文 €</p>"_s)
                                   << Encoding::legacy("GBK") << EncodingReason::Declaration
                                   << u"<meta charset=gb2312><p>中文 €</p>"_s;
    QTest::newRow("iso-8859-1 is windows-1252")
        << "<meta charset=iso-8859-1>\x80 caf\xe9"_ba << Encoding(Encoding::Windows1252) << EncodingReason::Declaration
        << u"<meta charset=iso-8859-1>€ café"_s;

    // Pages that declare nothing: the detector's answer, when it gives the bytes back.
    const QString cyrillic = u"<p>Съешь же ещё этих мягких французских булок, да выпей чаю.</p>\n"_s;
    QTest::newRow("windows-1251, undeclared") << inCharset("windows-1251", cyrillic) << Encoding::legacy("windows-1251")
                                              << EncodingReason::Detector << EncodingOracle::normalisedText(cyrillic);
    QTest::newRow("KOI8-R, undeclared") << inCharset("KOI8-R", cyrillic) << Encoding::legacy("KOI8-R")
                                        << EncodingReason::Detector << EncodingOracle::normalisedText(cyrillic);
    const QString greek = u"<p>Ξεσκεπάζω την ψυχοφθόρα βδελυγμία, καλημέρα κόσμε.</p>"_s;
    QTest::newRow("ISO-8859-7, undeclared")
        << inCharset("ISO-8859-7", greek) << Encoding::legacy("ISO-8859-7") << EncodingReason::Detector << greek;
    const QString czech = u"<p>Příliš žluťoučký kůň úpěl ďábelské ódy, řekl mu čtvrtý ježek.</p>"_s;
    QTest::newRow("windows-1250, undeclared")
        << inCharset("windows-1250", czech) << Encoding::legacy("windows-1250") << EncodingReason::Detector << czech;
    const QString hebrew = u"<p>דג סקרן שט בים מאוכזב ולפתע מצא חברה, שלום עולם</p>"_s;
    QTest::newRow("windows-1255, undeclared")
        << inCharset("windows-1255", hebrew) << Encoding::legacy("windows-1255") << EncodingReason::Detector << hebrew;
    const QString sjis = u"<p>いろはにほへと ちりぬるを わかよたれそ つねならむ、日本語のページです。</p>"_s;
    QTest::newRow("Shift_JIS, undeclared")
        << inCharset("windows-31j", sjis) << Encoding::legacy("Shift_JIS") << EncodingReason::Detector << sjis;
    // Western text the detector takes for another Latin charset reads the same in windows-1252.
    QTest::newRow("Western, undeclared") << "caf\xe9\r<p>\n"_ba << Encoding(Encoding::Windows1252)
                                         << EncodingReason::Detector << u"café\r\n<p>\r\n"_s;
    // An answer that is no plausible text in its charset (a C1 control here) is not taken.
    QTest::newRow("undeclared, nothing holds") << "\x81\x8d\x8f\x90\x9d"_ba << Encoding(Encoding::Windows1252)
                                               << EncodingReason::Fallback << u"\u0081\u008d\u008f\u0090\u009d"_s;
    // A page that declares a charset its bytes are not in is no case for the detector.
    QTest::newRow("declared, not holding") << "<meta charset=EUC-KR>\xc0\xce\xc0"_ba << Encoding(Encoding::Windows1252)
                                           << EncodingReason::Fallback << u"<meta charset=EUC-KR>ÀÎÀ"_s;

    // The charsets of seven-bit escapes pass for ASCII.
    const QString jis = u"日本語のページ\r\nです。\r\n"_s;
    QTest::newRow("ISO-2022-JP") << inCharset("ISO-2022-JP", jis) << Encoding::legacy("ISO-2022-JP")
                                 << EncodingReason::EscapeSequences << jis;
    QTest::newRow("ISO-2022-KR") << inCharset("ISO-2022-KR", u"한국어 인증\r\n"_s) << Encoding::legacy("ISO-2022-KR")
                                 << EncodingReason::EscapeSequences << u"한국어 인증\r\n"_s;
    QTest::newRow("HZ") << "~{VPND~} HZ ~{<rLeWV~}\r\n"_ba << Encoding::legacy("HZ-GB-2312")
                        << EncodingReason::EscapeSequences << u"中文 HZ 简体字\r\n"_s;
    // A tilde and a brace in ASCII text make no HZ.
    QTest::newRow("~{ in ASCII") << "x = ~{a: 1}\n"_ba << Encoding(Encoding::Utf8) << EncodingReason::Utf8
                                 << u"x = ~{a: 1}\r\n"_s;
    // An escape the converter would not write back as it is keeps the file UTF-8, its bytes as they are.
    QTest::newRow("ISO-2022-JP, JIS C 6226 escape")
        << "\x1b$@F|K\\\x1b(B"_ba << Encoding(Encoding::Utf8) << EncodingReason::Utf8 << u"\x1b$@F|K\\\x1b(B"_s;
}

void TestEncodingLaw::detection()
{
    QFETCH(QByteArray, file);
    QFETCH(Encoding, encoding);
    QFETCH(EncodingReason, reason);
    QFETCH(QString, text);
    const DocumentFile::DecodedText decoded = DocumentFile::decodeText(file);
    QCOMPARE(decoded.encoding, encoding);
    QCOMPARE(int(decoded.reason), int(reason));
    if (!text.isNull())
        QCOMPARE(decoded.text, text);
    QCOMPARE(EncodingOracle::checkLaw(file), QString());
}

void TestEncodingLaw::labelsAsBrowsersReadThem_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QString>("encoding"); // empty for none

    QTest::newRow("latin1") << "latin1"_ba << u"windows-1252"_s;
    QTest::newRow("US-ASCII") << " US-ASCII\t"_ba << u"windows-1252"_s;
    QTest::newRow("iso-8859-9 is windows-1254") << "iso-8859-9"_ba << u"windows-1254"_s;
    QTest::newRow("tis-620") << "tis-620"_ba << u"windows-874"_s;
    QTest::newRow("x-sjis") << "X-SJIS"_ba << u"Shift_JIS"_s;
    QTest::newRow("ks_c_5601-1987") << "ks_c_5601-1987"_ba << u"EUC-KR"_s;
    QTest::newRow("x-gbk") << "x-gbk"_ba << u"GBK"_s;
    QTest::newRow("big5-hkscs") << "big5-hkscs"_ba << u"Big5"_s;
    QTest::newRow("csisolatinhebrew") << "csisolatinhebrew"_ba << u"ISO-8859-8"_s;
    QTest::newRow("utf-16") << "utf-16"_ba << u"UTF-16LE"_s;
    QTest::newRow("unicode-1-1-utf-8") << "unicode-1-1-utf-8"_ba << u"UTF-8"_s;
    // What the standard reads as its replacement encoding, x-user-defined, or knows not, is no encoding here.
    QTest::newRow("iso-2022-kr") << "iso-2022-kr"_ba << QString();
    QTest::newRow("x-user-defined") << "x-user-defined"_ba << QString();
    QTest::newRow("cp949") << "cp949"_ba << QString();
    QTest::newRow("empty") << ""_ba << QString();
}

void TestEncodingLaw::labelsAsBrowsersReadThem()
{
    QFETCH(QByteArray, label);
    QFETCH(QString, encoding);
    const std::optional<Encoding> found = Encoding::forLabel(label);
    QCOMPARE(found ? found->name() : QString(), encoding);
}

// Files as people have them, in every encoding that holds their script: each is read so that an unchanged
// save writes its bytes back, line breaks aside as its own encoding has them (the law's strong form: no
// reading in another encoding changes bytes of the real one).
void TestEncodingLaw::realFilesKeepTheirBytes()
{
    QRandomGenerator random(22);
    const auto choose = [&](int n) { return int(random.bounded(n)); };
    for (int i = 0; i < 3000; ++i) {
        const EncodingOracle::RealFile file = EncodingOracle::realFile(choose);
        const DocumentFile::DecodedText decoded = DocumentFile::decodeText(file.bytes);
        const QByteArray saved = DocumentFile::encodeText(decoded.text, decoded.encoding);
        QVERIFY2(saved == file.saved,
            qPrintable(u"%1 read as %2: %3"_s.arg(
                file.encoding, decoded.encoding.name(), QString::fromLatin1(file.bytes.toHex(' ')))));
        const QString broken = EncodingOracle::checkLaw(file.bytes);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
}

// The same files with a few bytes changed, added or taken out: whatever they are read as, the law holds.
void TestEncodingLaw::mutatedFilesKeepTheLaw()
{
    QRandomGenerator random(2022);
    const auto choose = [&](int n) { return int(random.bounded(n)); };
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes = EncodingOracle::realFile(choose).bytes;
        for (int edits = 1 + choose(3); edits > 0 && !bytes.isEmpty(); --edits) {
            const qsizetype at = choose(int(bytes.size()));
            static const char special[] = {'\0', '\r', '\n', '\x1b', '~', '\x80', '\xff', '\xfe'};
            const char byte = choose(2) ? special[choose(int(sizeof special))] : char(choose(256));
            switch (choose(3)) {
            case 0:
                bytes[at] = byte;
                break;
            case 1:
                bytes.insert(at, byte);
                break;
            default:
                bytes.remove(at, 1);
            }
        }
        const QString broken = EncodingOracle::checkLaw(bytes);
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }
}

QTEST_GUILESS_MAIN(TestEncodingLaw)
#include "tst_EncodingLaw.moc"
