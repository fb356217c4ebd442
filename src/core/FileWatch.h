#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <sys/stat.h>

class QFileSystemWatcher;
class QTimer;

// Watches one file for other programs' changes and says, once a burst of them has settled, that the file
// should be looked at again. The watch follows the name, not the inode: after another program renames a
// new file over it, or deletes it and makes it anew, the new file is watched (the folder is watched too,
// for a file that comes back after being deleted). What changed is for FileSnapshot to tell.
class FileWatch : public QObject
{
    Q_OBJECT

public:
    explicit FileWatch(QObject* parent = nullptr);
    ~FileWatch() override;

    // Starts watching path (an absolute path), forgetting any earlier one; the file need not exist.
    void watch(const QString& path);
    void stop();
    QString path() const { return m_path; }

    // Around the document's own save of the file: what happens meanwhile is not reported, and when it ends
    // with the fstat of what was written, events that leave the file as written are not reported either.
    // A failed save ends without one. Pairs may not nest.
    void beginOwnWrite();
    void endOwnWrite(const std::optional<struct stat>& written);

    // How long a burst of events must be quiet before checkRequested().
    static constexpr int SettleMs = 150;

signals:
    // The file may have changed: compare it with what the document knows (checkFile).
    void checkRequested();

private:
    struct Seen
    {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified = {};
        struct timespec changed = {};
        bool operator==(const Seen& other) const;
    };
    static Seen seen(const struct stat* file);
    Seen look() const;
    void arm();
    void fileEvent();
    void folderEvent();
    void settled();

    QFileSystemWatcher* m_watcher;
    QTimer* m_settle;
    QString m_path;
    QString m_folder;
    Seen m_seen; // the file as last reported or as the document wrote it
    bool m_fileEvent = false; // an event on the file itself since the last report
    bool m_own = false; // m_seen is the document's own write
    bool m_writing = false;
};
