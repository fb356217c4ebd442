#include "Encoding.h"

#include "CharsetDetector.h"
#include "EncodingLabels.h"
#include "IcuConverter.h"
#include "TextBuffer.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtConcurrentMap>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <deque>
#include <numeric>
#include <optional>
#include <vector>

namespace DocumentFile {

namespace {

using Flag = QStringConverter::Flag;

// Windows-1252 at 0x80-0x9F. The five bytes it leaves undefined stand for the C1 control of the same
// value, so every byte has its own character and comes back unchanged.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};

char16_t windows1252Char(uchar byte)
{
    return byte >= 0x80 && byte <= 0x9F ? Windows1252High[byte - 0x80] : char16_t(byte);
}

// The byte for a character, or -1 when Windows-1252 cannot hold it.
int windows1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    const auto* found = std::find(std::begin(Windows1252High), std::end(Windows1252High), c);
    return found == std::end(Windows1252High) ? -1 : int(0x80 + (found - std::begin(Windows1252High)));
}

char16_t* writableUtf16(QString& text)
{
    return reinterpret_cast<char16_t*>(text.data());
}

const uchar* bytesOf(QByteArrayView bytes)
{
    return reinterpret_cast<const uchar*>(bytes.data());
}

// The Unicode encoding forms: how each is written and named.
struct UnicodeForm
{
    Encoding::Kind kind;
    const char* name;
    QStringConverter::Encoding converter;
    int unit; // bytes per code unit
    bool littleEndian;
    QByteArrayView mark; // written before the text
};

const UnicodeForm UnicodeForms[] = {
    {Encoding::Utf8, "UTF-8", QStringConverter::Utf8, 1, false, {}},
    {Encoding::Utf8Bom, "UTF-8 with BOM", QStringConverter::Utf8, 1, false, QByteArrayView("\xEF\xBB\xBF", 3)},
    {Encoding::Utf16LE, "UTF-16LE with BOM", QStringConverter::Utf16LE, 2, true, QByteArrayView("\xFF\xFE", 2)},
    {Encoding::Utf16BE, "UTF-16BE with BOM", QStringConverter::Utf16BE, 2, false, QByteArrayView("\xFE\xFF", 2)},
    {Encoding::Utf16LEWithoutMark, "UTF-16LE", QStringConverter::Utf16LE, 2, true, {}},
    {Encoding::Utf16BEWithoutMark, "UTF-16BE", QStringConverter::Utf16BE, 2, false, {}},
    {Encoding::Utf32LE, "UTF-32LE with BOM", QStringConverter::Utf32LE, 4, true, QByteArrayView("\xFF\xFE\0\0", 4)},
    {Encoding::Utf32BE, "UTF-32BE with BOM", QStringConverter::Utf32BE, 4, false, QByteArrayView("\0\0\xFE\xFF", 4)},
    {Encoding::Utf32LEWithoutMark, "UTF-32LE", QStringConverter::Utf32LE, 4, true, {}},
    {Encoding::Utf32BEWithoutMark, "UTF-32BE", QStringConverter::Utf32BE, 4, false, {}},
};

const UnicodeForm* unicodeForm(Encoding::Kind kind)
{
    const auto* found = std::find_if(
        std::begin(UnicodeForms), std::end(UnicodeForms), [&](const UnicodeForm& form) { return form.kind == kind; });
    return found == std::end(UnicodeForms) ? nullptr : found;
}

const UnicodeForm& form(Encoding::Kind kind)
{
    return *unicodeForm(kind);
}

// The legacy charsets: the Encoding Standard's, and the two that are known by their escape sequences alone
// (ISO-2022-KR, HZ; the standard reads them as its replacement encoding, so no label leads to them). Each is
// read and written by the ICU converter whose table is the one browsers use for it: EUC-KR is Windows-949,
// Shift_JIS Windows-31J, GBK Windows-936, windows-874 the one TIS-620 and ISO-8859-11 also mean.
struct Charset
{
    const char* script; // for the menu
    const char* name; // the Encoding Standard's
    const char* converter; // ICU's
};

constexpr Charset Charsets[] = {
    {"Western", "windows-1252", nullptr}, // Encoding::Windows1252, decoded here
    {"Western", "ISO-8859-15", "ISO-8859-15"},
    {"Western", "macintosh", "macos-0_2-10.2"},
    {"Central European", "windows-1250", "windows-1250"},
    {"Central European", "ISO-8859-2", "ISO-8859-2"},
    {"South European", "ISO-8859-3", "ISO-8859-3"},
    {"South-Eastern European", "ISO-8859-16", "iso-8859_16-2001"},
    {"Baltic", "windows-1257", "windows-1257"},
    {"Baltic", "ISO-8859-4", "ISO-8859-4"},
    {"Baltic", "ISO-8859-13", "ISO-8859-13"},
    {"Nordic", "ISO-8859-10", "ISO-8859-10"},
    {"Celtic", "ISO-8859-14", "ISO-8859-14"},
    {"Cyrillic", "windows-1251", "windows-1251"},
    {"Cyrillic", "ISO-8859-5", "ISO-8859-5"},
    {"Cyrillic", "KOI8-R", "KOI8-R"},
    {"Cyrillic", "KOI8-U", "KOI8-U"},
    {"Cyrillic", "IBM866", "ibm-866_P100-1995"},
    {"Cyrillic", "x-mac-cyrillic", "macos-7_3-10.2"},
    {"Greek", "windows-1253", "windows-1253"},
    {"Greek", "ISO-8859-7", "ISO-8859-7"},
    {"Turkish", "windows-1254", "windows-1254"},
    {"Hebrew", "windows-1255", "windows-1255"},
    {"Hebrew", "ISO-8859-8", "ISO-8859-8"},
    {"Hebrew", "ISO-8859-8-I", "ISO-8859-8"},
    {"Arabic", "windows-1256", "windows-1256"},
    {"Arabic", "ISO-8859-6", "ISO-8859-6"},
    {"Thai", "windows-874", "windows-874-2000"},
    {"Vietnamese", "windows-1258", "windows-1258"},
    {"Japanese", "Shift_JIS", "ibm-943_P15A-2003"},
    {"Japanese", "EUC-JP", "EUC-JP"},
    {"Japanese", "ISO-2022-JP", "ISO-2022-JP"},
    {"Korean", "EUC-KR", "windows-949-2000"},
    {"Korean", "ISO-2022-KR", "ISO-2022-KR"},
    {"Chinese Simplified", "GBK", "windows-936-2000"},
    {"Chinese Simplified", "gb18030", "gb18030"},
    {"Chinese Simplified", "HZ-GB-2312", "HZ"},
    {"Chinese Traditional", "Big5", "windows-950-2000"},
};

const Charset* charsetNamed(QByteArrayView name)
{
    const auto* found = std::find_if(std::begin(Charsets), std::end(Charsets),
        [&](const Charset& c) { return name.compare(QByteArrayView(c.name), Qt::CaseInsensitive) == 0; });
    return found == std::end(Charsets) ? nullptr : found;
}

// The ICU converter of a legacy charset; empty for one not in the table.
const char* converterOf(const Encoding& encoding)
{
    const Charset* charset = charsetNamed(encoding.charset());
    return charset && charset->converter ? charset->converter : "";
}

// Qt's strict decoder: anything it cannot take as the form's own (overlong UTF-8, surrogates written in
// UTF-8, code points above U+10FFFF, a sequence cut short) makes it fail. A mark at the start is kept as
// U+FEFF, not dropped.
std::optional<QString> strictDecode(QStringConverter::Encoding converter, QByteArrayView bytes)
{
    QStringDecoder decoder(converter, Flag::Stateless | Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString decodeWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = writableUtf16(text);
    for (const char byte : bytes)
        *out++ = windows1252Char(uchar(byte));
    return text;
}

QByteArray reference(char32_t code)
{
    return "&#" + QByteArray::number(uint(code)) + ';';
}

QByteArray encodeWindows1252(QStringView text)
{
    // One byte per character; only a reference makes the text longer, and then the buffer at least
    // doubles. The buffer always has room for one byte per character still to come.
    const qsizetype size = text.size();
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype used = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (const int byte = windows1252Byte(c); byte >= 0) {
            bytes.data()[used++] = char(byte);
            continue;
        }
        char32_t code = c;
        if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text.at(++i).unicode());
        const QByteArray ref = reference(code);
        const qsizetype needed = used + ref.size() + (size - i - 1);
        if (needed > bytes.size())
            bytes.resize(std::max(needed, 2 * bytes.size()));
        std::memcpy(bytes.data() + used, ref.constData(), size_t(ref.size()));
        used += ref.size();
    }
    bytes.truncate(used);
    return bytes;
}

// UTF-16 code units are taken as they are, unpaired surrogates included, so every even-length body comes
// back byte for byte.
QString decodeUtf16Units(QByteArrayView bytes, bool littleEndian)
{
    const uchar* p = bytesOf(bytes);
    QString text(bytes.size() / 2, Qt::Uninitialized);
    char16_t* out = writableUtf16(text);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        *out++ = littleEndian ? char16_t(p[i] | p[i + 1] << 8) : char16_t(p[i] << 8 | p[i + 1]);
    return text;
}

QByteArray encodeUtf16Units(QStringView text, bool littleEndian, QByteArrayView mark)
{
    QByteArray bytes(mark.size() + 2 * text.size(), Qt::Uninitialized);
    if (!mark.isEmpty())
        std::memcpy(bytes.data(), mark.data(), size_t(mark.size()));
    auto* out = reinterpret_cast<uchar*>(bytes.data()) + mark.size();
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        *out++ = littleEndian ? uchar(unit) : uchar(unit >> 8);
        *out++ = littleEndian ? uchar(unit >> 8) : uchar(unit);
    }
    return bytes;
}

} // namespace

QByteArray encodeUtf8KeepingStrayBytes(QStringView text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isStrayByteChar(c.unicode()); }))
        return text.toUtf8();
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (isStrayByteChar(c)) {
            bytes += text.sliced(run, i - run).toUtf8();
            bytes += char(c - StrayByteBase);
            run = i + 1;
        }
    }
    bytes += text.sliced(run).toUtf8();
    return bytes;
}

namespace {

QByteArray encodeUnicode(QStringView text, const UnicodeForm& form)
{
    switch (form.unit) {
    case 1:
        // The mark goes in front of the bytes as they are: a text of a hundred megabytes is not copied again.
        return form.mark.isEmpty() ? encodeUtf8KeepingStrayBytes(text)
                                   : encodeUtf8KeepingStrayBytes(text).prepend(form.mark);
    case 2:
        return encodeUtf16Units(text, form.littleEndian, form.mark);
    default:
        return form.mark.toByteArray() + QStringEncoder(form.converter, Flag::Stateless).encode(text);
    }
}

// A legacy charset through ICU; whatever it cannot hold, or would not give back as it was, becomes a
// reference.
bool encodesExactly(const char* converter, QStringView text, QByteArray& bytes)
{
    std::optional<QByteArray> encoded = IcuConverter::encode(converter, text);
    if (!encoded)
        return false;
    bytes = std::move(*encoded);
    const std::optional<QString> back = IcuConverter::decode(converter, bytes);
    return back && *back == text;
}

void encodeCharsetPiece(const char* converter, QStringView text, QByteArray& out)
{
    QByteArray bytes;
    if (text.isEmpty() || encodesExactly(converter, text, bytes)) {
        out += bytes;
        return;
    }
    const bool pair = text.size() == 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate();
    if (text.size() == 1 || pair) {
        out += reference(pair ? QChar::surrogateToUcs4(text.at(0), text.at(1)) : char32_t(text.at(0).unicode()));
        return;
    }
    // Halves until the characters it cannot hold are found, each half written on its own.
    qsizetype half = text.size() / 2;
    if (text.at(half).isLowSurrogate() && text.at(half - 1).isHighSurrogate())
        ++half;
    encodeCharsetPiece(converter, text.first(half), out);
    encodeCharsetPiece(converter, text.sliced(half), out);
}

QByteArray encodeCharset(const QString& text, const char* converter)
{
    QByteArray out;
    encodeCharsetPiece(converter, text, out);
    return out;
}

bool hasLoneBreak(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        else if (bytes[i] == '\r' || bytes[i] == '\n')
            return true;
    }
    return false;
}

// Byte-level line breaks, as a file in an encoding that keeps ASCII as it is has them once saved; only the
// first limit bytes of the result.
QByteArray normalisedBytes(QByteArrayView bytes, qsizetype limit = -1)
{
    if (limit < 0 && !hasLoneBreak(bytes))
        return bytes.toByteArray();
    QByteArray out;
    out.reserve(limit >= 0 ? limit + 1 : bytes.size() + bytes.size() / 8);
    for (qsizetype i = 0; i < bytes.size() && (limit < 0 || out.size() < limit); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    if (limit >= 0)
        out.truncate(limit);
    return out;
}

// What a text file without a mark holds: no NUL or other C0 controls but tab, line and page breaks, no
// unpaired surrogates, and none of the unassigned planes 4 to 13 (where UTF-16 line breaks land when read
// as UTF-32). A reversed mark, U+FFFE, is a character like any other here: at the start it would be a mark.
bool isPlainText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 && (c < u'\t' || c > u'\r'))
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            const char32_t code = QChar::surrogateToUcs4(c, text.at(++i).unicode());
            if (code >= 0x40000 && code < 0xE0000)
                return false;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

// A file that can be UTF-16 or UTF-32 has a line break byte of its own (CR is 0D 00 or 00 0D: a lone CR
// byte) or no CR LF byte pair at all. A file of another encoding that was saved with its line breaks
// normalised has pairs and no lone break bytes, so it is never taken for one once saved.
bool mayBeWide(QByteArrayView bytes)
{
    bool pair = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            pair = true;
            ++i;
        } else if (bytes[i] == '\r' || bytes[i] == '\n') {
            return true;
        }
    }
    return !pair;
}

// The zero bytes of UTF-16 or UTF-32 text. UTF-32 text has zero high bytes anyway: its strict decoding
// decides. In UTF-16, units whose high byte is zero (ASCII, Latin-1) outnumber those whose low byte is zero at
// least two to one; or the spaces and line breaks between words of another script are units of this byte
// order (20 00 in UTF-16LE), not of the other, and at least as many as the units with a zero low byte (emoji
// and CJK have some). Bytes that are also valid UTF-8 need more, since UTF-8 text may hold a NUL: every
// character is ASCII padded with zero bytes (h 00 i 00), or those spaces and line breaks are there (Cyrillic
// 1F 04 20 00, Malayalam 15 0D 0A 00).
bool hasZeroPattern(QByteArrayView bytes, const UnicodeForm& form, bool validUtf8)
{
    const uchar* p = bytesOf(bytes);
    const auto isSpace = [](quint32 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    if (form.unit == 4) {
        qsizetype lowZero = 0;
        qsizetype spaces = 0;
        bool allAscii = true;
        for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
            const quint32 value
                = form.littleEndian ? qFromLittleEndian<quint32>(p + i) : qFromBigEndian<quint32>(p + i);
            // No code point, so no need to decode the rest.
            if (value > 0x10FFFF || (value >= 0xD800 && value < 0xE000))
                return false;
            allAscii = allAscii && value != 0 && value < 0x80;
            lowZero += (value & 0xFF) == 0 && value != 0;
            spaces += isSpace(value);
        }
        return !validUtf8 || allAscii || (spaces > 0 && lowZero == 0);
    }
    // First the zero bytes alone, eight bytes at a time: they decide for most files, and this runs over every
    // byte of a large one.
    qsizetype highZero = 0;
    qsizetype lowZero = 0;
    const int lowAt = form.littleEndian ? 0 : 1;
    const qsizetype units = bytes.size() / 2;
    qsizetype i = 0;
    for (; i + 4 <= units; i += 4) {
        const quint64 word = qFromLittleEndian<quint64>(p + 2 * i);
        // Bit 7 of each byte is set where that byte is not zero.
        const quint64 nonZero
            = (((word & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | word) & 0x8080808080808080ULL;
        const quint64 even = nonZero & 0x0080008000800080ULL;
        const quint64 odd = (nonZero >> 8) & 0x0080008000800080ULL;
        const quint64 low = lowAt == 0 ? even : odd;
        const quint64 high = lowAt == 0 ? odd : even;
        highZero += qPopulationCount(low & ~high);
        lowZero += qPopulationCount(high & ~low);
    }
    for (; i < units; ++i) {
        const uchar low = p[2 * i + lowAt];
        const uchar high = p[2 * i + 1 - lowAt];
        highZero += high == 0 && low != 0;
        lowZero += low == 0 && high != 0;
    }
    if (!validUtf8 && highZero > 0 && highZero >= 2 * lowZero)
        return true;
    // Then the spaces and line breaks of either byte order.
    qsizetype spaces = 0;
    qsizetype swappedSpaces = 0;
    qsizetype ascii = 0;
    for (i = 0; i < units; ++i) {
        const uchar low = p[2 * i + lowAt];
        const uchar high = p[2 * i + 1 - lowAt];
        spaces += high == 0 && isSpace(low);
        swappedSpaces += low == 0 && isSpace(high);
        ascii += high == 0 && low != 0 && low < 0x80;
    }
    const bool spacesOfThisOrder = spaces > 0 && spaces >= lowZero && spaces > swappedSpaces;
    return validUtf8 ? ascii == units || spacesOfThisOrder : spacesOfThisOrder;
}

// One step of the detection: the text when the bytes are in that encoding, nothing otherwise.
struct Candidate
{
    QString text;
    Encoding encoding;
    EncodingReason reason;
};

// Most files that are not UTF-8 show it early; a look at their start spares decoding them to the end.
bool startIsUtf8(QByteArrayView bytes)
{
    constexpr qsizetype Look = 64 * 1024;
    QByteArrayView start = bytes.first(std::min(bytes.size(), Look));
    // Not into the middle of a character.
    for (int i = 0; i < 3 && start.size() < bytes.size() && (uchar(bytes[start.size()]) & 0xC0) == 0x80; ++i)
        start.chop(1);
    return start.isValidUtf8();
}

class Input
{
public:
    explicit Input(QByteArrayView bytes)
        : bytes(bytes)
    {
    }

    bool hasUtf8Mark() const { return bytes.startsWith(form(Encoding::Utf8Bom).mark); }
    QByteArrayView utf8Body() const { return hasUtf8Mark() ? bytes.sliced(3) : bytes; }

    // The strict UTF-8 decoding of the bytes after any mark, decoded once.
    std::optional<QString>& utf8Text()
    {
        if (!m_utf8Decoded) {
            if (startIsUtf8(utf8Body()))
                m_utf8 = strictDecode(QStringConverter::Utf8, utf8Body());
            m_utf8Decoded = true;
        }
        return m_utf8;
    }

    const QByteArrayView bytes;
    // Whether the file names a charset the Encoding Standard knows, usable or not: the detector is for
    // files that declare nothing.
    bool declares = false;

private:
    std::optional<QString> m_utf8;
    bool m_utf8Decoded = false;
};

// Any UTF-32 mark whose text decodes cleanly and gives the same bytes back is UTF-32, whatever characters it
// holds. Not a body with CR LF byte pairs and no lone line break byte, though: that is how a file of a
// byte-wise encoding that a save gave CR LF breaks looks, and it was not UTF-32 when it was opened.
std::optional<Candidate> utf32WithMark(Input& in)
{
    for (const Encoding::Kind kind : {Encoding::Utf32LE, Encoding::Utf32BE}) {
        const UnicodeForm& f = form(kind);
        if (!in.bytes.startsWith(f.mark) || in.bytes.size() % 4 != 0 || !mayBeWide(in.bytes.sliced(4)))
            continue;
        std::optional<QString> text = strictDecode(f.converter, in.bytes.sliced(4));
        if (text && encodeUnicode(*text, f) == in.bytes)
            return Candidate {std::move(*text), kind, EncodingReason::Mark};
    }
    return std::nullopt;
}

// The units of a UTF-16 body as they are; a final byte of an odd length is kept apart, to follow the text.
Candidate utf16Units(QByteArrayView body, Encoding::Kind kind, EncodingReason reason)
{
    const UnicodeForm& f = form(kind);
    Encoding encoding = kind;
    if (body.size() % 2 != 0)
        encoding = encoding.withStrayFinalByte(uchar(body.back()));
    return {decodeUtf16Units(body.first(body.size() & ~qsizetype(1)), f.littleEndian), encoding, reason};
}

// A file led by a UTF-16 mark (and no UTF-32 one) is UTF-16: its units, unpaired surrogates and all, come back
// as they were.
std::optional<Candidate> utf16WithMark(Input& in)
{
    for (const Encoding::Kind kind : {Encoding::Utf16LE, Encoding::Utf16BE}) {
        if (in.bytes.startsWith(form(kind).mark))
            return utf16Units(in.bytes.sliced(2), kind, EncodingReason::Mark);
    }
    return std::nullopt;
}

std::optional<Candidate> wideWithoutMark(Input& in)
{
    const QByteArrayView bytes = in.bytes;
    if (bytes.size() < 2 || !std::memchr(bytes.data(), 0, size_t(bytes.size())) || !mayBeWide(bytes))
        return std::nullopt;
    const bool validUtf8 = in.utf8Text().has_value();
    for (const Encoding::Kind kind : {Encoding::Utf32LEWithoutMark, Encoding::Utf32BEWithoutMark,
             Encoding::Utf16LEWithoutMark, Encoding::Utf16BEWithoutMark}) {
        const UnicodeForm& f = form(kind);
        // A UTF-16 file cut short by a byte keeps it; UTF-32 has no such leeway.
        const QByteArrayView units = f.unit == 2 ? bytes.first(bytes.size() & ~qsizetype(1)) : bytes;
        if (units.size() % f.unit != 0 || !hasZeroPattern(units, f, validUtf8))
            continue;
        std::optional<QString> text = strictDecode(f.converter, units);
        if (!text || !isPlainText(*text) || encodeUnicode(*text, f) != units)
            continue;
        if (units.size() < bytes.size())
            return utf16Units(bytes, kind, EncodingReason::ZeroBytes);
        return Candidate {std::move(*text), kind, EncodingReason::ZeroBytes};
    }
    return std::nullopt;
}

std::optional<Candidate> utf8(Input& in)
{
    if (!in.utf8Text())
        return std::nullopt;
    if (in.hasUtf8Mark())
        return Candidate {std::move(*in.utf8Text()), Encoding::Utf8Bom, EncodingReason::Mark};
    return Candidate {std::move(*in.utf8Text()), Encoding::Utf8, EncodingReason::Utf8};
}

// The well-formed UTF-8 sequences by their first byte (Unicode table 3-7): length and the range of the
// second byte; any further bytes are 80-BF.
struct Utf8Lead
{
    uchar first, last;
    int length;
    uchar low, high;
};

constexpr Utf8Lead Utf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the well-formed sequence at p, 0 when the byte there is a stray one.
int utf8SequenceLength(const uchar* p, const uchar* end)
{
    const auto* lead = std::find_if(
        std::begin(Utf8Leads), std::end(Utf8Leads), [&](const Utf8Lead& l) { return *p >= l.first && *p <= l.last; });
    if (lead == std::end(Utf8Leads) || end - p < lead->length || p[1] < lead->low || p[1] > lead->high)
        return 0;
    for (int i = 2; i < lead->length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    }
    return lead->length;
}

// At most one stray byte in every StrayBytesIn non-ASCII bytes: a UTF-8 file with a few bytes of another
// encoding in it. A Windows-1252 file, whose high bytes are mostly no UTF-8 sequences, stays Windows-1252.
constexpr qsizetype StrayBytesIn = 20;

// Well-formed UTF-8 between stray bytes; a U+FEFF at its start is a character like any other.
QString utf8Run(const uchar* begin, const uchar* end)
{
    return strictDecode(QStringConverter::Utf8, QByteArrayView(begin, end - begin)).value_or(QString());
}

} // namespace

QString decodeUtf8KeepingStrayBytes(QByteArrayView body)
{
    const uchar* const begin = bytesOf(body);
    const uchar* const end = begin + body.size();
    QString text;
    text.reserve(body.size());
    const uchar* run = begin;
    for (const uchar* p = begin; p < end;) {
        const int length = *p < 0x80 ? 1 : utf8SequenceLength(p, end);
        if (length > 0) {
            p += length;
            continue;
        }
        text += utf8Run(run, p);
        text += QChar(StrayByteBase + *p);
        run = ++p;
    }
    text += utf8Run(run, end);
    return text;
}

namespace {

std::optional<Candidate> utf8WithStrayBytes(Input& in)
{
    if (in.utf8Text())
        return std::nullopt;
    const QByteArrayView body = in.utf8Body();
    const uchar* const begin = bytesOf(body);
    const uchar* const end = begin + body.size();
    qsizetype nonAscii = 0;
    qsizetype stray = 0;
    for (const uchar* p = begin; p < end;) {
        // Plain ASCII dominates web pages: eight bytes at a time.
        if (quint64 word; end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const int length = utf8SequenceLength(p, end);
        stray += length == 0;
        nonAscii += std::max(length, 1);
        p += std::max(length, 1);
    }
    if (stray == 0 || stray * StrayBytesIn > nonAscii)
        return std::nullopt;
    if (in.hasUtf8Mark())
        return Candidate {decodeUtf8KeepingStrayBytes(body), Encoding::Utf8Bom, EncodingReason::Mark};
    return Candidate {decodeUtf8KeepingStrayBytes(body), Encoding::Utf8, EncodingReason::Utf8};
}

// A declaration is looked for in the first bytes of a file, counted with its line breaks normalised, so that
// the same declaration is found once it is saved.
constexpr qsizetype PrescanBytes = 1024;

bool isSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool startsWithAt(const QByteArray& head, qsizetype pos, const char* what)
{
    return head.mid(pos, qsizetype(std::strlen(what))).toLower() == what;
}

// The encoding named in an XML declaration, <?xml version="1.0" encoding="EUC-JP"?>.
QByteArray xmlDeclaredEncoding(const QByteArray& head)
{
    if (!head.startsWith("<?xml") || head.size() < 6 || !isSpace(head[5]))
        return {};
    const qsizetype close = head.indexOf("?>");
    const QByteArray declaration = head.left(close < 0 ? 0 : close);
    qsizetype pos = declaration.indexOf("encoding");
    if (pos < 0)
        return {};
    pos += 8;
    while (pos < declaration.size() && isSpace(declaration[pos]))
        ++pos;
    if (pos >= declaration.size() || declaration[pos] != '=')
        return {};
    ++pos;
    while (pos < declaration.size() && isSpace(declaration[pos]))
        ++pos;
    if (pos >= declaration.size() || (declaration[pos] != '"' && declaration[pos] != '\''))
        return {};
    const qsizetype end = declaration.indexOf(declaration[pos], pos + 1);
    return end < 0 ? QByteArray() : declaration.mid(pos + 1, end - pos - 1);
}

// The charset in a Content-Type value, "text/html; charset=Shift_JIS", the way browsers extract it.
QByteArray charsetInContent(const QByteArray& content)
{
    qsizetype pos = 0;
    for (;;) {
        pos = content.toLower().indexOf("charset", pos);
        if (pos < 0)
            return {};
        pos += 7;
        while (pos < content.size() && isSpace(content[pos]))
            ++pos;
        if (pos >= content.size() || content[pos] != '=')
            continue;
        ++pos;
        while (pos < content.size() && isSpace(content[pos]))
            ++pos;
        if (pos >= content.size())
            return {};
        if (content[pos] == '"' || content[pos] == '\'') {
            const qsizetype end = content.indexOf(content[pos], pos + 1);
            return end < 0 ? QByteArray() : content.mid(pos + 1, end - pos - 1);
        }
        qsizetype end = pos;
        while (end < content.size() && !isSpace(content[end]) && content[end] != ';')
            ++end;
        return content.mid(pos, end - pos);
    }
}

// A browser's prescan of the first bytes of a page for <meta charset> and <meta http-equiv="Content-Type">,
// skipping comments and the attributes of other tags.
class Prescan
{
public:
    explicit Prescan(const QByteArray& head)
        : m_head(head)
    {
    }

    QByteArray charset()
    {
        for (; m_pos < m_head.size(); ++m_pos) {
            if (startsWithAt(m_head, m_pos, "<!--")) {
                const qsizetype end = m_head.indexOf("-->", m_pos + 2);
                if (end < 0)
                    return {};
                m_pos = end + 2;
            } else if (startsWithAt(m_head, m_pos, "<meta") && m_pos + 5 < m_head.size()
                && (isSpace(m_head[m_pos + 5]) || m_head[m_pos + 5] == '/')) {
                m_pos += 5;
                if (QByteArray found = meta(); !found.isEmpty())
                    return found;
            } else if (m_head[m_pos] == '<' && m_pos + 1 < m_head.size()
                && (isLetter(m_head[m_pos + 1])
                    || (m_head[m_pos + 1] == '/' && m_pos + 2 < m_head.size() && isLetter(m_head[m_pos + 2])))) {
                while (m_pos < m_head.size() && !isSpace(m_head[m_pos]) && m_head[m_pos] != '>')
                    ++m_pos;
                while (attribute()) { }
            } else if (startsWithAt(m_head, m_pos, "<!") || startsWithAt(m_head, m_pos, "</")
                || startsWithAt(m_head, m_pos, "<?")) {
                const qsizetype end = m_head.indexOf('>', m_pos + 2);
                if (end < 0)
                    return {};
                m_pos = end;
            }
        }
        return {};
    }

private:
    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    char at() const { return m_pos < m_head.size() ? m_head[m_pos] : '\0'; }
    bool atEnd() const { return m_pos >= m_head.size(); }

    // The attributes of a meta tag; its charset, or nothing when it declares none.
    QByteArray meta()
    {
        QList<QByteArray> seen;
        bool gotPragma = false;
        std::optional<bool> needPragma;
        QByteArray charset;
        while (attribute()) {
            if (seen.contains(m_name))
                continue;
            seen.append(m_name);
            if (m_name == "http-equiv" && m_value == "content-type") {
                gotPragma = true;
            } else if (m_name == "content" && charset.isEmpty()) {
                charset = charsetInContent(m_value);
                if (!charset.isEmpty())
                    needPragma = true;
            } else if (m_name == "charset") {
                charset = m_value;
                needPragma = false;
            }
        }
        if (!needPragma || (*needPragma && !gotPragma))
            return {};
        return charset.trimmed();
    }

    // One attribute at m_pos into m_name and m_value (both lower-cased); false at the tag's end.
    bool attribute()
    {
        m_name.clear();
        m_value.clear();
        while (!atEnd() && (isSpace(at()) || at() == '/'))
            ++m_pos;
        if (atEnd() || at() == '>')
            return false;
        for (;; ++m_pos) {
            if (atEnd())
                return false;
            if (at() == '=' && !m_name.isEmpty()) {
                ++m_pos;
                return value();
            }
            if (isSpace(at()))
                break;
            if (at() == '/' || at() == '>')
                return true;
            m_name += lower(at());
        }
        while (!atEnd() && isSpace(at()))
            ++m_pos;
        if (atEnd())
            return false;
        if (at() != '=')
            return true;
        ++m_pos;
        return value();
    }

    bool value()
    {
        while (!atEnd() && isSpace(at()))
            ++m_pos;
        if (atEnd())
            return false;
        if (at() == '"' || at() == '\'') {
            const char quote = at();
            for (++m_pos; !atEnd(); ++m_pos) {
                if (at() == quote) {
                    ++m_pos;
                    return true;
                }
                m_value += lower(at());
            }
            return false;
        }
        for (; !atEnd(); ++m_pos) {
            if (isSpace(at()) || at() == '>')
                return true;
            m_value += lower(at());
        }
        return false;
    }

    const QByteArray& m_head;
    qsizetype m_pos = 0;
    QByteArray m_name;
    QByteArray m_value;
};

// The text of bytes in a legacy charset, when it gives exactly these bytes back once saved. Line breaks are
// the bytes CR and LF in every one, so the text with its line breaks normalised must encode to the bytes with
// theirs normalised.
std::optional<QString> charsetText(QByteArrayView bytes, const Encoding& encoding)
{
    const char* const converter = converterOf(encoding);
    std::optional<QString> text = IcuConverter::decode(converter, bytes);
    if (!text)
        return std::nullopt;
    *text = normaliseLineBreaks(*text);
    const std::optional<QByteArray> back = IcuConverter::encode(converter, *text);
    if (!back || *back != (hasLoneBreak(bytes) ? QByteArrayView(normalisedBytes(bytes)) : bytes))
        return std::nullopt;
    return text;
}

// A charset named in the file, as browsers read its label, for bytes that are not UTF-8; taken when it gives
// exactly these bytes back.
std::optional<Candidate> declaredCharset(Input& in)
{
    if (in.utf8Text())
        return std::nullopt;
    const QByteArray head = normalisedBytes(in.bytes, PrescanBytes);
    QByteArray label = xmlDeclaredEncoding(head).trimmed();
    if (label.isEmpty())
        label = Prescan(head).charset();
    in.declares = !encodingForLabel(label).isEmpty();
    const std::optional<Encoding> declared = Encoding::forLabel(label);
    if (declared == Encoding::Windows1252)
        return Candidate {decodeWindows1252(in.bytes), Encoding::Windows1252, EncodingReason::Declaration};
    if (!declared || declared->kind() != Encoding::Legacy)
        return std::nullopt;
    // A page can only declare a charset that writes ASCII as ASCII.
    const QString ascii = QStringLiteral("<meta charset=\"\"> \r\n");
    if (QByteArray encoded; !encodesExactly(converterOf(*declared), ascii, encoded) || encoded != ascii.toLatin1())
        return std::nullopt;
    if (std::optional<QString> text = charsetText(in.bytes, *declared))
        return Candidate {std::move(*text), *declared, EncodingReason::Declaration};
    return std::nullopt;
}

bool isSevenBit(QByteArrayView bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    return std::none_of(p, end, [](char c) { return uchar(c) >= 0x80; });
}

// ISO-2022-JP, ISO-2022-KR and HZ write every character in seven bits, and so pass for ASCII (and UTF-8):
// they are known by the sequences that switch to their double-byte sets, and taken when what they read gives
// the bytes back and holds characters beyond ASCII.
struct EscapedCharset
{
    const char* name;
    QByteArrayView switches[3];
};

const EscapedCharset EscapedCharsets[] = {
    {"ISO-2022-JP", {"\x1b$B", "\x1b$@", "\x1b(J"}},
    {"ISO-2022-KR", {"\x1b$)C", {}, {}}},
    {"HZ-GB-2312", {"~{", {}, {}}},
};

std::optional<Candidate> escapedCharset(Input& in)
{
    const QByteArrayView bytes = in.bytes;
    // Most files that are not seven-bit show it early. An empty file has no data for memchr to look at.
    if (bytes.isEmpty() || !isSevenBit(bytes)
        || (!std::memchr(bytes.data(), 0x1b, size_t(bytes.size())) && !bytes.contains("~{")))
        return std::nullopt;
    for (const EscapedCharset& charset : EscapedCharsets) {
        if (std::none_of(std::begin(charset.switches), std::end(charset.switches),
                [&](QByteArrayView s) { return !s.isEmpty() && bytes.contains(s); }))
            continue;
        const Encoding encoding = Encoding::legacy(charset.name);
        std::optional<QString> text = charsetText(bytes, encoding);
        if (text && std::any_of(text->cbegin(), text->cend(), [](QChar c) { return c.unicode() >= 0x80; }))
            return Candidate {std::move(*text), encoding, EncodingReason::EscapeSequences};
    }
    return std::nullopt;
}

// Whether a single-byte charset reads every byte of these that is not ASCII as Windows-1252 does: then the
// bytes hold the very text in both, without decoding them whole.
bool readsAsWindows1252(const char* converter, QByteArrayView bytes)
{
    bool present[256] = {};
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        // ASCII, most of a page, eight bytes at a time.
        if (quint64 word; end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ULL) == 0)) {
            p += 8;
            continue;
        }
        present[uchar(*p++)] = true;
    }
    for (int byte = 0x80; byte < 0x100; ++byte) {
        const char one = char(byte);
        if (present[byte]
            && IcuConverter::decode(converter, QByteArrayView(&one, 1)) != QString(QChar(windows1252Char(uchar(byte)))))
            return false;
    }
    return true;
}

// What a legacy text holds: no controls but tab, line and page breaks, no character of a private use area
// and no replacement character.
bool isPlausibleText(const QString& text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar ch) {
        const char16_t c = ch.unicode();
        return (c < 0x20 && (c < u'\t' || c > u'\r')) || (c >= 0x7F && c < 0xA0) || (c >= 0xE000 && c < 0xF900)
            || c == 0xFFFD;
    });
}

// For bytes that no rule before took and that declare nothing (not UTF-8, no mark, no label the Encoding
// Standard knows), the detector's answer, when it reads plausible text that gives the bytes back. An answer that reads
// the very text Windows-1252 does (ISO-8859-2 for "café") is Windows-1252, as browsers read a page that declares
// nothing.
std::optional<Candidate> detectedCharset(Input& in)
{
    if (in.declares)
        return std::nullopt;
    const std::optional<Encoding> detected = Encoding::forLabel(detectCharset(in.bytes));
    if (!detected || (detected->kind() != Encoding::Legacy && detected->kind() != Encoding::Windows1252))
        return std::nullopt;
    if (detected->kind() == Encoding::Legacy && !readsAsWindows1252(converterOf(*detected), in.bytes)) {
        std::optional<QString> text = charsetText(in.bytes, *detected);
        if (!text || !isPlausibleText(*text))
            return std::nullopt;
        return Candidate {std::move(*text), *detected, EncodingReason::Detector};
    }
    return Candidate {decodeWindows1252(in.bytes), Encoding::Windows1252, EncodingReason::Detector};
}

// The detection, in order; the first that takes the bytes wins, and Windows-1252 takes everything else.
using Rule = std::optional<Candidate> (*)(Input&);
constexpr Rule Rules[] = {
    utf32WithMark,
    utf16WithMark,
    wideWithoutMark,
    escapedCharset,
    utf8,
    utf8WithStrayBytes,
    declaredCharset,
    detectedCharset,
};

// The encodings offered for reading a file again: the Unicode forms, then the legacy charsets.
struct UnicodeChoice
{
    const char* name;
    Encoding::Kind kind;
};

constexpr UnicodeChoice UnicodeChoices[] = {
    {"UTF-8", Encoding::Utf8},
    {"UTF-16 LE", Encoding::Utf16LEWithoutMark},
    {"UTF-16 BE", Encoding::Utf16BEWithoutMark},
    {"UTF-32 LE", Encoding::Utf32LEWithoutMark},
    {"UTF-32 BE", Encoding::Utf32BEWithoutMark},
};

QList<EncodingChoice> availableChoices()
{
    QList<EncodingChoice> choices;
    for (const UnicodeChoice& row : UnicodeChoices)
        choices.append({QString(), QString::fromLatin1(row.name), row.kind});
    for (const Charset& row : Charsets) {
        // A converter this ICU lacks is not offered.
        if (row.converter && !IcuConverter::exists(row.converter))
            continue;
        const Encoding encoding = row.converter ? Encoding::legacy(row.name) : Encoding::Windows1252;
        choices.append({QString::fromLatin1(row.script), QString::fromLatin1(row.name), encoding});
    }
    return choices;
}

// The form with a mark for one without.
const UnicodeForm& markedForm(Encoding::Kind withoutMark)
{
    switch (withoutMark) {
    case Encoding::Utf8:
        return form(Encoding::Utf8Bom);
    case Encoding::Utf16LEWithoutMark:
        return form(Encoding::Utf16LE);
    case Encoding::Utf16BEWithoutMark:
        return form(Encoding::Utf16BE);
    case Encoding::Utf32LEWithoutMark:
        return form(Encoding::Utf32LE);
    default:
        return form(Encoding::Utf32BE);
    }
}

// Decodes whatever the bytes hold; what cannot be decoded shows in the comparison of the text encoded again.
QString decodeUnicodeLeniently(QByteArrayView bytes, const UnicodeForm& form)
{
    switch (form.unit) {
    case 1:
        // Qt's own decoder is the quicker where the bytes are all UTF-8, as most are.
        if (std::optional<QString> strict
            = startIsUtf8(bytes) ? strictDecode(QStringConverter::Utf8, bytes) : std::nullopt)
            return std::move(*strict);
        return decodeUtf8KeepingStrayBytes(bytes);
    case 2:
        return decodeUtf16Units(bytes, form.littleEndian);
    default:
        return QStringDecoder(form.converter, Flag::Stateless | Flag::ConvertInitialBom).decode(bytes);
    }
}

// The line (from 0) that the text's first length characters end on.
qsizetype lineAt(const QString& text, qsizetype length)
{
    return normaliseLineBreaks(text.first(std::min(length, text.size()))).count(u'\n');
}

qsizetype firstDifference(QByteArrayView a, QByteArrayView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const auto [atA, atB] = std::mismatch(a.begin(), a.begin() + common, b.begin());
    const qsizetype at = atA - a.begin();
    return at == common && a.size() == b.size() ? -1 : at;
}

} // namespace

Encoding Encoding::legacy(const QByteArray& name)
{
    Encoding encoding(Legacy);
    const Charset* charset = charsetNamed(name);
    encoding.m_charset = charset ? QByteArray(charset->name) : name;
    return encoding;
}

std::optional<Encoding> Encoding::forLabel(QByteArrayView label)
{
    const QByteArray name = encodingForLabel(label);
    if (name == "UTF-8")
        return Utf8;
    if (name == "UTF-16LE")
        return Utf16LEWithoutMark;
    if (name == "UTF-16BE")
        return Utf16BEWithoutMark;
    if (name == "windows-1252")
        return Windows1252;
    const Charset* charset = charsetNamed(name);
    if (name.isEmpty() || !charset || !IcuConverter::exists(charset->converter))
        return std::nullopt;
    return legacy(name);
}

QString Encoding::name() const
{
    if (const UnicodeForm* f = unicodeForm(m_kind))
        return QString::fromLatin1(f->name);
    return QString::fromLatin1(m_kind == Legacy ? m_charset : QByteArray("windows-1252"));
}

Encoding Encoding::withoutMark() const
{
    Encoding plain = *this;
    plain.m_strayFinalByte = -1;
    switch (m_kind) {
    case Utf8Bom:
        plain.m_kind = Utf8;
        break;
    case Utf16LE:
        plain.m_kind = Utf16LEWithoutMark;
        break;
    case Utf16BE:
        plain.m_kind = Utf16BEWithoutMark;
        break;
    case Utf32LE:
        plain.m_kind = Utf32LEWithoutMark;
        break;
    case Utf32BE:
        plain.m_kind = Utf32BEWithoutMark;
        break;
    default:
        break;
    }
    return plain;
}

Encoding Encoding::withStrayFinalByte(uchar byte) const
{
    Encoding encoding = *this;
    encoding.m_strayFinalByte = byte;
    return encoding;
}

QString EncodingChoice::label() const
{
    return script.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(script, name);
}

const QList<EncodingChoice>& encodingChoices()
{
    static const QList<EncodingChoice> choices = availableChoices();
    return choices;
}

ChosenDecoding decodeAs(QByteArrayView bytes, const Encoding& chosen)
{
    const Encoding family = chosen.withoutMark();
    ChosenDecoding result;
    QString raw;
    qsizetype lostLine = -1;
    if (family.kind() == Encoding::Windows1252) {
        raw = decodeWindows1252(bytes);
        result.encoding = family;
    } else if (family.kind() == Encoding::Legacy) {
        // Line breaks are the bytes CR and LF in every charset offered, so the bytes with their line breaks
        // normalised are what a save must give.
        raw = IcuConverter::decodeLeniently(converterOf(family), bytes);
        const QByteArray expected = normalisedBytes(bytes);
        const qsizetype at = firstDifference(encodeCharset(normaliseLineBreaks(raw), converterOf(family)), expected);
        if (at >= 0)
            lostLine = expected.first(at).count('\n');
        result.encoding = family;
    } else {
        const UnicodeForm& marked = markedForm(family.kind());
        const bool hasMark = bytes.startsWith(marked.mark);
        const UnicodeForm& f = hasMark ? marked : form(family.kind());
        QByteArrayView body = bytes.sliced(f.mark.size());
        result.encoding = f.kind;
        // An odd last byte of UTF-16 is kept as it is, after the text.
        if (f.unit == 2 && body.size() % 2 != 0) {
            result.encoding = result.encoding.withStrayFinalByte(uchar(body.back()));
            body.chop(1);
        }
        raw = decodeUnicodeLeniently(body, f);
        // UTF-8 comes back exactly by construction, stray bytes and all: the comparison is spared.
        const QByteArrayView whole = bytes.first(f.mark.size() + body.size());
        if (const qsizetype at = f.unit == 1 ? -1 : firstDifference(encodeUnicode(raw, f), whole); at >= 0) {
            const QString before = decodeUnicodeLeniently(body.first(std::max(at - f.mark.size(), qsizetype(0))), f);
            lostLine = lineAt(before, before.size());
        }
    }
    result.text = normaliseLineBreaks(raw);
    result.lossLine = lostLine;
    return result;
}

QString normaliseLineBreaks(const QString& text)
{
    const auto* in = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();
    qsizetype added = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (in[i] == u'\r' && i + 1 < size && in[i + 1] == u'\n')
            ++i;
        else if (in[i] == u'\r' || in[i] == u'\n')
            ++added;
    }
    if (added == 0)
        return text;
    QString result(size + added, Qt::Uninitialized);
    char16_t* out = writableUtf16(result);
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = in[i];
        if (c == u'\r' || c == u'\n') {
            *out++ = u'\r';
            *out++ = u'\n';
            if (c == u'\r' && i + 1 < size && in[i + 1] == u'\n')
                ++i;
        } else {
            *out++ = c;
        }
    }
    return result;
}

DecodedText decodeText(QByteArrayView bytes)
{
    Input in(bytes);
    for (const Rule rule : Rules) {
        if (std::optional<Candidate> found = rule(in); found) {
            QString text = normaliseLineBreaks(found->text);
            // A decoder reserves a unit per byte; text of three bytes a character would keep thrice its size.
            if (text.capacity() > 2 * text.size())
                text.squeeze();
            return {std::move(text), found->encoding, found->reason};
        }
    }
    return {normaliseLineBreaks(decodeWindows1252(bytes)), Encoding::Windows1252, EncodingReason::Fallback};
}

bool mayBeUtf16OrUtf32(QByteArrayView start)
{
    for (const UnicodeForm& f : UnicodeForms) {
        if (f.unit == 1)
            continue;
        if (!f.mark.isEmpty()) {
            if (start.startsWith(f.mark))
                return true;
            continue;
        }
        // Whole units; a surrogate pair cut at the end waits in the decoder's state, as it would go on.
        QStringDecoder decoder(f.converter, Flag::ConvertInitialBom);
        const QString text = decoder.decode(start.first(start.size() - start.size() % f.unit));
        if (!decoder.hasError() && isPlainText(text))
            return true;
    }
    return false;
}

QString decodeFileName(QByteArrayView native)
{
    // Not QString::fromUtf8, which drops a U+FEFF at the start, and so from a name that begins with one.
    return decodeUtf8KeepingStrayBytes(native);
}

QByteArray encodeFileName(QStringView path)
{
    return encodeUtf8KeepingStrayBytes(path);
}

QString displayFileName(QString path)
{
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path.at(i).isHighSurrogate() && i + 1 < path.size() && path.at(i + 1).isLowSurrogate())
            ++i;
        else if (isStrayByteChar(path.at(i).unicode()))
            path[i] = QChar::ReplacementCharacter;
    }
    return path;
}

namespace {

// Slices of a text kept in pieces are encoded on their own, several at once; this many units each.
constexpr qsizetype EncodeSliceUnits = qsizetype(1) << 20;

// The same form without its mark, for the slices after the first.
const UnicodeForm& withoutMark(const UnicodeForm& f)
{
    for (const UnicodeForm& other : UnicodeForms) {
        if (other.converter == f.converter && other.mark.isEmpty())
            return other;
    }
    return f;
}

// The text as slices of at most EncodeSliceUnits, none parting a surrogate pair: views of the buffer's own
// spans where they can be, and a string of the two halves where a pair lies across two pieces.
std::vector<QStringView> encodeSlices(const TextBuffer& text, std::deque<QString>& joined)
{
    std::vector<QStringView> slices;
    text.forEachSpan([&](QStringView span) {
        if (!slices.empty() && slices.back().size() > 0 && slices.back().back().isHighSurrogate()
            && span.front().isLowSurrogate()) {
            // The pair goes into a slice of its own.
            const QChar high = slices.back().back();
            slices.back().chop(1);
            if (slices.back().isEmpty())
                slices.pop_back();
            const QChar pair[] = {high, span.front()};
            joined.push_back(QString(pair, 2));
            slices.push_back(joined.back());
            span = span.sliced(1);
        }
        while (!span.isEmpty()) {
            qsizetype take = std::min(span.size(), EncodeSliceUnits);
            if (take < span.size() && span.at(take - 1).isHighSurrogate() && span.at(take).isLowSurrogate())
                ++take;
            slices.push_back(span.first(take));
            span = span.sliced(take);
        }
    });
    return slices;
}

} // namespace

QByteArray encodeText(const TextBuffer& text, const Encoding& encoding)
{
    const UnicodeForm* f = unicodeForm(encoding.kind());
    // A legacy charset's converter may carry a state from one character to the next (ISO-2022-JP): the
    // text goes to it whole, as it would be read back.
    if (encoding.kind() == Encoding::Legacy || text.length() <= EncodeSliceUnits)
        return encodeText(text.text(), encoding);
    std::deque<QString> joined;
    const std::vector<QStringView> slices = encodeSlices(text, joined);
    std::vector<size_t> indexes(slices.size());
    std::iota(indexes.begin(), indexes.end(), size_t(0));
    const QList<QByteArray> encoded = QtConcurrent::blockingMapped<QList<QByteArray>>(indexes, [&](size_t i) {
        if (!f)
            return encodeWindows1252(slices[i]);
        return encodeUnicode(slices[i], i == 0 ? *f : withoutMark(*f));
    });
    const bool stray = encoding.strayFinalByte() >= 0;
    qsizetype total = stray;
    for (const QByteArray& part : encoded)
        total += part.size();
    QByteArray bytes(total, Qt::Uninitialized);
    char* out = bytes.data();
    for (const QByteArray& part : encoded) {
        std::memcpy(out, part.constData(), size_t(part.size()));
        out += part.size();
    }
    if (stray)
        *out = char(encoding.strayFinalByte());
    return bytes;
}

QByteArray encodeText(const QString& text, const Encoding& encoding)
{
    if (const UnicodeForm* f = unicodeForm(encoding.kind())) {
        QByteArray bytes = encodeUnicode(text, *f);
        if (encoding.strayFinalByte() >= 0)
            bytes += char(encoding.strayFinalByte());
        return bytes;
    }
    if (encoding.kind() == Encoding::Legacy)
        return encodeCharset(text, converterOf(encoding));
    return encodeWindows1252(text);
}

} // namespace DocumentFile
