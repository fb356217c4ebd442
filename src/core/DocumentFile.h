#pragma once

#include "CommandError.h"
#include "Encoding.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

class QIODevice;
class TextBuffer;

// The document file format: what is on disk, byte for byte, and how it becomes the editor's text.
// No widgets here, so every rule can be tested on bytes and devices alone.
namespace DocumentFile {

// What a save needs to know of the file a document came from, as it was when it was opened or last saved.
struct FileOrigin
{
    QByteArray target; // the end of the path's chain of symbolic links (native); empty when not known
    mode_t mode = 0; // its permission bits; 0 when not known
};

struct Decoded
{
    QString text; // line breaks normalised to CR LF
    Encoding encoding = Encoding::Utf8;
    EncodingReason reason = EncodingReason::Utf8; // why the bytes were taken to be in that encoding
    FileOrigin origin; // filled when read from a path
    // The bytes read and, when read from a path, the file's fstat: what a snapshot of the file is taken
    // from without reading it again (FileSnapshot::fromRead). The bytes cost their size for as long as they
    // are kept: drop them once the snapshot is taken. Empty for a large UTF-8 file, which read() takes in
    // slices (see there); hash then holds the hash of the bytes it decoded, as FileSnapshot computes it.
    QByteArray bytes;
    QByteArray hash;
    struct stat file = {};
};

// What write() put on disk: the bytes and the new file's fstat, for the same kind of snapshot.
struct Written
{
    QByteArray bytes;
    struct stat file = {};
};

// Told how many of the bytes are done so far; returning false cancels, and the call throws Cancelled.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// A read or write that its Progress cancelled; a cancelled write leaves the file exactly as before.
struct Cancelled
{
};

// Files above this size are refused with "Text exceeds memo capacity".
inline constexpr qint64 MaxDocumentBytes = qint64(256) * 1024 * 1024;

// Detects the encoding (see decodeText) and decodes, then normalises the line breaks.
Decoded decode(const QByteArray& bytes);

// The text in the given encoding (see encodeText).
QByteArray encode(const QString& text, Encoding encoding);

// Reads a whole document. A large file that is UTF-8 is read in slices, twice (checked, then decoded and
// hashed), so that its bytes and its text are never all in memory at once; its Decoded has no bytes, but
// their hash.
// Throws CommandError "Cannot open file %s" (native path) when the path is not
// a regular file (or a link to one), cannot be opened or a read fails part-way; "Text exceeds memo
// capacity" when it is larger than MaxDocumentBytes.
Decoded read(const QString& path, const Progress& progress = {});

// Reads a whole document as read() does, with the same failures, but decodes nothing: the text stays empty,
// for a caller that decodes the bytes in an encoding of its own choice.
Decoded readUndecoded(const QString& path);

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

// The previous file could not be kept as the backup (see write()); nothing on disk was changed. A caller
// that does not ask the user shows it as "Cannot create file %s" for the backup, with the reason.
struct BackupFailed : CommandError
{
    BackupFailed(const QString& backup, const QString& why);

    QString backupPath;
    QString reason; // the system's words for the cause, "Is a directory"
};

// Writes text to path, keeping the previous file (if any) as backupName(path). Atomic: the new text goes to
// an unnamed file in the same folder (a hidden temporary name where the file system has no unnamed files)
// and is made durable first; only then, in one step, does the previous file become the backup and the new
// one take the name. When that step fails, the file and the old backup are left as they were.
//
// The new file gets the previous file's permission bits, extended attributes and ACL and, where allowed,
// its owner and group; never an ACL inherited from the folder that the previous file did not have. A file
// that has gone since origin was taken comes back with origin's permission bits. A symbolic link is
// followed only where origin says the path led there, or where the kernel's protected-symlinks rule would
// follow it (the link is the saving user's or the folder's owner's, or the folder is not sticky and
// world-writable). Hidden temporary files of earlier saves of this file that no process holds any more
// are removed. origin is updated to the file as saved.
//
// Throws BackupFailed when the backup cannot be made, unless withoutBackup is set (the old backup is then
// left alone). Throws CommandError "Cannot create file %s" when the file cannot be created, the path is no
// regular file or a link is not followed, and "Stream write error" when writing fails (a full disk, the
// file-size limit); a second line names the file and the cause. In every failure the file at path is
// exactly as before and no temporary file stays behind.
Written write(const QString& path, const QString& text, Encoding encoding, FileOrigin& origin, bool withoutBackup,
    const Progress& progress = {});

// The same for a text kept in pieces, which is encoded from its pieces without a copy of the whole text.
Written write(const QString& path, const TextBuffer& text, Encoding encoding, FileOrigin& origin, bool withoutBackup,
    const Progress& progress = {});

// The same for a path whose origin is not known, asking for a backup.
Written write(const QString& path, const QString& text, Encoding encoding, const Progress& progress = {});

// Takes the bytes fill hands over; throws "Stream write error" (second line: the file and the cause).
using Sink = std::function<void(const char* data, qint64 size)>;

// Writes a file of the program's own (no document: no backup, no rights taken over, no links followed)
// with write()'s atomic, durable sequence: the file gets exactly the permission bits given, whatever the
// umask, and takes the name only once all of it is durable. Throws as write() does, with path exactly as
// before. Returns the new file's fstat.
struct stat writeAtomically(const QString& path, mode_t mode, const std::function<void(const Sink&)>& fill);

// Writes all of data to an opened device, checking every count; throws "Stream write error".
void writeAll(QIODevice& device, const QByteArray& data, const Progress& progress = {});

// The system calls a save makes where tests need them to fail. Only tests change them; restore the copy
// taken before.
struct SystemCalls
{
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*link)(const char* from, const char* to);
    int (*rename)(const char* from, const char* to);
    int (*exchange)(const char* a, const char* b); // swaps two names atomically
};
SystemCalls& systemCalls();

} // namespace DocumentFile
