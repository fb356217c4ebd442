#include "DocumentFile.h"
#include "EncodingOracle.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

// Property: a loaded file saved again gives back its bytes with only the line breaks changed, and loads
// as the same text and encoding. The expectations are built here independently of the decoders under test:
// the input is decoded with Qt's own converter for the encoding found (ICU's converters called directly for
// the legacy charsets), line breaks are normalised on those characters, and the same converter encodes the
// result back.

namespace {

using DocumentFile::Encoding;
using Flag = QStringConverter::Flag;

[[noreturn]] void violated(const char* property, const QByteArray& input)
{
    std::fprintf(stderr, "document file property violated: %s\ninput (hex): %s\n", property, input.toHex().constData());
    std::abort();
}

QString normalisedText(const QString& in)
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

// Lone CR and lone LF become CR LF, on bytes: what any encoding that keeps ASCII as it is does.
QByteArray normalisedBytes(const QByteArray& in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' || in[i] == '\n') {
            out.append("\r\n");
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
        } else {
            out.append(in[i]);
        }
    }
    return out;
}

// A converter for one encoding: its name, mark, and whether it keeps ASCII bytes as they are; ICU's own for a
// legacy charset, by ICU's alias of the table browsers use.
struct Converter
{
    QByteArray name;
    QByteArray mark;
    bool asciiBytes = true;
    bool icu = false;
};

Converter converterFor(const Encoding& encoding)
{
    switch (encoding.kind()) {
    case Encoding::Utf8:
        return {"UTF-8", {}, true};
    case Encoding::Utf8Bom:
        return {"UTF-8", "\xEF\xBB\xBF", true};
    case Encoding::Utf16LE:
        return {"UTF-16LE", "\xFF\xFE", false};
    case Encoding::Utf16BE:
        return {"UTF-16BE", "\xFE\xFF", false};
    case Encoding::Utf16LEWithoutMark:
        return {"UTF-16LE", {}, false};
    case Encoding::Utf16BEWithoutMark:
        return {"UTF-16BE", {}, false};
    case Encoding::Utf32LE:
        return {"UTF-32LE", QByteArray("\xFF\xFE\0\0", 4), false};
    case Encoding::Utf32BE:
        return {"UTF-32BE", QByteArray("\0\0\xFE\xFF", 4), false};
    case Encoding::Utf32LEWithoutMark:
        return {"UTF-32LE", {}, false};
    case Encoding::Utf32BEWithoutMark:
        return {"UTF-32BE", {}, false};
    case Encoding::Windows1252:
        return {"windows-1252", {}, true};
    case Encoding::Legacy:
        return {EncodingOracle::icuAlias(encoding.charset()), {}, true, true};
    }
    return {};
}

std::optional<QString> qtDecode(const QByteArray& name, QByteArrayView bytes)
{
    QStringDecoder decoder(name.constData(), Flag::Stateless | Flag::ConvertInitialBom);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QByteArray qtEncode(const QByteArray& name, const QString& text)
{
    QStringEncoder encoder(name.constData(), Flag::Stateless);
    return encoder.encode(text);
}

// UTF-8 with stray bytes as U+DC80-U+DCFF, each character judged by Qt's strict decoder; counts the stray
// bytes and all bytes of non-ASCII characters.
QString escapedUtf8(QByteArrayView bytes, qsizetype& stray, qsizetype& nonAscii)
{
    QString text;
    stray = 0;
    nonAscii = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const auto byte = uchar(bytes[i]);
        if (byte < 0x80) {
            text += QChar(char16_t(byte));
            ++i;
            continue;
        }
        qsizetype length = 2;
        std::optional<QString> one;
        for (; length <= 4 && i + length <= bytes.size(); ++length) {
            one = qtDecode("UTF-8", bytes.sliced(i, length));
            if (one)
                break;
        }
        if (one && length <= 4) {
            text += *one;
            nonAscii += length;
            i += length;
        } else {
            text += QChar(0xDC00 + byte);
            ++stray;
            ++nonAscii;
            ++i;
        }
    }
    return text;
}

QByteArray escapedUtf8Bytes(const QString& text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0xDC80 && c <= 0xDCFF && (i == 0 || !text[i - 1].isHighSurrogate()))
            bytes += char(c - 0xDC00);
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size())
            bytes += qtEncode("UTF-8", text.mid(i++, 2));
        else
            bytes += qtEncode("UTF-8", QString(QChar(c)));
    }
    return bytes;
}

bool isAscii(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const DocumentFile::Decoded decoded = DocumentFile::decode(input);
    const Encoding encoding = decoded.encoding;
    const Converter converter = converterFor(encoding);

    if (!input.startsWith(converter.mark))
        violated("the mark of the encoding found leads the file", input);
    QByteArrayView body = QByteArrayView(input).sliced(converter.mark.size());
    // A stray final byte of UTF-16 follows the text, as it was.
    QByteArray strayFinal;
    if (encoding.strayFinalByte() >= 0) {
        if (converter.name.startsWith("UTF-16") && body.size() % 2 != 0
            && uchar(body.back()) == encoding.strayFinalByte())
            strayFinal = body.last(1).toByteArray();
        else
            violated("a stray final byte is the odd last byte of UTF-16", input);
        body.chop(1);
    }
    const bool utf8Family = encoding.kind() == Encoding::Utf8 || encoding.kind() == Encoding::Utf8Bom;

    // The text as Qt's converter for that encoding reads the file, line breaks normalised on its characters;
    // the file as that converter writes the text back.
    const std::optional<QString> strict
        = converter.icu ? EncodingOracle::icuDecode(converter.name, body) : qtDecode(converter.name, body);
    const auto encodeBack = [&](const QString& text) {
        return converter.icu ? EncodingOracle::icuEncode(converter.name, text).value_or("(unmappable)")
                             : qtEncode(converter.name, text);
    };
    QString expectedText;
    QByteArray expectedSaved;
    qsizetype stray = 0;
    qsizetype nonAscii = 0;
    const QString escaped
        = escapedUtf8(QByteArrayView(input).sliced(input.startsWith("\xEF\xBB\xBF") ? 3 : 0), stray, nonAscii);
    if (strict) {
        expectedText = normalisedText(*strict);
        expectedSaved = converter.mark + encodeBack(expectedText) + strayFinal;
        if (encodeBack(*strict) != body)
            violated("the encoding found gives the file back exactly", input);
    } else if (utf8Family) {
        if (stray == 0 || stray * 20 > nonAscii)
            violated("stray bytes are a few among UTF-8", input);
        expectedText = normalisedText(escaped);
        expectedSaved = converter.mark + escapedUtf8Bytes(expectedText);
    } else {
        violated("the file decodes strictly in the encoding found", input);
    }
    if (decoded.text != expectedText)
        violated("decoded text", input);
    if (converter.asciiBytes && expectedSaved != normalisedBytes(input))
        violated("line breaks are bytes CR and LF, and only they change", input);

    // What must have been found: valid UTF-8 stays UTF-8 unless it has the zero bytes of UTF-16 or UTF-32
    // or is seven-bit text with the escapes of ISO-2022-JP, ISO-2022-KR or HZ; a few stray bytes in UTF-8 keep
    // it UTF-8.
    const bool wideKind = !utf8Family && !converter.asciiBytes;
    const bool escapes = encoding.kind() == Encoding::Legacy
        && (encoding.charset().startsWith("ISO-2022") || encoding.charset() == "HZ-GB-2312")
        && std::none_of(input.cbegin(), input.cend(), [](char c) { return uchar(c) >= 0x80; })
        && !isAscii(decoded.text);
    const std::optional<QString> utf8
        = qtDecode("UTF-8", QByteArrayView(input).sliced(input.startsWith("\xEF\xBB\xBF") ? 3 : 0));
    if (utf8 && !utf8Family && !(wideKind && input.contains('\0')) && !escapes)
        violated("valid UTF-8 is read as UTF-8", input);
    if (!utf8 && !input.contains('\0') && stray > 0 && stray * 20 <= nonAscii
        && (encoding.kind() == Encoding::Windows1252 || encoding.kind() == Encoding::Legacy))
        violated("UTF-8 with a few stray bytes is read as UTF-8", input);
    if (encoding.kind() == Encoding::Legacy && utf8 && !escapes)
        violated("a declaration does not override valid UTF-8", input);

    if (DocumentFile::normaliseLineBreaks(decoded.text) != decoded.text)
        violated("line breaks normalised once", input);
    const QByteArray saved = DocumentFile::encode(decoded.text, encoding);
    if (saved != expectedSaved)
        violated("encode(decode(x)) == x with line breaks normalised", input);

    // (A UTF-16 text whose first character is NUL behind its mark may be clean UTF-32 once saved.)
    const DocumentFile::Decoded reloaded = DocumentFile::decode(saved);
    const bool utf16WithNulFirst
        = encoding.withoutMark() == Encoding::Utf16LEWithoutMark && input.startsWith(QByteArrayView("\xFF\xFE\0\0", 4));
    if (!utf16WithNulFirst && (reloaded.text != decoded.text || !(reloaded.encoding == encoding)))
        violated("decode(encode(decode(x))) == decode(x)", input);
    return 0;
}
