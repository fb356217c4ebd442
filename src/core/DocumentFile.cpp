#include "DocumentFile.h"

#include "CommandError.h"
#include "FileSnapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QList>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace DocumentFile {

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw CommandError(message);
}

QString cannotOpen(const QString& path)
{
    return QStringLiteral("Cannot open file ") + QDir::toNativeSeparators(path);
}

QString cannotCreate(const QString& path)
{
    return QStringLiteral("Cannot create file ") + QDir::toNativeSeparators(path);
}

QString tooLarge()
{
    return QStringLiteral("Text exceeds memo capacity");
}

// How much a read or write with a Progress does between two reports.
constexpr qint64 ProgressStep = qint64(4) << 20;

QString streamWriteError()
{
    return QStringLiteral("Stream write error");
}

struct Descriptor
{
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    explicit Descriptor(int handle)
        : fd(handle)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

int systemOpen(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int systemExchange(const char* a, const char* b)
{
    return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

SystemCalls& calls()
{
    return systemCalls();
}

// A call that a signal interrupted before it did anything (EINTR: an open on a slow file system, an fsync,
// an unlink on FUSE or NFS) is made again. A rename is not: interrupted, it may have been done all the
// same, and an exchange made again would undo it; close is not either, as Linux has closed the descriptor.
template <typename Call> auto retried(Call&& call)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

int openRetried(const char* path, int flags, mode_t mode = 0)
{
    return retried([&] { return calls().open(path, flags, mode); });
}

// Gone afterwards, or false with errno set. A name that went meanwhile counts as removed.
bool unlinkRetried(const char* path)
{
    return retried([&] { return calls().unlink(path); }) == 0 || errno == ENOENT;
}

QString systemReason(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

// The first line as the user has always seen it, then the file and the cause.
[[noreturn]] void failWith(const QString& message, const QByteArray& file, const QString& reason)
{
    fail(message + u'\n' + QDir::toNativeSeparators(decodeFileName(file)) + QStringLiteral(": ") + reason);
}

[[noreturn]] void failWith(const QString& message, const QByteArray& file, int error)
{
    failWith(message, file, systemReason(error));
}

// A size limit (RLIMIT_FSIZE) would end the program by SIGXFSZ, the unsaved text with it; ignored, the
// write that crosses the limit fails with EFBIG and is reported like a full disk.
void ignoreFileSizeSignal()
{
    static const bool ignored = ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    Q_UNUSED(ignored);
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

QByteArray namePart(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Hidden temporary names beside a file: "." + the name's first 100 bytes (short enough for NAME_MAX) + "."
// + a random base-36 number + "~".
QByteArray temporaryPrefix(const QByteArray& target)
{
    return '.' + namePart(target).left(100) + '.';
}

QByteArray temporaryName(const QByteArray& target)
{
    const QByteArray random = QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    return folderOf(target) + '/' + temporaryPrefix(target) + random + '~';
}

bool isTemporaryNameOf(const QByteArray& entry, const QByteArray& prefix)
{
    if (!entry.startsWith(prefix) || !entry.endsWith('~') || entry.size() < prefix.size() + 2)
        return false;
    const QByteArray random = entry.mid(prefix.size(), entry.size() - prefix.size() - 1);
    return std::all_of(
        random.begin(), random.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// A temporary name that is removed when it goes out of scope, unless released.
class TemporaryName
{
public:
    TemporaryName() = default;
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName()
    {
        // Should even that fail, the next save removes the file (see removeLeftovers).
        if (!path.isEmpty())
            unlinkRetried(path.constData());
    }
    void release() { path.clear(); }

    QByteArray path;
};

// A new file beside a target. It is unnamed (O_TMPFILE) where the file system allows, so that nothing is
// left behind if the program dies before it has a name; otherwise it has a temporary name, and an earlier
// save's file of that kind is removed by the next save (see removeLeftovers). Either way it carries an
// flock while it is open, which tells other saves that it is in use.
class NewFile
{
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool create(const QByteArray& target, mode_t mode)
    {
        fd = openRetried(folderOf(target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        // Without privileges an unnamed file can be given a name only through /proc; without it, the
        // temporary has a name from the start.
        struct stat st;
        if (fd >= 0 && ::lstat(procPath().constData(), &st) != 0) {
            ::close(fd);
            fd = -1;
        }
        for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
            QByteArray name = temporaryName(target);
            fd = openRetried(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
            if (fd >= 0)
                m_name.path = std::move(name);
            else if (errno != EEXIST)
                return false;
        }
        if (fd < 0)
            return false;
        // Another save seeing the file locked leaves it alone; an flock that fails only makes that less sure.
        [[maybe_unused]] const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        return true;
    }

    // Made durable. close() can report a late write error; the lock stays with a second descriptor. A close
    // that a signal interrupted has closed all the same, after the fsync: no error of the file.
    bool finish()
    {
        if (retried([&] { return calls().fsync(fd); }) != 0)
            return false;
        const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (kept < 0)
            return false;
        const bool closed = ::close(fd) == 0 || errno == EINTR;
        fd = kept;
        return closed;
    }

    // The name the file has, giving an unnamed one a temporary name first; empty on failure (errno set).
    QByteArray named(const QByteArray& target)
    {
        for (int attempt = 0; m_name.path.isEmpty() && attempt < 16; ++attempt) {
            QByteArray name = temporaryName(target);
            if (::linkat(AT_FDCWD, procPath().constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0
                || ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)
                m_name.path = std::move(name);
            else if (errno != EEXIST && errno != EINTR) // interrupted: another name, in case it was made
                return {};
        }
        return m_name.path;
    }

    // The name now belongs to the file it was given to (or is gone).
    void release() { m_name.release(); }
    const QByteArray& path() const { return m_name.path; }

    int fd = -1;

private:
    QByteArray procPath() const { return "/proc/self/fd/" + QByteArray::number(fd); }

    TemporaryName m_name;
};

// Removes the hidden temporary files that saves of target left behind when they were killed, those that
// no running save still holds (an flock). Whatever cannot be opened or locked is left alone.
void removeLeftovers(const QByteArray& target)
{
    const QByteArray folder = folderOf(target);
    const QByteArray prefix = temporaryPrefix(target);
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    QList<QByteArray> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (isTemporaryNameOf(QByteArray(entry->d_name), prefix))
            found.append(folder + '/' + entry->d_name);
    }
    ::closedir(dir);
    for (const QByteArray& name : std::as_const(found)) {
        const Descriptor file(openRetried(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat opened;
        struct stat there;
        if (file.fd >= 0 && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(file.fd, &opened) == 0
            && S_ISREG(opened.st_mode) && ::lstat(name.constData(), &there) == 0 && there.st_ino == opened.st_ino
            && there.st_dev == opened.st_dev)
            unlinkRetried(name.constData());
    }
}

// The file a save replaces: the end of the chain of symbolic links at path (it need not exist yet), or
// nothing for a loop. blocked tells whether a link on the way is one the kernel's protected-symlinks rule
// would not follow: in a sticky, world-writable folder, owned neither by the saving user nor by the
// folder's owner.
std::optional<QByteArray> resolveLinks(QByteArray path, bool* blocked = nullptr)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        struct stat folder;
        if (blocked && ::stat(folderOf(path).constData(), &folder) == 0 && (folder.st_mode & S_ISVTX)
            && (folder.st_mode & S_IWOTH) && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid)
            *blocked = true;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
        if (length <= 0 || length >= target.size())
            return std::nullopt;
        target.truncate(length);
        path = target.startsWith('/') ? target : folderOf(path) + '/' + target;
    }
    return std::nullopt; // a loop
}

// Where a save or a read again of a document that came from origin goes through the links at path: the end
// of them, or the reason it does not.
struct LinkEnd
{
    QByteArray target;
    QString refusal; // empty when target is where the links lead
};

LinkEnd linkEnd(const QByteArray& path, const FileOrigin& origin)
{
    bool blocked = false;
    const std::optional<QByteArray> target = resolveLinks(path, &blocked);
    if (!target)
        return {{}, systemReason(ELOOP)};
    // A link that was not there when the file was opened, where the kernel would not follow it either:
    // another user may have put it in place of the file to redirect the save, or to have a reload read a
    // file of their choice and the next save write into it.
    if (blocked && *target != origin.target)
        return {{},
            QStringLiteral("a symbolic link owned by another user in a sticky world-writable folder is not followed")};
    return {*target, {}};
}

constexpr char AccessAcl[] = "system.posix_acl_access";

// Copies every extended attribute of the previous file, its ACL (system.posix_acl_access) among them, as
// cp --preserve=all does: read from the open file where it could be opened, else by its name. One that the
// new file cannot take (a security label the user may not set) is left out, as cp does; the mode set
// after it bounds what the new file allows. Returns whether the previous file had an ACL.
bool copyAttributes(int source, const QByteArray& sourcePath, int fd)
{
    const auto list = [&](char* names, size_t size) {
        return source >= 0 ? ::flistxattr(source, names, size) : ::llistxattr(sourcePath.constData(), names, size);
    };
    const auto get = [&](const char* name, void* value, size_t size) {
        return source >= 0 ? ::fgetxattr(source, name, value, size)
                           : ::lgetxattr(sourcePath.constData(), name, value, size);
    };
    QByteArray names;
    for (int attempt = 0; attempt < 4; ++attempt) { // the list may grow between the two calls
        const ssize_t size = list(nullptr, 0);
        if (size <= 0)
            return false;
        names.resize(size);
        const ssize_t got = list(names.data(), size_t(names.size()));
        if (got >= 0) {
            names.truncate(got);
            break;
        }
        names.clear();
        if (errno != ERANGE)
            return false;
    }
    bool hadAcl = false;
    QByteArray value;
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t size = get(name.constData(), nullptr, 0);
        if (size < 0)
            continue;
        value.resize(size);
        const ssize_t got = get(name.constData(), value.data(), size_t(value.size()));
        if (got < 0)
            continue;
        if (name == AccessAcl)
            hadAcl = true;
        [[maybe_unused]] const bool set = ::fsetxattr(fd, name.constData(), value.constData(), size_t(got), 0) == 0;
    }
    return hadAcl;
}

// Gives a new file the rights of the file it replaces, before it takes the name: owner and group where
// allowed, extended attributes and ACL, then the mode. fchown comes first because it clears set-id bits.
// Where the owner or group cannot be kept (an unprivileged user saving a file of another group), the set-id
// bits go and the group gets no more than others have, so the new file is never open to more people than
// the old one. An ACL the new file inherited from the folder's default ACL goes unless the previous file
// had one too.
bool takeRights(int fd, const struct stat& previous, int source, const QByteArray& sourcePath)
{
    // EPERM is expected for another user's file; the mode below accounts for what could not be kept.
    [[maybe_unused]] const bool owned
        = ::fchown(fd, previous.st_uid, previous.st_gid) == 0 || ::fchown(fd, uid_t(-1), previous.st_gid) == 0;
    if (!copyAttributes(source, sourcePath, fd))
        ::fremovexattr(fd, AccessAcl); // ENODATA when nothing was inherited; ENOTSUP where ACLs do not exist
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    mode_t mode = previous.st_mode & 07777;
    if (now.st_uid != previous.st_uid)
        mode &= ~mode_t(S_ISUID);
    if (now.st_gid != previous.st_gid) {
        mode &= ~mode_t(S_ISGID);
        mode = (mode & ~mode_t(S_IRWXG)) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
    }
    return ::fchmod(fd, mode) == 0; // the umask does not apply to fchmod
}

// A file that went away after it was opened comes back with the bits it had, not the umask's default,
// and without an ACL inherited from the folder.
bool takeMode(int fd, mode_t mode)
{
    ::fremovexattr(fd, AccessAcl);
    return ::fchmod(fd, mode & 0777) == 0;
}

bool writeFully(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = calls().write(fd, data, size_t(std::min<qint64>(size, qint64(1) << 30)));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Where hard links are not possible, the backup is a durable copy with the previous file's rights.
bool copyInto(NewFile& copy, const QByteArray& target, int source, const struct stat& previous)
{
    if (source < 0) {
        errno = EACCES; // the previous file could not be opened for reading
        return false;
    }
    if (!copy.create(target, 0600) || !takeRights(copy.fd, previous, source, target))
        return false;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(source, buffer.data(), size_t(buffer.size()), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (!writeFully(copy.fd, buffer.constData(), got))
            return false;
        offset += got;
    }
    return copy.finish() && !copy.named(target).isEmpty();
}

// The previous file under a temporary name, ready to become the backup: a second hard link, or a copy
// where links are not possible. Returns false with errno set when it cannot be made; an empty staged
// name with true when the previous file has gone meanwhile, so there is nothing to keep.
bool stageBackup(
    TemporaryName& staged, NewFile& copy, const QByteArray& target, int source, const struct stat& previous)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = temporaryName(target);
        if (calls().link(target.constData(), name.constData()) == 0) {
            staged.path = name;
            return true;
        }
        if (errno == ENOENT)
            return true;
        if (errno != EEXIST && errno != EINTR) // interrupted: another name, in case it was made
            break;
    }
    if (!copyInto(copy, target, source, previous))
        return false;
    staged.path = copy.path();
    copy.release();
    return true;
}

// Puts the staged previous file under the backup name and keeps the old backup (if any) under a temporary
// name, so that the step can be undone until the new file has its name.
class BackupSwap
{
public:
    BackupSwap(TemporaryName& staged, QByteArray backup, QByteArray target)
        : m_staged(staged)
        , m_backup(std::move(backup))
        , m_target(std::move(target))
    {
    }

    // False with errno set when the backup cannot take the staged file.
    bool apply()
    {
        struct stat st;
        if (::lstat(m_backup.constData(), &st) != 0) {
            if (errno != ENOENT)
                return false;
            if (calls().rename(m_staged.path.constData(), m_backup.constData()) != 0)
                return false;
            m_staged.release();
            m_how = Renamed;
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        // While the old backup is open, its flock keeps other saves from taking it for a leftover.
        m_oldBackup = openRetried(m_backup.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (m_oldBackup >= 0)
            ::flock(m_oldBackup, LOCK_SH | LOCK_NB);
        if (calls().exchange(m_staged.path.constData(), m_backup.constData()) == 0) {
            m_how = Exchanged; // the staged name now holds the old backup
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return false;
        // No atomic exchange here: the old backup steps aside first.
        m_aside.path = temporaryName(m_target);
        if (calls().rename(m_backup.constData(), m_aside.path.constData()) != 0) {
            m_aside.release();
            return false;
        }
        if (calls().rename(m_staged.path.constData(), m_backup.constData()) != 0) {
            const int error = errno;
            // Put back; should even that fail, the old backup stays under the temporary name, not removed.
            calls().rename(m_aside.path.constData(), m_backup.constData());
            m_aside.release();
            errno = error;
            return false;
        }
        m_staged.release();
        m_how = MovedAside;
        return true;
    }

    // The new file did not take its name: the old backup goes back. If even that fails, it stays under
    // its temporary name rather than be removed.
    void undo()
    {
        switch (m_how) {
        case None:
            break;
        case Renamed:
            unlinkRetried(m_backup.constData());
            break;
        case Exchanged:
            if (calls().exchange(m_staged.path.constData(), m_backup.constData()) != 0)
                m_staged.release();
            break;
        case MovedAside:
            calls().rename(m_aside.path.constData(), m_backup.constData());
            m_aside.release();
            break;
        }
        m_how = None;
    }

    ~BackupSwap()
    {
        if (m_oldBackup >= 0)
            ::close(m_oldBackup);
        // After a completed save the temporary names hold the old backup and are removed with it.
    }

private:
    enum How
    {
        None,
        Renamed,
        Exchanged,
        MovedAside
    };
    TemporaryName& m_staged;
    QByteArray m_backup;
    QByteArray m_target;
    TemporaryName m_aside;
    How m_how = None;
    int m_oldBackup = -1;
};

// Makes the folder's new names durable. The new name is in place by now, so a folder that cannot be synced
// does not make the save a failure; the system's words for why are returned (empty when it was synced), as
// a power cut may still take the name back.
QString syncFolder(const QByteArray& folder)
{
    const Descriptor handle(openRetried(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (handle.fd < 0 || retried([&] { return calls().fsyncFolder(handle.fd); }) != 0)
        return systemReason(errno);
    return {};
}

} // namespace

TooLargeToOpen::TooLargeToOpen(qint64 size)
    : CommandError(tooLarge())
    , bytes(size)
{
}

BackupFailed::BackupFailed(const QString& backup, const QString& why)
    : CommandError(cannotCreate(backup) + u'\n' + QDir::toNativeSeparators(backup) + QStringLiteral(": ") + why)
    , backupPath(backup)
    , reason(why)
{
}

ChangedDuringSave::ChangedDuringSave(const QString& path)
    : CommandError(cannotCreate(path) + u'\n' + QDir::toNativeSeparators(path)
        + QStringLiteral(": changed by another program during the save"))
{
}

SystemCalls& systemCalls()
{
    static SystemCalls calls {systemOpen, ::write, ::fsync, ::link, ::rename, systemExchange, ::unlink, ::fsync};
    return calls;
}

Decoded decode(const QByteArray& bytes)
{
    DecodedText decoded = decodeText(bytes);
    Decoded result;
    result.text = std::move(decoded.text);
    result.encoding = std::move(decoded.encoding);
    result.reason = decoded.reason;
    return result;
}

QByteArray encode(const QString& text, Encoding encoding)
{
    return encodeText(text, encoding);
}

namespace {

QByteArray readBytes(QIODevice& device, const QString& pathForMessages, const Progress& progress)
{
    if (!device.isOpen() || !device.isReadable())
        fail(cannotOpen(pathForMessages));
    const qint64 known = device.isSequential() ? 0 : std::max<qint64>(device.size() - device.pos(), 0);
    if (known > MaxDocumentBytes)
        fail(tooLarge());
    QByteArray bytes;
    bytes.reserve(known + 1); // one more, so the end shows without growing the buffer
    qint64 have = 0;
    for (;;) {
        const qint64 room = bytes.capacity() - have;
        qint64 want = std::min(room > 0 ? room : qint64(1) << 20, MaxDocumentBytes + 1 - have);
        if (progress)
            want = std::min(want, ProgressStep); // small steps, so the progress moves and a cancel is heard
        bytes.resize(have + want);
        const qint64 got = device.read(bytes.data() + have, want);
        if (got < 0)
            fail(cannotOpen(pathForMessages)); // a read failing part-way is no shorter document
        have += got;
        if (have > MaxDocumentBytes)
            fail(tooLarge());
        if (got == 0)
            break;
        if (progress && !progress(have, std::max(known, have)))
            throw Cancelled();
    }
    bytes.truncate(have);
    return bytes;
}

// From this size on a file that is plain UTF-8 is read in slices, twice, rather than whole: its bytes and its
// text are then never both in memory, and the text alone costs two bytes a character.
constexpr qint64 SlicedReadBytes = qint64(4) << 20;
constexpr qsizetype ReadSlice = qsizetype(1) << 20;

bool isContinuation(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

// Reads up to ReadSlice bytes at offset into slice and returns how many of them end whole: not inside a
// UTF-8 sequence and not between a CR and its LF, unless the file ends there. -1 when a read fails.
qsizetype readSlice(int fd, qint64 offset, qint64 size, QByteArray& slice)
{
    const qint64 want = std::min<qint64>(ReadSlice, size - offset);
    slice.resize(qsizetype(want));
    qint64 have = 0;
    while (have < want) {
        const ssize_t got = ::pread(fd, slice.data() + have, size_t(want - have), offset + have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        have += got;
    }
    qsizetype cut = slice.size();
    if (offset + cut == size)
        return cut;
    for (int back = 0; back < 4 && cut > 0 && isContinuation(slice.at(cut - 1)); ++back)
        --cut;
    if (cut > 0 && uchar(slice.at(cut - 1)) >= 0xC0)
        --cut; // the lead of a sequence that goes on in the next slice
    if (cut > 0 && slice.at(cut - 1) == '\r')
        --cut;
    return cut;
}

// Hashes the slices of a read one slice behind it, on a thread of the pool, so that the hash costs the read
// next to no time: each slice is read into a buffer of its own, which is used again only once its hash is in.
class SliceHasher
{
public:
    SliceHasher()
        : m_hash(FileSnapshot::HashAlgorithm)
    {
    }
    ~SliceHasher() { m_running.waitForFinished(); }
    SliceHasher(const SliceHasher&) = delete;
    SliceHasher& operator=(const SliceHasher&) = delete;

    // Where the next slice is to be read.
    QByteArray& buffer() { return m_buffers[m_next]; }
    // Hashes the first size bytes of buffer() behind the caller, who may go on reading them meanwhile.
    void add(qsizetype size)
    {
        m_running.waitForFinished();
        const QByteArrayView bytes(m_buffers[m_next].constData(), size);
        m_running = QtConcurrent::run([this, bytes] { m_hash.addData(bytes); });
        m_next ^= 1;
    }
    QByteArray result()
    {
        m_running.waitForFinished();
        return m_hash.result();
    }

private:
    QCryptographicHash m_hash;
    QByteArray m_buffers[2];
    int m_next = 0;
    QFuture<void> m_running;
};

// ISO-2022-JP, ISO-2022-KR and HZ pass for UTF-8: a file that may be one is left to decode(). With memchr,
// as this runs over every byte of a large file.
bool mayBeEscaped(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return false;
    const char* const end = bytes.data() + bytes.size();
    if (std::memchr(bytes.data(), '\x1b', size_t(bytes.size())))
        return true;
    for (auto* p = static_cast<const char*>(std::memchr(bytes.data(), '~', size_t(bytes.size()))); p;
         p = static_cast<const char*>(std::memchr(p + 1, '~', size_t(end - p - 1)))) {
        if (p + 1 < end && p[1] == '{')
            return true;
    }
    return false;
}

// The text of a large file when it is UTF-8 (with or without its mark) and holds no NUL, the same text
// decode() gives; nothing for any other file, or one that changes between the two readings.
std::optional<Decoded> readUtf8InSlices(int fd, qint64 size, const Progress& progress)
{
    QByteArray slice;
    // First reading: UTF-8 with no NUL, and how many lone line breaks will become CR LF.
    qint64 offset = 0;
    qint64 lone = 0;
    qint64 mark = 0;
    while (offset < size) {
        const qsizetype cut = readSlice(fd, offset, size, slice);
        if (cut <= 0)
            return std::nullopt;
        const QByteArrayView whole(slice.constData(), cut);
        if (offset == 0) {
            if (whole.startsWith("\xff\xfe") || whole.startsWith("\xfe\xff"))
                return std::nullopt;
            if (whole.startsWith("\xef\xbb\xbf"))
                mark = 3;
        }
        if (whole.contains('\0') || mayBeEscaped(whole) || !whole.isValidUtf8())
            return std::nullopt;
        // No slice ends between a CR and its LF.
        const char* const begin = whole.data();
        const char* const stop = begin + whole.size();
        qint64 pairs = 0;
        qint64 lineFeeds = 0;
        for (auto* lf = static_cast<const char*>(std::memchr(begin, '\n', size_t(whole.size()))); lf;
             lf = static_cast<const char*>(std::memchr(lf + 1, '\n', size_t(stop - lf - 1)))) {
            ++lineFeeds;
            pairs += lf > begin && lf[-1] == '\r';
        }
        lone += std::count(begin, stop, '\r') + lineFeeds - 2 * pairs;
        offset += cut;
        if (progress && !progress(offset / 2, size))
            throw Cancelled();
    }

    // Second reading: decoded into a text of the size the first one found room for, and hashed, so that the
    // hash is of the very bytes the text came from.
    SliceHasher hash;
    QString text(qsizetype(size - mark + lone), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    char16_t* const end = out + text.size();
    QString decoded;
    // A mark after the first is a character of the text, as decode() reads it.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    offset = 0;
    while (offset < size) {
        QByteArray& current = hash.buffer();
        const qsizetype cut = readSlice(fd, offset, size, current);
        if (cut <= 0)
            return std::nullopt;
        hash.add(cut);
        const QByteArrayView bytes = QByteArrayView(current.constData(), cut).sliced(offset == 0 ? mark : 0);
        // A file that grew since the first reading finds no room.
        if (lone == 0) {
            // Every break is CR LF already: the slice decodes straight into its place.
            if (end - out < bytes.size())
                return std::nullopt;
            out = reinterpret_cast<char16_t*>(utf8.appendToBuffer(reinterpret_cast<QChar*>(out), bytes));
            if (utf8.hasError())
                return std::nullopt;
        } else {
            decoded.resize(bytes.size());
            const QChar* decodedEnd = utf8.appendToBuffer(decoded.data(), bytes);
            if (utf8.hasError())
                return std::nullopt;
            const auto* in = reinterpret_cast<const char16_t*>(decoded.constData());
            const auto* inEnd = reinterpret_cast<const char16_t*>(decodedEnd);
            for (; in < inEnd; ++in) {
                const bool isBreak = *in == u'\r' || *in == u'\n';
                if (end - out < (isBreak ? 2 : 1)) // (the file grew)
                    return std::nullopt;
                if (isBreak) {
                    *out++ = u'\r';
                    *out++ = u'\n';
                    if (*in == u'\r' && in + 1 < inEnd && in[1] == u'\n')
                        ++in;
                } else {
                    *out++ = *in;
                }
            }
        }
        offset += cut;
        if (progress && !progress((size + offset) / 2, size))
            throw Cancelled();
    }
    struct stat now;
    if (::fstat(fd, &now) != 0 || now.st_size != size)
        return std::nullopt;
    text.truncate(out - reinterpret_cast<char16_t*>(text.data()));
    // Text of three bytes a character would keep thrice its size.
    if (text.capacity() > 2 * text.size())
        text.squeeze();
    Decoded result;
    result.text = std::move(text);
    result.encoding = mark ? Encoding::Utf8Bom : Encoding::Utf8;
    result.reason = mark ? EncodingReason::Mark : EncodingReason::Utf8;
    result.hash = hash.result();
    return result;
}

// following: for a document read again, the origin whose save's link rule the read obeys.
Decoded readPath(const QString& path, const Progress& progress, bool decodeBytes, const FileOrigin* following = nullptr)
{
    const QByteArray native = encodeFileName(path);
    // Read again, the document goes through its links only as its save would, and opens the end of them
    // without following another that may have taken its place since.
    QByteArray opened = native;
    int noFollow = 0;
    if (following) {
        const LinkEnd end = linkEnd(native, *following);
        if (!end.refusal.isEmpty())
            failWith(cannotOpen(path), native, end.refusal);
        opened = end.target;
        noFollow = O_NOFOLLOW;
    }
    const auto originOf = [&](const struct stat& file) {
        return FileOrigin {following ? opened : resolveLinks(native).value_or(native), file.st_mode & 07777};
    };
    struct stat st;
    // The type is checked before opening: opening a FIFO would wait for a writer, forever.
    if (::stat(opened.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        fail(cannotOpen(path));
    const Descriptor handle(openRetried(opened.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow));
    // Whatever is at the path may have changed since the stat; fstat speaks for what was opened.
    if (handle.fd < 0 || ::fstat(handle.fd, &st) != 0 || !S_ISREG(st.st_mode))
        fail(cannotOpen(path));
    if (st.st_size > MaxDocumentBytes)
        fail(tooLarge());
    if (decodeBytes && st.st_size >= SlicedReadBytes) {
        if (std::optional<Decoded> sliced = readUtf8InSlices(handle.fd, st.st_size, progress)) {
            sliced->file = st;
            sliced->origin = originOf(st);
            return std::move(*sliced);
        }
    }
    QFile file;
    if (!file.open(handle.fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        fail(cannotOpen(path));
    Decoded decoded;
    if (decodeBytes)
        decoded = read(file, path, progress);
    else
        decoded.bytes = readBytes(file, path, progress);
    decoded.file = st;
    decoded.origin = originOf(st);
    return decoded;
}

} // namespace

Decoded read(QIODevice& device, const QString& pathForMessages, const Progress& progress)
{
    QByteArray bytes = readBytes(device, pathForMessages, progress);
    Decoded decoded = decode(bytes);
    decoded.bytes = std::move(bytes);
    return decoded;
}

Decoded read(const QString& path, const Progress& progress)
{
    return readPath(path, progress, true);
}

Decoded readAgain(const QString& path, const FileOrigin& origin, const Progress& progress)
{
    return readPath(path, progress, true, &origin);
}

Decoded readUndecoded(const QString& path)
{
    return readPath(path, {}, false);
}

Decoded readUndecoded(const QString& path, const FileOrigin& origin)
{
    return readPath(path, {}, false, &origin);
}

QString fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString backupName(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype extension = dot > path.lastIndexOf(u'/') ? dot : path.size();
    return path.left(extension) + QStringLiteral(".BAK");
}

bool isReadOnly(const QString& path)
{
    const QByteArray native = encodeFileName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0)
        return false;
    // The mode bit first: root may write anything, yet a cleared owner-write bit still marks the file.
    if (!(st.st_mode & S_IWUSR))
        return true;
    // access() covers what the bits do not: a read-only mount (EROFS), an immutable file (EPERM, even for
    // root) and another user's file.
    return ::access(native.constData(), W_OK) != 0 && errno != ENOENT;
}

void writeAll(QIODevice& device, const QByteArray& data, const Progress& progress)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 step = progress ? std::min(data.size() - done, ProgressStep) : data.size() - done;
        const qint64 written = device.write(data.constData() + done, step);
        if (written <= 0)
            fail(streamWriteError());
        done += written;
        if (progress && !progress(done, data.size()))
            throw Cancelled();
    }
    if (auto* file = qobject_cast<QFileDevice*>(&device); file && !file->flush())
        fail(streamWriteError());
}

QString refusedLink(const QString& path, const FileOrigin& origin)
{
    return linkEnd(encodeFileName(path), origin).refusal;
}

namespace {

// The file a save of path writes: the end of its links, where they may be followed.
QByteArray targetOf(const QString& path, const FileOrigin& origin)
{
    const QByteArray native = encodeFileName(path);
    const LinkEnd end = linkEnd(native, origin);
    if (!end.refusal.isEmpty())
        failWith(cannotCreate(path), native, end.refusal);
    return end.target;
}

// Whether the file at target is another than the one a save started from (previous; none when hasPrevious
// is false), or has been written into since. One that has gone is written anew, as it always was.
bool changedSince(const QByteArray& target, bool hasPrevious, const struct stat& previous)
{
    struct stat now;
    if (::lstat(target.constData(), &now) != 0)
        return errno != ENOENT;
    // Not the ctime: staging the backup as a hard link changes it.
    return !hasPrevious || now.st_dev != previous.st_dev || now.st_ino != previous.st_ino
        || now.st_size != previous.st_size || now.st_mtim.tv_sec != previous.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != previous.st_mtim.tv_nsec;
}

// All of data into the new file, made durable: only durable new text may replace anything.
void writeContents(NewFile& file, const QByteArray& data, const QByteArray& target, const Progress& progress)
{
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 step = progress ? std::min(data.size() - done, ProgressStep) : data.size() - done;
        if (!writeFully(file.fd, data.constData() + done, step))
            failWith(streamWriteError(), target, errno);
        done += step;
        if (progress && !progress(done, data.size()))
            throw Cancelled();
    }
    if (!file.finish())
        failWith(streamWriteError(), target, errno);
}

} // namespace

Written write(const QString& path, const QString& text, Encoding encoding, const Progress& progress)
{
    FileOrigin origin;
    return write(path, text, encoding, origin, false, progress);
}

namespace {

Written writeBytes(const QString& path, const QByteArray& data, FileOrigin& origin, bool withoutBackup,
    const Progress& progress, qint64 largestBytes);

} // namespace

Written write(const QString& path, const QString& text, Encoding encoding, FileOrigin& origin, bool withoutBackup,
    const Progress& progress, qint64 largestBytes)
{
    ignoreFileSizeSignal();
    return writeBytes(path, encode(text, encoding), origin, withoutBackup, progress, largestBytes);
}

Written write(const QString& path, const TextBuffer& text, Encoding encoding, FileOrigin& origin, bool withoutBackup,
    const Progress& progress, qint64 largestBytes)
{
    ignoreFileSizeSignal();
    return writeBytes(path, encodeText(text, encoding), origin, withoutBackup, progress, largestBytes);
}

namespace {

Written writeBytes(const QString& path, const QByteArray& data, FileOrigin& origin, bool withoutBackup,
    const Progress& progress, qint64 largestBytes)
{
    // Counted on the bytes as they would be on disk: CR LF and the encoding make them more than the text.
    if (data.size() > largestBytes)
        throw TooLargeToOpen(data.size());
    const QByteArray target = targetOf(path, origin);
    struct stat previous;
    const bool hasPrevious = ::lstat(target.constData(), &previous) == 0;
    if (hasPrevious && S_ISDIR(previous.st_mode))
        failWith(cannotCreate(path), target, EISDIR);
    if (hasPrevious && !S_ISREG(previous.st_mode))
        failWith(cannotCreate(path), target, QStringLiteral("Not a regular file"));
    if (!hasPrevious && errno != ENOENT)
        failWith(cannotCreate(path), target, errno);
    removeLeftovers(target);

    // The previous file, open: its rights and attributes are read from it, the backup copy too, and its
    // flock keeps other saves from taking the backup's temporary link for a leftover.
    const Descriptor source(
        hasPrevious ? openRetried(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) : -1);
    if (source.fd >= 0) {
        ::flock(source.fd, LOCK_SH | LOCK_NB);
        struct stat opened;
        if (::fstat(source.fd, &opened) == 0 && S_ISREG(opened.st_mode))
            previous = opened;
    }

    // With a previous file (or one known from its origin) the new file starts private and then takes its
    // rights; a new document gets the default permissions, 0666 less the umask.
    NewFile temporary;
    const bool knownMode = !hasPrevious && origin.mode != 0 && origin.target == target;
    if (!temporary.create(target, hasPrevious || knownMode ? 0600 : 0666))
        failWith(cannotCreate(path), target, errno);
    if (hasPrevious ? !takeRights(temporary.fd, previous, source.fd, target)
                    : knownMode && !takeMode(temporary.fd, origin.mode))
        failWith(cannotCreate(path), target, errno);

    writeContents(temporary, data, target, progress);
    struct stat written;
    if (::fstat(temporary.fd, &written) != 0)
        failWith(streamWriteError(), target, errno);

    const QByteArray backup = encodeFileName(backupName(decodeFileName(target)));
    TemporaryName staged;
    NewFile copy;
    const auto backupFailed = [&](int error) { throw BackupFailed {decodeFileName(backup), systemReason(error)}; };
    // A file named like its own backup has none: the backup would be the file itself.
    const bool isOwnBackup = backup == target;
    if (hasPrevious && !withoutBackup && !isOwnBackup && !stageBackup(staged, copy, target, source.fd, previous))
        backupFailed(errno);

    const QByteArray name = temporary.named(target);
    if (name.isEmpty())
        failWith(cannotCreate(path), target, errno);
    // Making the new text durable takes a while, and another program may rename its own save into place
    // meanwhile: that file is not replaced without the question a save asks first.
    if (changedSince(target, hasPrevious, previous))
        throw ChangedDuringSave(path);
    BackupSwap swap(staged, backup, target);
    if (!staged.path.isEmpty() && !swap.apply())
        backupFailed(errno);
    if (calls().rename(name.constData(), target.constData()) != 0) {
        const int error = errno;
        swap.undo();
        failWith(cannotCreate(path), target, error);
    }
    temporary.release();
    // The name and the rename changed the file's ctime: what is handed back is the file as it now is.
    ::fstat(temporary.fd, &written);
    // The old backup, now under the staged or an aside name, goes as the names go out of scope.
    QString folderNotSynced = syncFolder(folderOf(target));
    origin.target = target;
    origin.mode = written.st_mode & 07777;
    return {data, written, isOwnBackup, std::move(folderNotSynced)};
}

} // namespace

struct stat writeAtomically(const QString& path, mode_t mode, const std::function<void(const Sink&)>& fill)
{
    ignoreFileSizeSignal();
    const QByteArray target = encodeFileName(path);
    removeLeftovers(target);
    NewFile file;
    if (!file.create(target, mode & 0777) || !takeMode(file.fd, mode))
        failWith(cannotCreate(path), target, errno);
    fill([&](const char* data, qint64 size) {
        if (!writeFully(file.fd, data, size))
            failWith(streamWriteError(), target, errno);
    });
    struct stat written;
    if (!file.finish() || ::fstat(file.fd, &written) != 0)
        failWith(streamWriteError(), target, errno);
    const QByteArray name = file.named(target);
    if (name.isEmpty() || calls().rename(name.constData(), target.constData()) != 0)
        failWith(cannotCreate(path), target, errno);
    file.release();
    ::fstat(file.fd, &written); // as it is with its name
    // The program's own file: without a durable folder, it is as if it had never been written, and the next
    // write makes it again.
    [[maybe_unused]] const QString notSynced = syncFolder(folderOf(target));
    return written;
}

} // namespace DocumentFile
