#include "FileWatch.h"

#include "DocumentFile.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

FileWatch::FileWatch(QObject* parent)
    : QObject(parent)
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(SettleMs);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &FileWatch::fileEvent);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FileWatch::folderEvent);
    connect(m_settle, &QTimer::timeout, this, &FileWatch::settled);
}

FileWatch::~FileWatch() = default;

bool FileWatch::Seen::operator==(const Seen& other) const
{
    const auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (!exists || !other.exists)
        return exists == other.exists;
    return device == other.device && inode == other.inode && size == other.size && same(modified, other.modified)
        && same(changed, other.changed);
}

FileWatch::Seen FileWatch::seen(const struct stat* file)
{
    if (!file || !S_ISREG(file->st_mode))
        return {};
    return {true, file->st_dev, file->st_ino, file->st_size, file->st_mtim, file->st_ctim};
}

FileWatch::Seen FileWatch::look() const
{
    struct stat st;
    return seen(::stat(DocumentFile::encodeName(m_path).constData(), &st) == 0 ? &st : nullptr);
}

void FileWatch::watch(const QString& path)
{
    stop();
    m_path = path;
    m_folder = QFileInfo(path).absolutePath();
    arm();
    m_seen = look();
}

void FileWatch::stop()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    m_settle->stop();
    m_path.clear();
    m_folder.clear();
    m_seen = {};
    m_fileEvent = m_own = m_writing = false;
}

// The watch on a file is a watch on its inode: once another file has taken the name, the old watch sees
// nothing more. Watching the name again puts it on whatever file has the name now.
void FileWatch::arm()
{
    if (m_path.isEmpty())
        return;
    if (m_watcher->files().contains(m_path))
        m_watcher->removePath(m_path);
    if (QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
    if (!m_watcher->directories().contains(m_folder) && QFileInfo::exists(m_folder))
        m_watcher->addPath(m_folder);
}

void FileWatch::fileEvent()
{
    m_fileEvent = true;
    m_settle->start();
}

void FileWatch::folderEvent()
{
    m_settle->start();
}

void FileWatch::settled()
{
    if (m_writing)
        return; // endOwnWrite() looks again
    arm();
    const Seen now = look();
    // A folder event counts only when it changed this file; an event on the file itself counts even when
    // the stat shows nothing (a rewrite within one tick of the file clock), unless it was our own write.
    const bool report = !(now == m_seen) || (m_fileEvent && !m_own);
    m_seen = now;
    m_fileEvent = false;
    m_own = false;
    if (report)
        emit checkRequested();
}

void FileWatch::beginOwnWrite()
{
    m_writing = true;
}

void FileWatch::endOwnWrite(const std::optional<struct stat>& written)
{
    m_writing = false;
    if (written) {
        m_seen = seen(&*written);
        m_own = true;
        m_fileEvent = false;
    }
    // Events that came during the write are looked at now; without any, the next ones are.
    m_settle->start();
}
