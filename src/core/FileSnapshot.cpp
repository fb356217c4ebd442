/*
 * Builds a snapshot of a file from a stat and a hash of its bytes, and judges from two snapshots
 * what became of the file. A look at a path goes through checkFile: a fresh stat settles the
 * matter when it can, otherwise the file is read and hashed and compare weighs the result against
 * the known snapshot. The time a snapshot was taken decides how far its stat can be relied on, so
 * the clock is read before the hashing starts. A snapshot can also be written out as a compact
 * record and read back.
 */
#include "FileSnapshot.h"

#include "DocumentFile.h"

#include <QCryptographicHash>
#include <QtConcurrent>
#include <QtEndian>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Wider than any file system's timestamp granularity (FAT: 2 s).
constexpr qint64 RacyNs = qint64(FileSnapshot::RacyMs) * 1000 * 1000;

qint64 nanoseconds(const struct timespec& t)
{
    return qint64(t.tv_sec) * 1000 * 1000 * 1000 + t.tv_nsec;
}

qint64 nowNs()
{
    // File times count from the same epoch as this clock, so isRacy can subtract one from the
    // other.
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// The bytes of an open file, hashed in slices; empty when a read fails.
QByteArray hashOf(int fd)
{
    QCryptographicHash hash(FileSnapshot::HashAlgorithm);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (off_t offset = 0;;) {
        // The offset is kept here and moves by what was really read, so a short read just
        // continues where it stopped.
        const ssize_t got = ::pread(fd, buffer.data(), size_t(buffer.size()), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            return hash.result();
        hash.addData(QByteArrayView(buffer.constData(), got));
        offset += got;
    }
}

} // namespace

void FileSnapshot::takeStat(const struct stat& file)
{
    m_exists = true;
    m_device = file.st_dev;
    m_inode = file.st_ino;
    m_size = file.st_size;
    m_modifiedNs = nanoseconds(file.st_mtim);
    m_changedNs = nanoseconds(file.st_ctim);
}

FileSnapshot FileSnapshot::fromBytes(const struct stat& file, QByteArrayView bytes)
{
    FileSnapshot snapshot;
    snapshot.m_takenNs = nowNs();
    snapshot.takeStat(file);
    snapshot.m_hash = QCryptographicHash::hash(bytes, HashAlgorithm);
    return snapshot;
}

FileSnapshot FileSnapshot::fromRead(const DocumentFile::Decoded& read)
{
    // An empty file has no bytes either; without a hash from the read it goes this way too and
    // gets the hash of no bytes.
    if (!read.bytes.isEmpty() || read.hash.isEmpty())
        return fromBytes(read.file, read.bytes);
    FileSnapshot snapshot;
    snapshot.m_takenNs = nowNs();
    snapshot.takeStat(read.file);
    snapshot.m_hash = read.hash;
    return snapshot;
}

QFuture<FileSnapshot> FileSnapshot::fromBytesAsync(const struct stat& file, const QByteArray& bytes)
{
    // The clock is read now, with the stat fresh, not when the worker gets to it: a late time would make a
    // racy snapshot look trustworthy.
    FileSnapshot snapshot;
    snapshot.m_takenNs = nowNs();
    snapshot.takeStat(file);
    return QtConcurrent::run([snapshot, bytes]() mutable {
        snapshot.m_hash = QCryptographicHash::hash(bytes, HashAlgorithm);
        return snapshot;
    });
}

FileSnapshot FileSnapshot::read(const QString& path)
{
    FileSnapshot snapshot;
    // Read before the stat: a time that is too early can only make the snapshot look racier, which
    // costs a read but hides no change.
    snapshot.m_takenNs = nowNs();
    const QByteArray native = DocumentFile::encodeName(path);
    struct stat st;
    // Only a regular file counts; a FIFO put in its place must not hang the read.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return snapshot;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        snapshot.takeStat(st); // there, but unreadable: its bytes are unknown
        return snapshot;
    }
    // The name may have passed to another file since the stat above. Asking the open descriptor
    // makes identity, size and hash belong to one file; if that is no regular file, the snapshot
    // stays that of no file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        snapshot.takeStat(st);
        snapshot.m_hash = hashOf(fd);
    }
    ::close(fd);
    return snapshot;
}

FileSnapshot::Change FileSnapshot::compare(const FileSnapshot& known, const FileSnapshot& now)
{
    if (!now.m_exists)
        return known.m_exists ? Change::Gone : Change::Unchanged;
    // Bytes that could not be read are never taken for the same.
    const bool sameBytes
        = known.m_exists && !known.m_hash.isEmpty() && known.m_size == now.m_size && known.m_hash == now.m_hash;
    // A file where none was known ends here as Replaced, since sameBytes is then false.
    if (!known.m_exists || known.m_device != now.m_device || known.m_inode != now.m_inode)
        return sameBytes ? Change::Touched : Change::Replaced;
    if (!sameBytes)
        return Change::Changed;
    const bool sameTimes = known.m_modifiedNs == now.m_modifiedNs && known.m_changedNs == now.m_changedNs;
    return sameTimes ? Change::Unchanged : Change::Touched;
}

// A record, numbers little-endian: u8 1 when the file existed; u64 device, u64 inode; i64 size; i64 mtime,
// ctime and the time taken, in nanoseconds; u8 the hash's length and the hash.
namespace {

template <typename T> void appendNumber(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

template <typename T> bool takeNumber(QByteArrayView& from, T& value)
{
    if (from.size() < qsizetype(sizeof(T)))
        return false;
    value = qFromLittleEndian<T>(from.data());
    from = from.sliced(sizeof(T));
    return true;
}

} // namespace

// Fifty bytes of fixed fields and then the hash: 82 with a 32-byte Blake2b-256 hash, 50 when the
// bytes could not be read. fromRecord takes the fields in this same order, so the two must change
// together.
QByteArray FileSnapshot::record() const
{
    QByteArray out;
    appendNumber(out, quint8(m_exists ? 1 : 0));
    appendNumber(out, quint64(m_device));
    appendNumber(out, quint64(m_inode));
    appendNumber(out, qint64(m_size));
    appendNumber(out, qint64(m_modifiedNs));
    appendNumber(out, qint64(m_changedNs));
    appendNumber(out, qint64(m_takenNs));
    appendNumber(out, quint8(m_hash.size()));
    out.append(m_hash);
    return out;
}

std::optional<FileSnapshot> FileSnapshot::fromRecord(QByteArrayView record)
{
    FileSnapshot snapshot;
    quint8 exists = 0;
    quint64 device = 0;
    quint64 inode = 0;
    quint8 hashSize = 0;
    // Each call cuts its number off the front of the view, so after the last one only the hash may
    // remain. A record cut short or with bytes left over fails the final size check.
    if (!takeNumber(record, exists) || exists > 1 || !takeNumber(record, device) || !takeNumber(record, inode)
        || !takeNumber(record, snapshot.m_size) || !takeNumber(record, snapshot.m_modifiedNs)
        || !takeNumber(record, snapshot.m_changedNs) || !takeNumber(record, snapshot.m_takenNs)
        || !takeNumber(record, hashSize) || record.size() != hashSize)
        return std::nullopt;
    snapshot.m_exists = exists == 1;
    snapshot.m_device = dev_t(device);
    snapshot.m_inode = ino_t(inode);
    snapshot.m_hash = record.toByteArray();
    return snapshot;
}

bool FileSnapshot::isRacy() const
{
    // The later of the two times counts. A file changed at 10.0 s and looked at 12.5 s is racy
    // (2.5 s is under 3 s); looked at 13.0 s it is not. A file time ahead of the clock gives a
    // negative difference and is racy too.
    return m_takenNs - std::max(m_modifiedNs, m_changedNs) < RacyNs;
}

bool FileSnapshot::statProvesSame(const struct stat& now) const
{
    return m_exists && !m_hash.isEmpty() && !isRacy() && S_ISREG(now.st_mode) && now.st_dev == m_device
        && now.st_ino == m_inode && now.st_size == m_size && nanoseconds(now.st_mtim) == m_modifiedNs
        && nanoseconds(now.st_ctim) == m_changedNs;
}

FileCheck checkFile(const FileSnapshot& known, const QString& path)
{
    struct stat st;
    // The known snapshot is handed back as it was, with its own taken time. A failed stat falls
    // through to the read, where a missing file becomes Gone, or Unchanged if none was known.
    if (::stat(DocumentFile::encodeName(path).constData(), &st) == 0 && known.statProvesSame(st))
        return {FileSnapshot::Change::Unchanged, known};
    FileCheck check;
    check.now = FileSnapshot::read(path);
    check.change = FileSnapshot::compare(known, check.now);
    return check;
}

QFuture<FileCheck> checkFileAsync(const FileSnapshot& known, const QString& path)
{
    // Both are captured by value, so the caller's objects may go away before the worker runs.
    return QtConcurrent::run([known, path] { return checkFile(known, path); });
}
