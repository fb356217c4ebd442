#pragma once

#include "FileSnapshot.h"
#include "TextBuffer.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

template <typename T> class QFutureWatcher;

// The unsaved text of one document, kept in a private folder so that it outlives a crash, a kill or a
// power cut: recovery/ under the user's state directory ($XDG_STATE_HOME, else ~/.local/state), folder
// 0700 and files 0600 whatever the umask. Each journal is written whole, atomically (see
// DocumentFile::writeAtomically), on a worker thread; it holds the document's path, its encoding, the
// snapshot of the file as the document last read or saved it, when it was written and the text as UTF-16
// code units, each one kept (NUL, lone surrogates, U+2029), with a checksum over all of it, so a torn or
// damaged journal is never taken for a good one.
//
// A running instance holds an flock on a lock file beside each of its journals; journals whose lock nobody
// holds are left over from an instance that has ended, and another instance may offer them.
class RecoveryJournal : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        QString journalPath;
        QString originalPath; // empty for a new document
        QString encoding;
        // The file as the text's document last read or saved it: what a recovered document's save is to find
        // there before it replaces it. None for a new document, and in journals written before it was kept.
        std::optional<FileSnapshot> basis;
        QDateTime journaled; // UTC
        bool intact = false; // read back whole, checksum right; only an intact journal may be recovered
    };

    struct Recovered
    {
        Entry entry;
        QString text;
    };

    explicit RecoveryJournal(QObject* parent = nullptr);
    // Leaves the journal on disk unless remove() was called; a write still running ends on its own.
    ~RecoveryJournal() override;

    // Journals the whole text and returns at once. The text is an implicitly shared QString: the worker reads
    // its own reference, which the document's later edits (copy on write) never change, and handing it
    // over copies nothing. A request while a write runs waits, replaced by any later one, so only the
    // latest text is written next.
    // basis: the file the text is based on (see Entry).
    void write(const QString& originalPath, const QString& encoding, const QString& text,
        const std::optional<FileSnapshot>& basis = std::nullopt);
    // The same for a text buffer's snapshot, which the worker reads as it is, no text copied.
    void write(const QString& originalPath, const QString& encoding, TextBuffer::Snapshot text,
        const std::optional<FileSnapshot>& basis = std::nullopt);
    // The document was saved, closed without saving, or the program ends cleanly: the journal goes, and a
    // waiting request with it. A write still running finishes first and its file then goes too.
    void remove();

    QString journalPath() const;
    // The write that runs now; a finished future when none does.
    QFuture<void> runningWrite() const;
    bool hasJournal() const { return m_hasJournal; }

    // Takes over a left-over journal (the document recovered from it): its lock, so that no other instance
    // offers it, and its file, which this object writes from now on and removes. False when another instance
    // holds it, or this object has a journal already.
    bool adopt(const QString& journalPath);

    // The folder, made if need be (0700). Empty when it cannot be made, or when it or quillery/ above it is
    // there as another user's folder or as a symbolic link: that one is not used.
    static QString folder();
    // The journals no running instance holds, oldest first, each read back to see whether it is intact.
    static QList<Entry> leftOver();
    // A left-over journal read back; nothing when it is torn, damaged or not a journal at all.
    static std::optional<Recovered> read(const QString& journalPath);
    // Deletes a left-over journal; false when a running instance holds it.
    static bool discard(const QString& journalPath);

signals:
    void written();
    // A write failed, with the reason: said once, until a write succeeds again. Later writes are still tried.
    void writeFailed(const QString& message);

private:
    struct Slot;
    // False with the folder and the reason in failure when no journal can be made.
    bool openSlot(QString& failure);
    void startWrite();
    void reportFailure(const QString& message);
    void writeFinished();

    std::shared_ptr<Slot> m_slot;
    QFutureWatcher<QString>* m_watcher;
    struct Request
    {
        QString originalPath;
        QString encoding;
        std::optional<FileSnapshot> basis;
        std::variant<QString, TextBuffer::Snapshot> text;
    };
    std::optional<Request> m_waiting;
    bool m_running = false; // until writeFinished() has taken the result, not only until the worker ends
    bool m_hasJournal = false;
    bool m_failureReported = false;
};

class QTimer;

// When to journal while a document is being edited: PauseMs after the typing stops, and at least every
// LongestMs while it goes on.
class JournalSchedule : public QObject
{
    Q_OBJECT

public:
    static constexpr int PauseMs = 2000;
    static constexpr int LongestMs = 10000;

    explicit JournalSchedule(QObject* parent = nullptr, int pauseMs = PauseMs, int longestMs = LongestMs);

    // The text changed.
    void edited();
    // Nothing is waiting any more (saved, closed).
    void cancel();
    // Other times; a journal already waiting for one of them waits the new time from now.
    void setTimes(int pauseMs, int longestMs);
    bool isPending() const;

signals:
    void due();

private:
    void fire();

    QTimer* m_pause;
    QTimer* m_longest;
};
