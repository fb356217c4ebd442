#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

class TextBuffer;

// How a document's characters are stored in its file: finding the encoding of a file's bytes, decoding them
// and encoding a text back. Every encoding found here gives the file's bytes back unchanged when the text is
// encoded again, line breaks aside; a file that no other rule can promise that for is read as Windows-1252,
// one character per byte.
namespace DocumentFile {

// A stray byte 0xNN of a UTF-8 file, one that is no UTF-8, is held as the lone surrogate U+DCNN and written
// back as that byte; only such a unit with no high surrogate before it is one.
inline constexpr char16_t StrayByteBase = 0xDC00;
inline bool isStrayByteChar(char16_t c)
{
    return c >= StrayByteBase + 0x80 && c <= StrayByteBase + 0xFF;
}

// UTF-8 that keeps every byte: each byte that is part of no well-formed sequence is decoded as its
// stray-byte character U+DCNN, and such a character (with no high surrogate before it) is encoded as that
// byte again, so that any bytes come back as they were.
QString decodeUtf8KeepingStrayBytes(QByteArrayView bytes);
QByteArray encodeUtf8KeepingStrayBytes(QStringView text);

class Encoding
{
public:
    enum Kind : quint8
    {
        Utf8, // UTF-8 without a byte-order mark; also what a new document is written in
        Utf8Bom, // UTF-8 after an EF BB BF mark, which is written back
        Utf16LE, // FF FE mark, written back
        Utf16BE, // FE FF mark, written back
        Utf16LEWithoutMark,
        Utf16BEWithoutMark,
        Utf32LE, // FF FE 00 00 mark, written back
        Utf32BE, // 00 00 FE FF mark, written back
        Utf32LEWithoutMark,
        Utf32BEWithoutMark,
        Windows1252, // one character per byte, every byte value kept
        Declared, // the charset a page or an XML declaration names, see charset()
    };

    // Implicit, so that Encoding::Utf8 is an Encoding.
    Encoding(Kind kind = Utf8)
        : m_kind(kind)
    {
    }
    // A charset that Qt's converters know, by the name they give it ("EUC-KR", "Shift_JIS").
    static Encoding declared(const QByteArray& charset);

    Kind kind() const { return m_kind; }
    QByteArray charset() const { return m_charset; }
    // The name shown to the user: "UTF-16LE", "UTF-8 with BOM", "EUC-KR", "Windows-1251".
    QString name() const;
    // The same encoding without a byte-order mark: a choice of encoding leaves the mark to the file.
    Encoding withoutMark() const;

    friend bool operator==(const Encoding& a, const Encoding& b) = default;

private:
    Kind m_kind;
    QByteArray m_charset; // Declared only
};

// Every lone LF and every lone CR becomes CR LF; CR LF pairs stay as they are.
QString normaliseLineBreaks(const QString& text);

struct DecodedText
{
    QString text; // line breaks normalised to CR LF
    Encoding encoding;
};

// Finds the encoding of a file's bytes and decodes them, line breaks normalised on characters.
DecodedText decodeText(QByteArrayView bytes);

// Whether a file that starts with these bytes may be UTF-16 or UTF-32 text as decodeText() finds it (with a
// byte-order mark, or without one: the start decodes as plain text in one of the forms). False only where
// decodeText() would surely find neither, for a reader that looks at a file's start before reading it all.
bool mayBeUtf16OrUtf32(QByteArrayView start);

// A file name's bytes as the program holds them: UTF-8, each byte that is no UTF-8 held as a stray byte
// (above), so that every name comes back as it was, whatever its bytes. Qt's own conversion
// (QFile::encodeName) turns such bytes into U+FFFD, and its folder listings leave their names out.
QString decodeFileName(QByteArrayView native);
QByteArray encodeFileName(QStringView path);
// The name as it can be shown: a stray byte as U+FFFD.
QString displayFileName(QString path);

// An encoding the user may choose to read a file in.
struct EncodingChoice
{
    QString script; // "Cyrillic"; empty for the Unicode forms
    QString name; // "Windows-1251", "UTF-16 LE"
    Encoding encoding; // without a byte-order mark

    // As a menu lists it: "Cyrillic (Windows-1251)", "UTF-8".
    QString label() const;
};

// The encodings a web author meets that Qt's converters have here: the Unicode forms first, then by script.
// The one list of them.
const QList<EncodingChoice>& encodingChoices();

// A file's bytes read in an encoding the user chose rather than the one detected.
struct ChosenDecoding
{
    QString text; // line breaks normalised to CR LF
    Encoding encoding; // the choice, with the file's byte-order mark when it starts with that encoding's
    // -1 when saving the text gives every byte back, line breaks aside; else the line (from 0) of the first
    // byte that would not come back, or of a character the text control would not keep.
    qsizetype lossLine = -1;
};

// The bytes decoded in the chosen encoding. UTF-8 keeps bytes that are no UTF-8 as U+DC80 to U+DCFF, as
// decodeText() does, and Windows-1252 keeps every byte; other encodings may lose some.
ChosenDecoding decodeAs(QByteArrayView bytes, const Encoding& chosen);

// The text in the given encoding. A character that the encoding cannot hold (Windows-1252 or a declared
// charset) is written as an HTML numeric character reference, &#N;, so nothing typed is lost. In UTF-8, the
// characters U+DC80 to U+DCFF that stand for stray bytes of the file are written as those bytes.
QByteArray encodeText(const QString& text, const Encoding& encoding);

// The same for a text kept in pieces, with the same bytes: a large text is encoded slice by slice on
// several threads, straight from the pieces, never copied whole (a declared charset, whose converter may
// carry a state from one character to the next, takes the text whole).
QByteArray encodeText(const TextBuffer& text, const Encoding& encoding);

} // namespace DocumentFile
