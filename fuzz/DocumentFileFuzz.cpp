#include "DocumentFile.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

// Property: a loaded file saved again gives back its bytes with only the line breaks changed, and loads
// as the same text. The expectations are built here independently: the line-break rule on raw bytes or
// 16-bit units, and Qt's own decoders (ICU for Windows-1252) to judge the encoding and the text.

namespace {

using DocumentFile::Encoding;

[[noreturn]] void violated(const char* property, const QByteArray& input)
{
    std::fprintf(stderr, "document file property violated: %s\ninput (hex): %s\n", property, input.toHex().constData());
    std::abort();
}

// Lone CR and lone LF become CR LF, on units of one byte.
QByteArray normalisedBytes(const QByteArray& in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
            out.append("\r\n");
            ++i;
        } else if (in[i] == '\r' || in[i] == '\n') {
            out.append("\r\n");
        } else {
            out.append(in[i]);
        }
    }
    return out;
}

// The same rule on the 16-bit units after a two-byte mark.
QByteArray normalisedUnits(const QByteArray& in, bool littleEndian)
{
    const auto unit = [&](qsizetype i) {
        const auto a = uchar(in[i]);
        const auto b = uchar(in[i + 1]);
        return littleEndian ? char16_t(a | b << 8) : char16_t(a << 8 | b);
    };
    const auto put = [&](QByteArray& out, char16_t u) {
        out.append(char(littleEndian ? u & 0xFF : u >> 8));
        out.append(char(littleEndian ? u >> 8 : u & 0xFF));
    };
    QByteArray out = in.left(2);
    for (qsizetype i = 2; i + 1 < in.size(); i += 2) {
        const char16_t u = unit(i);
        if (u == u'\r' || u == u'\n') {
            put(out, u'\r');
            put(out, u'\n');
            if (u == u'\r' && i + 3 < in.size() && unit(i + 2) == u'\n')
                i += 2;
        } else {
            put(out, u);
        }
    }
    return out;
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

// Qt's strict decoder; a BOM is kept as U+FEFF rather than dropped.
std::optional<QString> qtUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> expectedText(const QByteArray& input, Encoding encoding);
Encoding unicodeGuess(const QByteArray& input);

// Paragraph separators and the two frame marks would become breaks in the editor: such files read byte by byte.
bool editorHolds(const QString& text)
{
    return !text.contains(QChar(0x2029)) && !text.contains(QChar(0xFDD0)) && !text.contains(QChar(0xFDD1));
}

Encoding expectedEncoding(const QByteArray& input)
{
    const Encoding guess = unicodeGuess(input);
    if (guess == Encoding::Windows1252)
        return guess;
    const std::optional<QString> text = expectedText(input, guess);
    return text && editorHolds(*text) ? guess : Encoding::Windows1252;
}

Encoding unicodeGuess(const QByteArray& input)
{
    if (input.startsWith("\xFF\xFE") || input.startsWith("\xFE\xFF")) {
        // Odd bodies are no UTF-16; nor is what such a body becomes once saved (see DocumentFile).
        const QByteArray body = input.mid(2);
        const bool savedOdd = normalisedBytes(body) == body && body.contains("\r\n");
        if (body.size() % 2 == 0 && !savedOdd)
            return input.startsWith("\xFF\xFE") ? Encoding::Utf16LE : Encoding::Utf16BE;
        return Encoding::Windows1252;
    }
    if (input.startsWith("\xEF\xBB\xBF") && qtUtf8(QByteArrayView(input).sliced(3)))
        return Encoding::Utf8Bom;
    if (qtUtf8(input))
        return Encoding::Utf8;
    return Encoding::Windows1252;
}

std::optional<QString> expectedText(const QByteArray& input, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return qtUtf8(input);
    case Encoding::Utf8Bom:
        return qtUtf8(QByteArrayView(input).sliced(3));
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        QString text;
        const bool le = encoding == Encoding::Utf16LE;
        for (qsizetype i = 2; i + 1 < input.size(); i += 2) {
            const auto a = uchar(input[i]);
            const auto b = uchar(input[i + 1]);
            text += QChar(le ? char16_t(a | b << 8) : char16_t(a << 8 | b));
        }
        return text;
    }
    case Encoding::Windows1252: {
        static QStringDecoder decoder("windows-1252", QStringDecoder::Flag::Stateless);
        if (!decoder.isValid())
            return std::nullopt; // no ICU: the byte round trip below still holds
        return decoder.decode(input);
    }
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const DocumentFile::Decoded decoded = DocumentFile::decode(input);

    if (decoded.encoding != expectedEncoding(input))
        violated("encoding detected", input);
    if (const std::optional<QString> text = expectedText(input, decoded.encoding);
        text && normalisedText(*text) != decoded.text)
        violated("decoded text", input);
    if (DocumentFile::normaliseLineBreaks(decoded.text) != decoded.text)
        violated("line breaks normalised once", input);

    const bool utf16 = decoded.encoding == Encoding::Utf16LE || decoded.encoding == Encoding::Utf16BE;
    const QByteArray expected
        = utf16 ? normalisedUnits(input, decoded.encoding == Encoding::Utf16LE) : normalisedBytes(input);
    const QByteArray saved = DocumentFile::encode(decoded.text, decoded.encoding);
    if (saved != expected)
        violated("encode(decode(x)) == x with line breaks normalised", input);

    const DocumentFile::Decoded reloaded = DocumentFile::decode(saved);
    if (reloaded.text != decoded.text || reloaded.encoding != decoded.encoding)
        violated("decode(encode(decode(x))) == decode(x)", input);
    return 0;
}
