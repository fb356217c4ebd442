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
    // The file is named as its backup would be (x.BAK), so no backup was kept.
    bool isOwnBackup = false;
    // The system's words for why the folder could not be synced once the file had its name; empty when it
    // was. The save is complete, but a power cut could still take the new name back.
    QString folderNotSynced;
};

// Told how many of the bytes are done so far; returning false cancels, and the call throws Cancelled.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// A read or write that its Progress cancelled; a cancelled write leaves the file exactly as before.
struct Cancelled
{
};

// The largest file Quillery opens, in bytes as they are on disk: a larger one is refused with "Text exceeds
// memo capacity", and a save that would write more says so first (see TooLargeToOpen). Opened, a file of
// n bytes is at most 2n UTF-16 units (a byte that is a lone line break becomes CR LF) and n + 1 lines: the
// view's int line numbers and the loader's int progress hold that, and a text buffer takes it in pieces of
// 32-bit offsets. Opening costs 2 to 3 times the file's size in memory: 2.2 GB for a page of this size in
// UTF-8, read in slices; 3.2 GB in Windows-1252, read whole.
inline constexpr qint64 MaxDocumentBytes = qint64(1) << 30;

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

// Reads a document's file again after another program changed it, as read() does, but goes through the
// links at path only as a save with origin would (see write()): a link that would not be followed there is
// not followed here either, and throws CommandError "Cannot open file %s" with a second line naming the path
// and the reason. The Decoded's origin names the same target a save would write.
Decoded readAgain(const QString& path, const FileOrigin& origin, const Progress& progress = {});

// Why a save (or a read again) of a document that came from origin does not go through the links at path:
// the reason write() and readAgain() give on their second line; empty when they go through.
QString refusedLink(const QString& path, const FileOrigin& origin);

// Reads a whole document as read() does, with the same failures, but decodes nothing: the text stays empty,
// for a caller that decodes the bytes in an encoding of its own choice.
Decoded readUndecoded(const QString& path);
// The same for a document's file read again, going through links as readAgain() does.
Decoded readUndecoded(const QString& path, const FileOrigin& origin);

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

// Another program put a file at the path, or wrote into the one there, while write() made the new text
// durable; nothing on disk was changed. A caller that does not ask the user shows it as "Cannot create
// file %s" with the reason.
struct ChangedDuringSave : CommandError
{
    explicit ChangedDuringSave(const QString& path);
};

// A save whose bytes, as they would be written (line breaks and encoding included), are more than it was
// allowed: by default more than MaxDocumentBytes, a file Quillery could not open again. Nothing on disk was
// changed. A caller that does not ask the user shows it as "Text exceeds memo capacity".
struct TooLargeToOpen : CommandError
{
    explicit TooLargeToOpen(qint64 size);

    qint64 bytes;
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
// Throws TooLargeToOpen, before anything is done, when the bytes to write are more than largestBytes: by
// default a file Quillery could not open again. Throws BackupFailed when the backup cannot be made, unless
// withoutBackup is set (the old backup is then left alone). A file named as its own backup would be has none
// (Written::isOwnBackup). A folder that cannot be synced at the end fails nothing (Written::folderNotSynced).
// Throws ChangedDuringSave when, looked at again just before the new file takes the name, the file at path is
// no longer the one the write started from (or there is one where there was none). Throws CommandError
// "Cannot create file %s" when the file cannot be created, the path is no regular file or a link is not
// followed, and "Stream write error" when writing fails (a full disk, the file-size limit); a second line
// names the file and the cause. In every failure the file at path is exactly as before and no temporary file
// stays behind, but for one that could not be removed, which the next save removes.
Written write(const QString& path, const QString& text, Encoding encoding, FileOrigin& origin, bool withoutBackup,
    const Progress& progress = {}, qint64 largestBytes = MaxDocumentBytes);

// The same for a text kept in pieces, which is encoded from its pieces without a copy of the whole text.
Written write(const QString& path, const TextBuffer& text, Encoding encoding, FileOrigin& origin, bool withoutBackup,
    const Progress& progress = {}, qint64 largestBytes = MaxDocumentBytes);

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
    int (*unlink)(const char* path);
    int (*fsyncFolder)(int fd); // the folder's, once the new name is in place
};
SystemCalls& systemCalls();

} // namespace DocumentFile
