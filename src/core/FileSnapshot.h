#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFuture>
#include <QString>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

// What a document knows of its file: the identity (device, inode), size and times the file had when it
// was read or last written, and a hash of its bytes. Taken from the bytes just read or written, so the
// file is never read a second time for it; compared with a later look at the path to tell what another
// program did meanwhile.
namespace DocumentFile {
struct Decoded;
}

class FileSnapshot
{
public:
    // Fast (about 700 MB/s here, five times SHA-256) and without the collisions that would let two different
    // versions of a file pass for one. A read that hashes as it goes (DocumentFile's sliced read) uses it too.
    static constexpr auto HashAlgorithm = QCryptographicHash::Blake2b_256;

    enum class Change
    {
        Unchanged, // the very same file, bytes and times
        // The same bytes with other times or under a new inode (touch, a copy of the same bytes put in its
        // place, a chmod): not a change. Nobody's work is in a timestamp, and reloading or asking would only
        // cry wolf; the document takes the new snapshot silently so the next look is cheap again.
        Touched,
        Changed, // the same file, other bytes (written in place: an append, a rewrite)
        Replaced, // another file with other bytes took the name (an atomic save by another editor, a new file)
        Gone, // no regular file at the path any more (deleted, moved away)
    };

    // No file: what a new document has, or a path with nothing there.
    FileSnapshot() = default;

    // From the fstat and the bytes of a file just read or written.
    static FileSnapshot fromBytes(const struct stat& file, QByteArrayView bytes);
    // From a file just read from a path: its bytes, or the hash the read computed where it kept none.
    static FileSnapshot fromRead(const DocumentFile::Decoded& read);
    // The same with the hash computed on a worker thread; bytes is shared, not copied.
    static QFuture<FileSnapshot> fromBytesAsync(const struct stat& file, const QByteArray& bytes);
    // Reads the file at path as it is now, in slices (never all of it in memory).
    static FileSnapshot read(const QString& path);

    // What became of known, as now shows it; both taken with a hash.
    static Change compare(const FileSnapshot& known, const FileSnapshot& now);

    // The snapshot as a few bytes (under a hundred) that outlive the program, as the recovery journal keeps
    // it, and back: every field, the time it was taken included, so that a snapshot read back proves by its
    // stat just what it proved when it was taken. Nothing when the bytes are no such record.
    QByteArray record() const;
    static std::optional<FileSnapshot> fromRecord(QByteArrayView record);

    bool exists() const { return m_exists; }
    dev_t device() const { return m_device; }
    ino_t inode() const { return m_inode; }
    qint64 size() const { return m_size; }
    qint64 modifiedNs() const { return m_modifiedNs; }
    // Empty when the bytes could not be read.
    QByteArray hash() const { return m_hash; }

    // The stat alone tells this is the same file with the same bytes: every field matches and the times are
    // old enough to be trusted (see isRacy).
    bool statProvesSame(const struct stat& now) const;
    // File times come from a coarse clock (a few milliseconds; 2 s on some file systems), so another write
    // within that tick of ours leaves the times as they were. A snapshot whose times are that close to when
    // it was taken proves nothing by its stat: its bytes are compared.
    bool isRacy() const;
    static constexpr int RacyMs = 3000;

private:
    void takeStat(const struct stat& file);

    bool m_exists = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    qint64 m_size = 0;
    qint64 m_modifiedNs = 0;
    qint64 m_changedNs = 0; // ctime: moves on every write and chmod, and cannot be set back by touch
    qint64 m_takenNs = 0; // the real-time clock when the stat was known
    QByteArray m_hash;
};

// One look at a file against what the document knows of it.
struct FileCheck
{
    FileSnapshot::Change change = FileSnapshot::Change::Unchanged;
    FileSnapshot now; // what is there now: the document's new snapshot once it reloads, or for Touched

    // Another program's bytes are there, or none: the document must reload, ask, or say the file is gone.
    bool needsAttention() const
    {
        return change == FileSnapshot::Change::Changed || change == FileSnapshot::Change::Replaced
            || change == FileSnapshot::Change::Gone;
    }
};

// Looks at path again: a stat, and a read with a hash only when the stat cannot prove the file unchanged.
FileCheck checkFile(const FileSnapshot& known, const QString& path);
// The same on a worker thread.
QFuture<FileCheck> checkFileAsync(const FileSnapshot& known, const QString& path);
