#include "RecoveryJournal.h"

#include "CommandError.h"
#include "DocumentFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimer>
#include <QtConcurrent>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

// A journal, all numbers little-endian:
//   16 bytes  "Quillery journal"
//   u32       format version (2)
//   i64       when journaled, milliseconds since 1970 UTC
//   u8        1 when the document has a path
//   u32, u16s the path, in UTF-16 code units
//   u32, u16s the encoding name
//   u32, u8s  the snapshot of the file the text is based on (FileSnapshot::record); none when 0
//   u64, u16s the text
// Version 1, written before the snapshot was kept, is the same without it, and is still read.
//   32 bytes  BLAKE2b-256 of everything before it
namespace {

constexpr char Magic[] = "Quillery journal";
constexpr qsizetype MagicSize = sizeof Magic - 1;
constexpr quint32 Version = 2;
constexpr quint32 VersionWithoutSnapshot = 1;
constexpr auto ChecksumAlgorithm = QCryptographicHash::Blake2b_256;
constexpr qsizetype ChecksumSize = 32;
const QString JournalSuffix = QStringLiteral(".journal");
const QString LockSuffix = QStringLiteral(".lock");

QString lockPathOf(const QString& journalPath)
{
    return journalPath.left(journalPath.size() - JournalSuffix.size()) + LockSuffix;
}

// A lock file opened and locked; -1 when another open file holds the lock (or it cannot be opened).
int lockExclusively(const QString& lockPath, int extraFlags)
{
    const int fd = ::open(QFile::encodeName(lockPath).constData(),
        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | extraFlags, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    [[maybe_unused]] const bool modeSet = ::fchmod(fd, 0600) == 0;
    return fd;
}

QString systemReason(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

// Makes one of Quillery's own folders, private. One that is there already as something else than the
// user's own folder (another user's, a symbolic link, a file) is refused, neither taken over nor followed:
// another user may have put it there to read the journals or to plant some. The reason, or empty.
QString makePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return systemReason(errno);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return systemReason(errno);
    if (S_ISLNK(st.st_mode))
        return RecoveryJournal::tr("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return systemReason(ENOTDIR);
    if (st.st_uid != ::geteuid())
        return RecoveryJournal::tr("it belongs to another user");
    // The umask may have narrowed the mkdir, never widened it; an older folder may be wider.
    if ((st.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0)
        return systemReason(errno);
    return {};
}

QString stateHome()
{
    const QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is to be ignored, as the XDG rules say.
    return QDir::cleanPath(
        base.isEmpty() || !QDir::isAbsolutePath(base) ? QDir::homePath() + QStringLiteral("/.local/state") : base);
}

QString recoveryPath()
{
    return stateHome() + QStringLiteral("/quillery/recovery");
}

QString cannotUse(const QString& folder, const QString& reason)
{
    return RecoveryJournal::tr("The folder %1 cannot be used: %2").arg(QDir::toNativeSeparators(folder), reason);
}

// The parents as the XDG rules make them (0700 where missing), then quillery/ and recovery/ made private.
// Empty on failure, with the folder and the reason in failure when given.
QString makeStateFolder(QString* failure = nullptr)
{
    const auto failed = [failure](const QString& folder, const QString& reason) {
        if (failure)
            *failure = cannotUse(folder, reason);
        return QString();
    };
    QString made;
    for (const QString& part : stateHome().split(u'/', Qt::SkipEmptyParts)) {
        made += u'/' + part;
        if (::mkdir(QFile::encodeName(made).constData(), 0700) != 0 && errno != EEXIST)
            return failed(made, systemReason(errno));
    }
    for (const QString& own : {made + QStringLiteral("/quillery"), recoveryPath()}) {
        if (const QString reason = makePrivateFolder(own); !reason.isEmpty())
            return failed(own, reason);
    }
    return recoveryPath();
}

QString unsavedTextNotKept()
{
    return RecoveryJournal::tr("The unsaved text cannot be kept for recovery.");
}

template <typename T> void appendNumber(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void appendUnits(QByteArray& out, const QString& text)
{
    appendNumber(out, quint32(text.size()));
    for (const QChar c : text)
        appendNumber(out, quint16(c.unicode()));
}

// The whole journal into the sink, with the checksum of what went in.
// Calls visit(QStringView) for each span of a text given whole or as a snapshot.
template <typename Visit> void forEachSpan(const std::variant<QString, TextBuffer::Snapshot>& text, Visit&& visit)
{
    if (const auto* whole = std::get_if<QString>(&text))
        visit(QStringView(*whole));
    else
        std::get<TextBuffer::Snapshot>(text).forEachSpan(visit);
}

void putJournal(const DocumentFile::Sink& sink, const QString& originalPath, const QString& encoding,
    const std::optional<FileSnapshot>& basis, const std::variant<QString, TextBuffer::Snapshot>& text,
    qint64 journaledMs)
{
    qsizetype length = 0;
    forEachSpan(text, [&](QStringView span) { length += span.size(); });
    QCryptographicHash hash(ChecksumAlgorithm);
    const auto put = [&](const char* data, qint64 size) {
        hash.addData(QByteArrayView(data, size));
        sink(data, size);
    };
    QByteArray head(Magic, MagicSize);
    appendNumber(head, Version);
    appendNumber(head, qint64(journaledMs));
    head.append(char(originalPath.isEmpty() ? 0 : 1));
    appendUnits(head, originalPath);
    appendUnits(head, encoding);
    const QByteArray record = basis ? basis->record() : QByteArray();
    appendNumber(head, quint32(record.size()));
    head.append(record);
    appendNumber(head, quint64(length));
    put(head.constData(), head.size());

    // The text as it is in memory where that is little-endian; converted in slices elsewhere.
    constexpr qsizetype Slice = qsizetype(4) << 20;
    QByteArray buffer;
    if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        buffer.resize(Slice * 2);
    forEachSpan(text, [&](QStringView units) {
        for (qsizetype from = 0; from < units.size(); from += Slice) {
            const qsizetype count = std::min(Slice, units.size() - from);
            if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
                put(reinterpret_cast<const char*>(units.data() + from), count * 2);
            } else {
                qToLittleEndian<quint16>(units.data() + from, count, buffer.data());
                put(buffer.constData(), count * 2);
            }
        }
    });
    const QByteArray checksum = hash.result();
    sink(checksum.constData(), checksum.size());
}

// Reads what putJournal wrote, checking every length against what is there and the checksum last.
class JournalReader
{
public:
    explicit JournalReader(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    std::optional<RecoveryJournal::Recovered> parse()
    {
        RecoveryJournal::Recovered result;
        if (m_bytes.size() < MagicSize + ChecksumSize || !m_bytes.startsWith(QByteArrayView(Magic, MagicSize)))
            return std::nullopt;
        const QByteArrayView body(m_bytes.constData(), m_bytes.size() - ChecksumSize);
        if (QCryptographicHash::hash(body, ChecksumAlgorithm) != m_bytes.right(ChecksumSize))
            return std::nullopt;
        m_end = body.size();
        m_at = MagicSize;
        quint32 version = 0;
        qint64 journaledMs = 0;
        quint8 hasPath = 0;
        quint32 pathUnits = 0;
        quint32 encodingUnits = 0;
        quint64 textUnits = 0;
        if (!number(version) || (version != Version && version != VersionWithoutSnapshot) || !number(journaledMs)
            || !number(hasPath) || !number(pathUnits) || !units(pathUnits, result.entry.originalPath)
            || !number(encodingUnits) || !units(encodingUnits, result.entry.encoding)
            || (version == Version && !snapshot(result.entry.basis)) || !number(textUnits)
            || !units(textUnits, result.text) || m_at != m_end)
            return std::nullopt;
        if (!hasPath)
            result.entry.originalPath.clear();
        result.entry.journaled = QDateTime::fromMSecsSinceEpoch(journaledMs, Qt::UTC);
        result.entry.intact = true;
        return result;
    }

private:
    template <typename T> bool number(T& value)
    {
        if (m_end - m_at < qsizetype(sizeof(T)))
            return false;
        value = qFromLittleEndian<T>(m_bytes.constData() + m_at);
        m_at += sizeof(T);
        return true;
    }

    bool snapshot(std::optional<FileSnapshot>& out)
    {
        quint32 size = 0;
        if (!number(size) || quint64(m_end - m_at) < size)
            return false;
        if (size > 0) {
            out = FileSnapshot::fromRecord(QByteArrayView(m_bytes.constData() + m_at, size));
            if (!out)
                return false;
        }
        m_at += size;
        return true;
    }

    bool units(quint64 count, QString& out)
    {
        if (quint64(m_end - m_at) / 2 < count)
            return false;
        out.resize(qsizetype(count));
        qFromLittleEndian<quint16>(m_bytes.constData() + m_at, qsizetype(count), out.data());
        m_at += qsizetype(count) * 2;
        return true;
    }

    const QByteArray& m_bytes;
    qsizetype m_at = 0;
    qsizetype m_end = 0;
};

} // namespace

// The journal's name and the lock that marks it as this instance's. It lives as long as the object or a
// write that is still running, whichever is longer.
struct RecoveryJournal::Slot
{
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot(QString journal, int lock)
        : journalPath(std::move(journal))
        , lockFd(lock)
    {
    }
    ~Slot()
    {
        if (removeWhenDone)
            ::unlink(QFile::encodeName(journalPath).constData());
        // Without a journal the lock file goes too, while it is still locked: whoever opens the name later
        // makes a new one and finds no journal beside it.
        struct stat st;
        if (::stat(QFile::encodeName(journalPath).constData(), &st) != 0 && errno == ENOENT)
            ::unlink(QFile::encodeName(lockPathOf(journalPath)).constData());
        ::close(lockFd);
    }

    const QString journalPath;
    const int lockFd;
    // remove() came while a write ran: the file goes when it is done.
    std::atomic<bool> removeWhenDone {false};
};

RecoveryJournal::RecoveryJournal(QObject* parent)
    : QObject(parent)
    , m_watcher(new QFutureWatcher<QString>(this))
{
    connect(m_watcher, &QFutureWatcher<QString>::finished, this, &RecoveryJournal::writeFinished);
}

RecoveryJournal::~RecoveryJournal() = default;

QString RecoveryJournal::journalPath() const
{
    return m_slot ? m_slot->journalPath : QString();
}

QFuture<void> RecoveryJournal::runningWrite() const
{
    return QFuture<void>(m_watcher->future());
}

bool RecoveryJournal::openSlot(QString& failure)
{
    if (m_slot)
        return true;
    const QString dir = makeStateFolder(&failure);
    if (dir.isEmpty())
        return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString id = QString::number(QRandomGenerator::global()->generate64(), 36);
        const QString journal = dir + u'/' + id + JournalSuffix;
        // O_EXCL: a name another instance uses now, or one left over, is never taken.
        const int lock = lockExclusively(lockPathOf(journal), O_EXCL);
        if (lock >= 0) {
            m_slot = std::make_shared<Slot>(journal, lock);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    failure = cannotUse(dir, systemReason(errno));
    return false;
}

void RecoveryJournal::write(
    const QString& originalPath, const QString& encoding, const QString& text, const std::optional<FileSnapshot>& basis)
{
    m_waiting = Request {originalPath, encoding, basis, text};
    if (!m_running)
        startWrite();
}

void RecoveryJournal::write(const QString& originalPath, const QString& encoding, TextBuffer::Snapshot text,
    const std::optional<FileSnapshot>& basis)
{
    m_waiting = Request {originalPath, encoding, basis, std::move(text)};
    if (!m_running)
        startWrite();
}

void RecoveryJournal::startWrite()
{
    const Request request = std::move(*m_waiting);
    m_waiting.reset();
    if (QString failure; !openSlot(failure)) {
        const QString message = unsavedTextNotKept() + u'\n' + failure;
        // Queued, like a worker's failure: the caller is in the middle of an edit.
        QMetaObject::invokeMethod(
            this, [this, message] { reportFailure(message); }, Qt::QueuedConnection);
        return;
    }
    m_running = true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_watcher->setFuture(QtConcurrent::run([slot = m_slot, request, now]() -> QString {
        try {
            DocumentFile::writeAtomically(slot->journalPath, 0600, [&](const DocumentFile::Sink& sink) {
                putJournal(sink, request.originalPath, request.encoding, request.basis, request.text, now);
            });
        } catch (const CommandError& failure) {
            return failure.message();
        } catch (const std::exception& failure) { // no memory for the write's buffers: still only a report
            return QString::fromLocal8Bit(failure.what());
        }
        return {};
    }));
}

void RecoveryJournal::writeFinished()
{
    m_running = false;
    const QString failure = m_watcher->future().result();
    if (failure.isEmpty())
        m_hasJournal = true;
    if (m_slot->removeWhenDone.exchange(false)) {
        ::unlink(QFile::encodeName(m_slot->journalPath).constData());
        m_hasJournal = false;
    }
    if (failure.isEmpty()) {
        m_failureReported = false;
        emit written();
    } else {
        reportFailure(unsavedTextNotKept() + u'\n' + failure);
    }
    if (m_waiting)
        startWrite();
}

void RecoveryJournal::reportFailure(const QString& message)
{
    if (m_failureReported)
        return;
    m_failureReported = true;
    emit writeFailed(message);
}

void RecoveryJournal::remove()
{
    m_waiting.reset();
    if (!m_slot)
        return;
    if (m_running) {
        m_slot->removeWhenDone = true;
        return;
    }
    ::unlink(QFile::encodeName(m_slot->journalPath).constData());
    m_hasJournal = false;
}

bool RecoveryJournal::adopt(const QString& journalPath)
{
    if (m_slot || !journalPath.endsWith(JournalSuffix))
        return false;
    const int lock = lockExclusively(lockPathOf(journalPath), 0);
    if (lock < 0)
        return false;
    m_slot = std::make_shared<Slot>(journalPath, lock);
    m_hasJournal = QFile::exists(journalPath);
    return true;
}

QString RecoveryJournal::folder()
{
    return makeStateFolder();
}

std::optional<RecoveryJournal::Recovered> RecoveryJournal::read(const QString& journalPath)
{
    QFile file(journalPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    std::optional<Recovered> recovered = JournalReader(bytes).parse();
    if (recovered)
        recovered->entry.journalPath = journalPath;
    return recovered;
}

QList<RecoveryJournal::Entry> RecoveryJournal::leftOver()
{
    const QString dir = folder();
    if (dir.isEmpty())
        return {};
    QList<Entry> entries;
    const QStringList names = QDir(dir).entryList({u'*' + JournalSuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = dir + u'/' + name;
        // Locked means a running instance has it, this one included (an flock belongs to an open file, so
        // this second open conflicts with our own).
        const int lock = lockExclusively(lockPathOf(path), 0);
        if (lock < 0)
            continue;
        Entry entry;
        if (std::optional<Recovered> recovered = read(path))
            entry = recovered->entry;
        else
            entry.journaled = QFileInfo(path).lastModified().toUTC();
        entry.journalPath = path;
        ::close(lock);
        entries.append(entry);
    }
    // A lock file whose journal went while its instance was killed before it could remove the lock.
    for (const QString& name : QDir(dir).entryList({u'*' + LockSuffix}, QDir::Files | QDir::Hidden)) {
        const QString lockPath = dir + u'/' + name;
        const QString journal = lockPath.left(lockPath.size() - LockSuffix.size()) + JournalSuffix;
        if (QFileInfo::exists(journal))
            continue;
        if (const int lock = lockExclusively(lockPath, 0); lock >= 0) {
            if (!QFileInfo::exists(journal))
                ::unlink(QFile::encodeName(lockPath).constData());
            ::close(lock);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.journaled < b.journaled; });
    return entries;
}

bool RecoveryJournal::discard(const QString& journalPath)
{
    if (!journalPath.endsWith(JournalSuffix))
        return false;
    const QString lockPath = lockPathOf(journalPath);
    const int lock = lockExclusively(lockPath, 0);
    if (lock < 0)
        return false;
    const bool removed = ::unlink(QFile::encodeName(journalPath).constData()) == 0 || errno == ENOENT;
    ::unlink(QFile::encodeName(lockPath).constData());
    ::close(lock);
    return removed;
}

JournalSchedule::JournalSchedule(QObject* parent, int pauseMs, int longestMs)
    : QObject(parent)
    , m_pause(new QTimer(this))
    , m_longest(new QTimer(this))
{
    m_pause->setSingleShot(true);
    m_pause->setInterval(pauseMs);
    m_longest->setSingleShot(true);
    m_longest->setInterval(longestMs);
    connect(m_pause, &QTimer::timeout, this, &JournalSchedule::fire);
    connect(m_longest, &QTimer::timeout, this, &JournalSchedule::fire);
}

void JournalSchedule::edited()
{
    m_pause->start();
    if (!m_longest->isActive())
        m_longest->start();
}

void JournalSchedule::cancel()
{
    m_pause->stop();
    m_longest->stop();
}

void JournalSchedule::setTimes(int pauseMs, int longestMs)
{
    // An active QTimer restarts with its new interval.
    m_pause->setInterval(pauseMs);
    m_longest->setInterval(longestMs);
}

bool JournalSchedule::isPending() const
{
    return m_pause->isActive();
}

void JournalSchedule::fire()
{
    cancel();
    emit due();
}
