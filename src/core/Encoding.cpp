#include "Encoding.h"

#include "TextBuffer.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QtConcurrentMap>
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

// A declared charset through Qt's converter; whatever it cannot hold, or would not give back as it was,
// becomes a reference.
bool encodesExactly(const QByteArray& charset, QStringView text, QByteArray& bytes)
{
    QStringEncoder encoder(charset.constData(), Flag::Stateless);
    bytes = encoder.encode(text);
    if (encoder.hasError())
        return false;
    QStringDecoder decoder(charset.constData(), Flag::Stateless);
    const QString back = decoder.decode(bytes);
    return !decoder.hasError() && back == text;
}

void encodeCharsetPiece(const QByteArray& charset, QStringView text, QByteArray& out)
{
    QByteArray bytes;
    if (text.isEmpty() || encodesExactly(charset, text, bytes)) {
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
    encodeCharsetPiece(charset, text.first(half), out);
    encodeCharsetPiece(charset, text.sliced(half), out);
}

QByteArray encodeCharset(const QString& text, const QByteArray& charset)
{
    QByteArray out;
    encodeCharsetPiece(charset, text, out);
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

// What a text file holds: no NUL or other C0 controls but tab, line and page breaks, no reversed mark, no
// unpaired surrogates, and none of the unassigned planes 4 to 13 (where UTF-16 line breaks land when read
// as UTF-32).
bool isPlainText(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if ((c < 0x20 && (c < u'\t' || c > u'\r')) || c == 0xFFFE)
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

// The zero bytes of UTF-16 or UTF-32 text. Bytes that are valid UTF-8 stay UTF-8 unless every character is
// an ASCII one padded with zero bytes, as no UTF-8 text is. Otherwise, for UTF-16, units whose high byte is
// zero (ASCII, Latin-1) outnumber those whose low byte is zero at least two to one; UTF-32 text has zero
// high bytes anyway, its strict decoding decides.
bool hasZeroPattern(QByteArrayView bytes, const UnicodeForm& form, bool validUtf8)
{
    const uchar* p = bytesOf(bytes);
    qsizetype highZero = 0;
    qsizetype lowZero = 0;
    for (qsizetype i = 0; i < bytes.size(); i += form.unit) {
        char32_t value = 0;
        for (int k = 0; k < form.unit; ++k)
            value |= char32_t(p[i + k]) << (8 * (form.littleEndian ? k : form.unit - 1 - k));
        if (validUtf8 && (value == 0 || value >= 0x80))
            return false;
        // No code point, so no need to decode the rest.
        if (form.unit == 4 && (value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)))
            return false;
        if (form.unit == 2) {
            highZero += value < 0x100 && value != 0;
            lowZero += (value & 0xFF) == 0 && value != 0;
        }
    }
    return validUtf8 || form.unit == 4 || (highZero > 0 && highZero >= 2 * lowZero);
}

// One step of the detection: the text when the bytes are in that encoding, nothing otherwise.
struct Candidate
{
    QString text;
    Encoding encoding;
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

private:
    std::optional<QString> m_utf8;
    bool m_utf8Decoded = false;
};

std::optional<Candidate> utf32WithMark(Input& in)
{
    for (const Encoding::Kind kind : {Encoding::Utf32LE, Encoding::Utf32BE}) {
        const UnicodeForm& f = form(kind);
        if (!in.bytes.startsWith(f.mark) || in.bytes.size() % 4 != 0 || !mayBeWide(in.bytes.sliced(4)))
            continue;
        std::optional<QString> text = strictDecode(f.converter, in.bytes.sliced(4));
        if (text && isPlainText(*text) && encodeUnicode(*text, f) == in.bytes)
            return Candidate {std::move(*text), kind};
    }
    return std::nullopt;
}

// A file led by a UTF-16 mark is read as UTF-16 only when that can round-trip and stay stable: an odd
// length cannot be UTF-16 at all, and an odd file saved with its line breaks normalised may have become
// even (see mayBeWide). Only an odd single-line file could be taken for one, and it still round-trips.
std::optional<Candidate> utf16WithMark(Input& in)
{
    for (const Encoding::Kind kind : {Encoding::Utf16LE, Encoding::Utf16BE}) {
        const UnicodeForm& f = form(kind);
        const QByteArrayView body = in.bytes.sliced(std::min<qsizetype>(2, in.bytes.size()));
        if (in.bytes.startsWith(f.mark) && body.size() % 2 == 0 && mayBeWide(body))
            return Candidate {decodeUtf16Units(body, f.littleEndian), kind};
    }
    return std::nullopt;
}

std::optional<Candidate> wideWithoutMark(Input& in)
{
    const QByteArrayView bytes = in.bytes;
    if (bytes.size() < 2 || !std::memchr(bytes.data(), 0, size_t(bytes.size())))
        return std::nullopt;
    // Left to the rules with a mark, so that what they refuse is not read otherwise once saved.
    if (bytes.startsWith(form(Encoding::Utf16LE).mark) || bytes.startsWith(form(Encoding::Utf16BE).mark)
        || !mayBeWide(bytes))
        return std::nullopt;
    const bool validUtf8 = in.utf8Text().has_value();
    for (const Encoding::Kind kind : {Encoding::Utf32LEWithoutMark, Encoding::Utf32BEWithoutMark,
             Encoding::Utf16LEWithoutMark, Encoding::Utf16BEWithoutMark}) {
        const UnicodeForm& f = form(kind);
        if (bytes.size() % f.unit != 0 || !hasZeroPattern(bytes, f, validUtf8))
            continue;
        std::optional<QString> text = strictDecode(f.converter, bytes);
        if (text && isPlainText(*text) && encodeUnicode(*text, f) == bytes)
            return Candidate {std::move(*text), kind};
    }
    return std::nullopt;
}

std::optional<Candidate> utf8(Input& in)
{
    if (!in.utf8Text())
        return std::nullopt;
    return Candidate {std::move(*in.utf8Text()), in.hasUtf8Mark() ? Encoding::Utf8Bom : Encoding::Utf8};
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
    return Candidate {decodeUtf8KeepingStrayBytes(body), in.hasUtf8Mark() ? Encoding::Utf8Bom : Encoding::Utf8};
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

// What browsers read as Windows-1252 whatever the declaration says, as Qt's converters name them.
const char* const ReadAsWindows1252[] = {"windows-1252", "ISO-8859-1", "US-ASCII"};

// A charset named in the file, when Qt's converters know it and it gives exactly these bytes back. Names that
// mean Windows-1252 to a browser (ISO-8859-1, US-ASCII, windows-1252 itself) and the Unicode forms are left
// to the other rules.
std::optional<Candidate> declaredCharset(Input& in)
{
    if (in.utf8Text())
        return std::nullopt;
    const QByteArray head = normalisedBytes(in.bytes, PrescanBytes);
    QByteArray label = xmlDeclaredEncoding(head).trimmed();
    if (label.isEmpty())
        label = Prescan(head).charset();
    if (label.isEmpty() || QStringConverter::encodingForName(label.constData()))
        return std::nullopt;
    QStringDecoder decoder(label.constData(), Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    const QByteArray name = decoder.name();
    if (std::any_of(std::begin(ReadAsWindows1252), std::end(ReadAsWindows1252),
            [&](const char* other) { return name.compare(other, Qt::CaseInsensitive) == 0; }))
        return std::nullopt;
    // A page can only declare a charset that writes ASCII as ASCII (not UTF-16, say).
    const QString ascii = QStringLiteral("<meta charset=\"\"> \r\n");
    if (QByteArray bytes; !encodesExactly(name, ascii, bytes) || bytes != ascii.toLatin1())
        return std::nullopt;
    QString text = decoder.decode(in.bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Encoded again, the text must give exactly the file's bytes, its line breaks being the bytes CR and LF
    // so that normalising them keeps every other byte.
    text = normaliseLineBreaks(text);
    if (encodeCharset(text, name) != normalisedBytes(in.bytes))
        return std::nullopt;
    return Candidate {std::move(text), Encoding::declared(name)};
}

// The detection, in order; the first that takes the bytes wins, and Windows-1252 takes everything else.
using Rule = std::optional<Candidate> (*)(Input&);
constexpr Rule Rules[] = {
    utf32WithMark,
    utf16WithMark,
    wideWithoutMark,
    utf8,
    utf8WithStrayBytes,
    declaredCharset,
};

// The encodings offered for reading a file again; a charset is taken as Qt's converters (ICU) spell it.
struct ChoiceRow
{
    const char* script;
    const char* name;
    Encoding::Kind kind;
    const char* charset; // Declared only
};

constexpr ChoiceRow ChoiceRows[] = {
    {"", "UTF-8", Encoding::Utf8, nullptr},
    {"", "UTF-16 LE", Encoding::Utf16LEWithoutMark, nullptr},
    {"", "UTF-16 BE", Encoding::Utf16BEWithoutMark, nullptr},
    {"", "UTF-32 LE", Encoding::Utf32LEWithoutMark, nullptr},
    {"", "UTF-32 BE", Encoding::Utf32BEWithoutMark, nullptr},
    {"Western", "Windows-1252", Encoding::Windows1252, nullptr},
    {"Western", "ISO-8859-1", Encoding::Declared, "ISO-8859-1"},
    {"Western", "ISO-8859-15", Encoding::Declared, "ISO-8859-15"},
    {"Central European", "Windows-1250", Encoding::Declared, "windows-1250"},
    {"Central European", "ISO-8859-2", Encoding::Declared, "ISO-8859-2"},
    {"South European", "ISO-8859-3", Encoding::Declared, "ISO-8859-3"},
    {"Baltic", "Windows-1257", Encoding::Declared, "windows-1257"},
    {"Baltic", "ISO-8859-4", Encoding::Declared, "ISO-8859-4"},
    {"Baltic", "ISO-8859-13", Encoding::Declared, "ISO-8859-13"},
    {"Nordic", "ISO-8859-10", Encoding::Declared, "ISO-8859-10"},
    {"Celtic", "ISO-8859-14", Encoding::Declared, "ISO-8859-14"},
    {"Cyrillic", "Windows-1251", Encoding::Declared, "windows-1251"},
    {"Cyrillic", "ISO-8859-5", Encoding::Declared, "ISO-8859-5"},
    {"Cyrillic", "KOI8-R", Encoding::Declared, "KOI8-R"},
    {"Cyrillic", "KOI8-U", Encoding::Declared, "KOI8-U"},
    {"Greek", "Windows-1253", Encoding::Declared, "windows-1253"},
    {"Greek", "ISO-8859-7", Encoding::Declared, "ISO-8859-7"},
    {"Turkish", "Windows-1254", Encoding::Declared, "windows-1254"},
    {"Turkish", "ISO-8859-9", Encoding::Declared, "ISO-8859-9"},
    {"Hebrew", "Windows-1255", Encoding::Declared, "windows-1255"},
    {"Hebrew", "ISO-8859-8", Encoding::Declared, "ISO-8859-8"},
    {"Arabic", "Windows-1256", Encoding::Declared, "windows-1256"},
    {"Arabic", "ISO-8859-6", Encoding::Declared, "ISO-8859-6"},
    {"Thai", "ISO-8859-11", Encoding::Declared, "ISO-8859-11"},
    {"Vietnamese", "Windows-1258", Encoding::Declared, "windows-1258"},
    {"Japanese", "Shift_JIS", Encoding::Declared, "Shift_JIS"},
    {"Japanese", "EUC-JP", Encoding::Declared, "EUC-JP"},
    {"Japanese", "ISO-2022-JP", Encoding::Declared, "ISO-2022-JP"},
    {"Korean", "EUC-KR", Encoding::Declared, "EUC-KR"},
    {"Chinese Simplified", "GB18030", Encoding::Declared, "GB18030"},
    {"Chinese Simplified", "GBK", Encoding::Declared, "GBK"},
    {"Chinese Traditional", "Big5", Encoding::Declared, "Big5"},
};

QList<EncodingChoice> availableChoices()
{
    QList<EncodingChoice> choices;
    for (const ChoiceRow& row : ChoiceRows) {
        // A converter this build of Qt lacks is not offered.
        if (row.charset && !QStringDecoder(row.charset).isValid())
            continue;
        const Encoding encoding = row.charset ? Encoding::declared(row.charset) : Encoding(row.kind);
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

Encoding Encoding::declared(const QByteArray& charset)
{
    Encoding encoding(Declared);
    encoding.m_charset = charset;
    return encoding;
}

QString Encoding::name() const
{
    if (const UnicodeForm* f = unicodeForm(m_kind))
        return QString::fromLatin1(f->name);
    if (m_kind != Declared)
        return QStringLiteral("Windows-1252");
    const auto* row = std::find_if(std::begin(ChoiceRows), std::end(ChoiceRows),
        [&](const ChoiceRow& r) { return r.charset && m_charset.compare(r.charset, Qt::CaseInsensitive) == 0; });
    return QString::fromLatin1(row == std::end(ChoiceRows) ? m_charset.constData() : row->name);
}

Encoding Encoding::withoutMark() const
{
    switch (m_kind) {
    case Utf8Bom:
        return Utf8;
    case Utf16LE:
        return Utf16LEWithoutMark;
    case Utf16BE:
        return Utf16BEWithoutMark;
    case Utf32LE:
        return Utf32LEWithoutMark;
    case Utf32BE:
        return Utf32BEWithoutMark;
    default:
        return *this;
    }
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
    } else if (family.kind() == Encoding::Declared) {
        // Line breaks are the bytes CR and LF in every charset offered, so the bytes with their line breaks
        // normalised are what a save must give.
        raw = QStringDecoder(family.charset().constData(), Flag::Stateless).decode(bytes);
        const QByteArray expected = normalisedBytes(bytes);
        const qsizetype at = firstDifference(encodeCharset(normaliseLineBreaks(raw), family.charset()), expected);
        if (at >= 0)
            lostLine = expected.first(at).count('\n');
        result.encoding = family;
    } else {
        const UnicodeForm& marked = markedForm(family.kind());
        const bool hasMark = bytes.startsWith(marked.mark);
        const UnicodeForm& f = hasMark ? marked : form(family.kind());
        const QByteArrayView body = bytes.sliced(f.mark.size());
        raw = decodeUnicodeLeniently(body, f);
        // UTF-8 comes back exactly by construction, stray bytes and all: the comparison is spared.
        if (const qsizetype at = f.unit == 1 ? -1 : firstDifference(encodeUnicode(raw, f), bytes); at >= 0) {
            const QString before = decodeUnicodeLeniently(body.first(std::max(at - f.mark.size(), qsizetype(0))), f);
            lostLine = lineAt(before, before.size());
        }
        result.encoding = f.kind;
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
            return {std::move(text), found->encoding};
        }
    }
    return {normaliseLineBreaks(decodeWindows1252(bytes)), Encoding::Windows1252};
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
    // A declared charset's converter may carry a state from one character to the next (ISO-2022-JP): the
    // text goes to it whole, as it would be read back.
    if (encoding.kind() == Encoding::Declared || text.length() <= EncodeSliceUnits)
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
    qsizetype total = 0;
    for (const QByteArray& part : encoded)
        total += part.size();
    QByteArray bytes(total, Qt::Uninitialized);
    char* out = bytes.data();
    for (const QByteArray& part : encoded) {
        std::memcpy(out, part.constData(), size_t(part.size()));
        out += part.size();
    }
    return bytes;
}

QByteArray encodeText(const QString& text, const Encoding& encoding)
{
    if (const UnicodeForm* f = unicodeForm(encoding.kind()))
        return encodeUnicode(text, *f);
    if (encoding.kind() == Encoding::Declared)
        return encodeCharset(text, encoding.charset());
    return encodeWindows1252(text);
}

} // namespace DocumentFile
