#pragma once

#include "Encoding.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <iterator>
#include <optional>
#include <unicode/ucnv.h>

// The round-trip law of the document file format: an unchanged Open + Save writes the file's bytes, apart
// from each lone CR or LF becoming CR LF as characters of the file's own encoding. Checked against an oracle
// that shares none of the detection: ICU's converters called directly, by ICU's own aliases, on the encoding
// found, and the line-break rule applied to that encoding's own code units. Used by tst_EncodingLaw and by
// fuzz/EncodingLawFuzz.cpp.
namespace EncodingOracle {

using DocumentFile::Encoding;

// The ICU alias of the table browsers use for each legacy charset the Encoding Standard names.
inline QByteArray icuAlias(const QByteArray& name)
{
    struct Alias
    {
        const char* name;
        const char* icu;
    };
    static constexpr Alias Aliases[] = {
        {"EUC-KR", "windows-949"},
        {"Shift_JIS", "windows-31j"},
        {"GBK", "windows-936"},
        {"Big5", "windows-950"},
        {"ISO-8859-8-I", "ISO-8859-8"},
        {"HZ-GB-2312", "HZ-GB-2312"},
    };
    const auto* found
        = std::find_if(std::begin(Aliases), std::end(Aliases), [&](const Alias& a) { return name == a.name; });
    return found == std::end(Aliases) ? name : QByteArray(found->icu);
}

inline std::optional<QString> icuDecode(const QByteArray& converterName, QByteArrayView bytes)
{
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converterName.constData(), &error);
    if (U_FAILURE(error))
        return std::nullopt;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    QString text(bytes.size() * 2 + 1, Qt::Uninitialized);
    const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
        bytes.data(), int32_t(bytes.size()), &error);
    ucnv_close(converter);
    if (U_FAILURE(error))
        return std::nullopt;
    text.truncate(length);
    return text;
}

inline std::optional<QByteArray> icuEncode(const QByteArray& converterName, const QString& text)
{
    UErrorCode error = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(converterName.constData(), &error);
    if (U_FAILURE(error))
        return std::nullopt;
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    QByteArray bytes(text.size() * 8 + 16, Qt::Uninitialized);
    const int32_t length = ucnv_fromUChars(converter, bytes.data(), int32_t(bytes.size()),
        reinterpret_cast<const UChar*>(text.constData()), int32_t(text.size()), &error);
    ucnv_close(converter);
    if (U_FAILURE(error))
        return std::nullopt;
    bytes.truncate(length);
    // ICU's HZ says that it starts in ASCII, as HZ does anyway.
    if (converterName == "HZ-GB-2312" && bytes.startsWith("~}"))
        bytes.remove(0, 2);
    return bytes;
}

// The line-break rule on code units of the given size: a lone CR or LF unit becomes CR LF.
inline QByteArray normalisedUnits(QByteArrayView body, int unit, bool littleEndian)
{
    const auto value = [&](qsizetype i) {
        quint32 v = 0;
        for (int k = 0; k < unit; ++k)
            v |= quint32(uchar(body[i + k])) << (8 * (littleEndian ? k : unit - 1 - k));
        return v;
    };
    const auto put = [&](QByteArray& out, quint32 v) {
        for (int k = 0; k < unit; ++k)
            out += char(v >> (8 * (littleEndian ? k : unit - 1 - k)));
    };
    QByteArray out;
    for (qsizetype i = 0; i + unit <= body.size(); i += unit) {
        const quint32 v = value(i);
        if (v == '\r' || v == '\n') {
            put(out, '\r');
            put(out, '\n');
            if (v == '\r' && i + 2 * unit <= body.size() && value(i + unit) == '\n')
                i += unit;
        } else {
            put(out, v);
        }
    }
    return out;
}

inline QString normalisedText(const QString& in)
{
    QString out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == u'\r' || in[i] == u'\n') {
            out += u"\r\n";
            if (in[i] == u'\r' && i + 1 < in.size() && in[i + 1] == u'\n')
                ++i;
        } else {
            out += in[i];
        }
    }
    return out;
}

struct Form
{
    QByteArray mark;
    int unit; // 1 for the byte-wise encodings
    bool littleEndian;
    QByteArray icu; // the converter that reads its text, empty where the oracle does not read it
};

inline Form formOf(const Encoding& encoding)
{
    switch (encoding.kind()) {
    case Encoding::Utf8:
        return {{}, 1, false, {}};
    case Encoding::Utf8Bom:
        return {"\xEF\xBB\xBF", 1, false, {}};
    case Encoding::Utf16LE:
        return {"\xFF\xFE", 2, true, {}};
    case Encoding::Utf16BE:
        return {"\xFE\xFF", 2, false, {}};
    case Encoding::Utf16LEWithoutMark:
        return {{}, 2, true, {}};
    case Encoding::Utf16BEWithoutMark:
        return {{}, 2, false, {}};
    case Encoding::Utf32LE:
        return {QByteArray("\xFF\xFE\0\0", 4), 4, true, "UTF-32LE"};
    case Encoding::Utf32BE:
        return {QByteArray("\0\0\xFE\xFF", 4), 4, false, "UTF-32BE"};
    case Encoding::Utf32LEWithoutMark:
        return {{}, 4, true, "UTF-32LE"};
    case Encoding::Utf32BEWithoutMark:
        return {{}, 4, false, "UTF-32BE"};
    case Encoding::Windows1252:
        return {{}, 1, false, "windows-1252"};
    case Encoding::Legacy:
        return {{}, 1, false, icuAlias(encoding.charset())};
    }
    return {};
}

// Empty when the law holds for these bytes; else what broke.
inline QString checkLaw(QByteArrayView bytes)
{
    const DocumentFile::DecodedText decoded = DocumentFile::decodeText(bytes);
    const Encoding encoding = decoded.encoding;
    const Form form = formOf(encoding);
    const QString in = QStringLiteral(" (read as %1)").arg(encoding.name());
    if (!bytes.startsWith(form.mark))
        return QStringLiteral("the mark of the encoding found does not lead the file") + in;
    QByteArrayView body = bytes.sliced(form.mark.size());
    QByteArray stray;
    if (encoding.strayFinalByte() >= 0) {
        if (form.unit != 2 || body.size() % 2 == 0 || uchar(body.back()) != encoding.strayFinalByte())
            return QStringLiteral("a stray final byte where there is none") + in;
        stray = body.last(1).toByteArray();
        body.chop(1);
    }
    if (body.size() % form.unit != 0)
        return QStringLiteral("a length that is no whole number of code units") + in;

    // What a save must write: the rule on the encoding's own units, the mark and any stray byte kept.
    const QByteArray expected = form.mark + normalisedUnits(body, form.unit, form.littleEndian) + stray;
    const QByteArray saved = DocumentFile::encodeText(decoded.text, encoding);
    if (saved != expected)
        return QStringLiteral("an unchanged save changes bytes: %1 became %2")
                   .arg(QString::fromLatin1(bytes.toByteArray().toHex(' ')), QString::fromLatin1(saved.toHex(' ')))
            + in;

    // The text is what ICU reads there, and ICU writes it back as the save does.
    if (!form.icu.isEmpty()) {
        const std::optional<QString> text = icuDecode(form.icu, body);
        if (!text)
            return QStringLiteral("the bytes are no text in the encoding found") + in;
        if (normalisedText(*text) != decoded.text)
            return QStringLiteral("the text is not what ICU reads") + in;
        if (form.unit == 1 && icuEncode(form.icu, decoded.text) != expected)
            return QStringLiteral("ICU does not write the text back as the save does") + in;
    }

    // Any UTF-32 mark whose text decodes cleanly is UTF-32 (a body of CR LF byte pairs and no lone break
    // byte aside: a byte-wise file once saved).
    for (const Encoding::Kind kind : {Encoding::Utf32LE, Encoding::Utf32BE}) {
        const Form utf32 = formOf(kind);
        const QByteArrayView rest = bytes.sliced(std::min(bytes.size(), utf32.mark.size()));
        const QByteArray lone = QByteArray(rest.toByteArray()).replace("\r\n", "");
        const bool savedByteWise = rest.contains("\r\n") && !lone.contains('\r') && !lone.contains('\n');
        if (bytes.startsWith(utf32.mark) && rest.size() % 4 == 0 && !savedByteWise && icuDecode(utf32.icu, rest)
            && encoding != kind)
            return QStringLiteral("a UTF-32 mark that decodes cleanly is not read as UTF-32") + in;
    }

    // Opened again, the saved file is the same document, but for one that ICU's UTF-16 and UTF-32 both read:
    // a UTF-16 text whose first character is NUL behind its mark, which its save may make clean UTF-32.
    const DocumentFile::DecodedText again = DocumentFile::decodeText(saved);
    const bool utf16WithNulFirst
        = encoding.withoutMark() == Encoding::Utf16LEWithoutMark && bytes.startsWith(QByteArrayView("\xFF\xFE\0\0", 4));
    if (!utf16WithNulFirst && (again.text != decoded.text || again.encoding != encoding))
        return QStringLiteral("the saved file opens as another document, in %1").arg(again.encoding.name()) + in;
    return {};
}

// A file as a person would have one: words of one script between spaces and punctuation, on lines ended by
// LF, CR or CR LF, written by ICU in an encoding that holds them (with a mark or without, a UTF-16 file
// perhaps cut short by a byte), with the bytes an unchanged save must write by that encoding's own rule.
// choose(n) gives a number below n: a seeded generator in the test, the fuzzer's bytes in the fuzz target.
struct RealFile
{
    QByteArray bytes;
    QByteArray saved;
    QString encoding; // as ICU names it, for messages
};

template <typename Choose> RealFile realFile(Choose&& choose)
{
    struct Script
    {
        QStringList words;
        QList<QByteArray> charsets; // besides the Unicode forms
    };
    static const QList<Script> scripts = {
        {{u"café"_qs, u"naïve"_qs, u"über"_qs, u"façade"_qs, u"smörgåsbord"_qs, u"crème"_qs},
            {"windows-1252", "ISO-8859-15"}},
        {{u"Привет"_qs, u"мир"_qs, u"книга"_qs, u"дом"_qs, u"Ёжик"_qs, u"счастье"_qs},
            {"windows-1251", "KOI8-R", "ISO-8859-5", "IBM866"}},
        {{u"Καλημέρα"_qs, u"κόσμε"_qs, u"λόγος"_qs, u"θάλασσα"_qs}, {"windows-1253", "ISO-8859-7"}},
        {{u"שלום"_qs, u"עולם"_qs, u"ספר"_qs}, {"windows-1255"}},
        {{u"مرحبا"_qs, u"عالم"_qs, u"كتاب"_qs}, {"windows-1256"}},
        {{u"नमस्ते"_qs, u"दुनिया"_qs, u"किताब"_qs}, {}},
        {{u"สวัสดี"_qs, u"โลก"_qs, u"หนังสือ"_qs}, {"windows-874"}},
        {{u"നമസ്കാരം"_qs, u"ലോകം"_qs, u"പുസ്തകം"_qs}, {}},
        {{u"日本語"_qs, u"ページ"_qs, u"東京"_qs, u"ひらがな"_qs, u"①"_qs}, {"Shift_JIS", "EUC-JP", "ISO-2022-JP"}},
        {{u"안녕하세요"_qs, u"세계"_qs, u"한국어"_qs, u"똠방각하"_qs}, {"EUC-KR", "ISO-2022-KR"}},
        {{u"中文"_qs, u"简体字"_qs, u"北京"_qs, u"汉语"_qs}, {"GBK", "gb18030", "HZ-GB-2312"}},
        {{u"中文"_qs, u"繁體字"_qs, u"臺灣"_qs}, {"Big5"}},
        {{u"😀"_qs, u"🎉"_qs, u"smile"_qs}, {}},
    };
    static const QStringList ascii = {u"<p>"_qs, u"</p>"_qs, u"the"_qs, u"html"_qs, u"a"_qs};
    static const QStringList between = {u" "_qs, u" "_qs, u", "_qs, u". "_qs, u"\n"_qs, u"\r"_qs, u"\r\n"_qs};
    const Script& script = scripts.at(choose(int(scripts.size())));
    QString text;
    for (int words = 3 + choose(40); words > 0; --words) {
        text
            += choose(4) == 0 ? ascii.at(choose(int(ascii.size()))) : script.words.at(choose(int(script.words.size())));
        text += between.at(choose(int(between.size())));
    }
    text += u"\n"_qs;

    static const QList<Form> unicode
        = {formOf(Encoding::Utf8), formOf(Encoding::Utf8Bom), formOf(Encoding::Utf16LE), formOf(Encoding::Utf16BE),
            formOf(Encoding::Utf16LEWithoutMark), formOf(Encoding::Utf16BEWithoutMark), formOf(Encoding::Utf32LE),
            formOf(Encoding::Utf32BE), formOf(Encoding::Utf32LEWithoutMark), formOf(Encoding::Utf32BEWithoutMark)};
    const int pick = choose(int(unicode.size() + script.charsets.size()));
    RealFile file;
    if (pick >= unicode.size()) {
        const QByteArray charset = script.charsets.at(pick - unicode.size());
        if (std::optional<QByteArray> bytes = icuEncode(icuAlias(charset), text)) {
            file.bytes = *bytes;
            file.saved = normalisedUnits(file.bytes, 1, false);
            file.encoding = QString::fromLatin1(charset);
            return file;
        }
    }
    const Form form = unicode.at(pick % unicode.size());
    const QByteArray name = form.unit == 1
        ? QByteArray("UTF-8")
        : (form.unit == 2 ? "UTF-16" : "UTF-32") + QByteArray(form.littleEndian ? "LE" : "BE");
    const QByteArray body = icuEncode(name, text).value_or(QByteArray());
    const QByteArray stray = form.unit == 2 && choose(8) == 0 ? QByteArray(1, char(choose(256))) : QByteArray();
    file.bytes = form.mark + body + stray;
    file.saved = form.mark + normalisedUnits(body, form.unit, form.littleEndian) + stray;
    file.encoding = QString::fromLatin1(name) + (form.mark.isEmpty() ? u""_qs : u" with its mark"_qs)
        + (stray.isEmpty() ? u""_qs : u" and a stray byte"_qs);
    return file;
}

} // namespace EncodingOracle
