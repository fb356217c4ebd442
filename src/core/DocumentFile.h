#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QIODevice;

// The document file format: what is on disk, byte for byte, and how it becomes the editor's text.
// No widgets here, so every rule can be tested on bytes and devices alone.
namespace DocumentFile {

enum class Encoding
{
    Utf8, // valid UTF-8 without a byte-order mark; also what a new document is written in
    Utf8Bom, // valid UTF-8 after an EF BB BF mark, which is written back
    Utf16LE, // FF FE mark, written back
    Utf16BE, // FE FF mark, written back
    Windows1252, // anything else: one character per byte, every byte value kept
};

struct Decoded
{
    QString text; // line breaks normalised to CR LF
    Encoding encoding = Encoding::Utf8;
};

// Told how many of the bytes are done so far; returning false cancels, and the call throws Cancelled.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// A read or write that its Progress cancelled; a cancelled write leaves the file exactly as before.
struct Cancelled
{
};

// Files above this size are refused with "Text exceeds memo capacity".
inline constexpr qint64 MaxDocumentBytes = qint64(256) * 1024 * 1024;

// Every lone LF and every lone CR becomes CR LF; CR LF pairs stay as they are.
QString normaliseLineBreaks(const QString& text);

// Detects the encoding (see Encoding) and decodes, then normalises the line breaks.
Decoded decode(const QByteArray& bytes);

// The text in the given encoding. A character that the encoding cannot hold (only possible for
// Windows-1252) is written as an HTML numeric character reference, &#N;, so nothing typed is lost.
QByteArray encode(const QString& text, Encoding encoding);

// Reads a whole document. Throws CommandError "Cannot open file %s" (native path) when the path is not
// a regular file (or a link to one), cannot be opened or a read fails part-way; "Text exceeds memo
// capacity" when it is larger than MaxDocumentBytes.
Decoded read(const QString& path, const Progress& progress = {});

// Reads all of an opened device, with the same failures as read().
Decoded read(QIODevice& device, const QString& pathForMessages, const Progress& progress = {});

// Everything after the last '/': the name shown in captions and messages.
QString fileNamePart(const QString& path);

// The path with its extension (from the last '.' after the last '/') replaced by ".BAK", or ".BAK"
// appended when the name has none.
QString backupName(const QString& path);

// True when the file exists and may not be written: its owner-write bit is clear, or the process
// cannot write it (read-only mount, immutable file). A file that does not exist is not read-only.
bool isReadOnly(const QString& path);

// Writes text to path, keeping the previous file (if any) as backupName(path). Atomic: the new text goes
// to a temporary file in the same folder and is made durable first; only then does the previous file
// become the backup and the new one take the name. Keeps permission bits and, where allowed, owner and
// group; writes through a symbolic link to its target. Throws CommandError "Cannot create file %s" when
// the file cannot be created (or the path is no regular file) and "Stream write error" when writing
// fails; in both cases the file at path is exactly as before.
void write(const QString& path, const QString& text, Encoding encoding, const Progress& progress = {});

// Writes all of data to an opened device, checking every count; throws "Stream write error".
void writeAll(QIODevice& device, const QByteArray& data, const Progress& progress = {});

} // namespace DocumentFile
