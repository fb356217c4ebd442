#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

class TextBuffer;

// How a document's characters are stored in its file: finding the encoding of a file's bytes, decoding them
// and encoding a text back. Every encoding found here gives the file's bytes back unchanged when the text is
// encoded again, line breaks aside (each lone CR or LF character becomes CR LF in the file's own encoding); a
// file that no other rule can promise that for is read as Windows-1252, one character per byte.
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
        Legacy, // a legacy charset of the Encoding Standard (or ISO-2022-KR, HZ), see charset()
    };

    // Implicit, so that Encoding::Utf8 is an Encoding.
    Encoding(Kind kind = Utf8)
        : m_kind(kind)
    {
    }
    // A legacy charset by the Encoding Standard's name for it ("EUC-KR", "Shift_JIS", "windows-874"), read
    // and written with the ICU converter whose table is the one browsers use for it.
    static Encoding legacy(const QByteArray& name);
    // What a label of the Encoding Standard ("latin1", "x-sjis", "tis-620") means to a browser: Windows-1252,
    // UTF-8, UTF-16 without a mark or a legacy charset; nothing for a label the standard does not know, one it
    // maps to its "replacement" encoding or x-user-defined, or a charset whose converter this ICU lacks.
    static std::optional<Encoding> forLabel(QByteArrayView label);

    Kind kind() const { return m_kind; }
    QByteArray charset() const { return m_charset; }
    // The name shown to the user: "UTF-16LE with BOM", "UTF-8 with BOM"; a legacy charset by the Encoding
    // Standard's name, "windows-1252", "EUC-KR", "gb18030".
    QString name() const;
    // The same encoding without a byte-order mark or a stray final byte: a choice of encoding leaves those to
    // the file.
    Encoding withoutMark() const;

    // A UTF-16 file of an odd length ends in a byte that is no part of a character; it is kept as it is, after
    // the text, when the text is saved. -1 for none.
    int strayFinalByte() const { return m_strayFinalByte; }
    Encoding withStrayFinalByte(uchar byte) const;

    friend bool operator==(const Encoding& a, const Encoding& b) = default;

private:
    Kind m_kind;
    qint16 m_strayFinalByte = -1;
    QByteArray m_charset; // Legacy only
};

// Why a file was read in its encoding, as the encoding indicator tells it.
enum class EncodingReason : quint8
{
    NewDocument, // nothing was read: what a new document is saved in
    Mark, // a byte-order mark
    ZeroBytes, // UTF-16 or UTF-32 without a mark, known by the pattern of its zero bytes
    EscapeSequences, // the escape sequences of ISO-2022-JP, ISO-2022-KR or HZ
    Utf8, // bytes that are UTF-8, or UTF-8 with a few stray bytes
    Declaration, // the page's XML declaration or meta charset
    Detector, // the encoding detector's answer (uchardet)
    Fallback, // nothing else gives the bytes back: Windows-1252, one character per byte
    Chosen, // chosen with Reopen with Encoding
    Recovered, // as the document had it when it was recovered after a crash
};

// Every lone LF and every lone CR becomes CR LF; CR LF pairs stay as they are.
QString normaliseLineBreaks(const QString& text);

struct DecodedText
{
    QString text; // line breaks normalised to CR LF
    Encoding encoding;
    EncodingReason reason = EncodingReason::Utf8;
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

// The Unicode forms, then the legacy charsets of the Encoding Standard (and ISO-2022-KR, HZ) by script, those
// this ICU has converters for. The one list of them.
const QList<EncodingChoice>& encodingChoices();

// A file's bytes read in an encoding the user chose rather than the one detected.
struct ChosenDecoding
{
    QString text; // line breaks normalised to CR LF
    Encoding encoding; // the choice, with the file's byte-order mark when it starts with that encoding's, and
    // the stray final byte of a UTF-16 file of odd length
    // -1 when saving the text gives every byte back, line breaks aside; else the line (from 0) of the first
    // byte that would not come back, or of a character the text control would not keep.
    qsizetype lossLine = -1;
};

// The bytes decoded in the chosen encoding. UTF-8 keeps bytes that are no UTF-8 as U+DC80 to U+DCFF, as
// decodeText() does, UTF-16 an odd last byte, and Windows-1252 keeps every byte; other encodings may lose some.
ChosenDecoding decodeAs(QByteArrayView bytes, const Encoding& chosen);

// The text in the given encoding. A character that the encoding cannot hold (Windows-1252 or a legacy
// charset) is written as an HTML numeric character reference, &#N;, so nothing typed is lost. In UTF-8, the
// characters U+DC80 to U+DCFF that stand for stray bytes of the file are written as those bytes; a stray final
// byte of a UTF-16 file follows the text.
QByteArray encodeText(const QString& text, const Encoding& encoding);

// The same for a text kept in pieces, with the same bytes: a large text is encoded slice by slice on
// several threads, straight from the pieces, never copied whole (a legacy charset, whose converter may
// carry a state from one character to the next, takes the text whole).
QByteArray encodeText(const TextBuffer& text, const Encoding& encoding);

} // namespace DocumentFile
