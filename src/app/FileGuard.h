#pragma once

#include "DocumentFile.h"
#include "FileSnapshot.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <optional>

class Document;
class FileWatch;
class QMdiSubWindow;

// What a document window does about other programs and its file. It knows the file as the document read or
// last wrote it, watches it, and looks again when the window becomes active and before every save:
// - other bytes while the document has no changes of its own: the window reloads (reloadWanted);
// - other bytes while it has: the user is asked once, reload or keep this version;
// - a save over bytes the document never saw: the user is asked first, never overwritten silently;
// - the file gone: said once (a note); a save writes it anew.
// The document's own saves are not taken for another program's.
class FileGuard : public QObject
{
    Q_OBJECT

public:
    // window: the document window, whose caption names the file in questions and notes.
    FileGuard(Document* document, QWidget* window);
    ~FileGuard() override;

    // The document now holds path as snapshot shows it: just opened, reloaded, recovered or saved.
    void bind(const QString& path, const FileSnapshot& snapshot);
    // The same with the hash still being worked out on a worker.
    void bind(const QString& path, const QFuture<FileSnapshot>& snapshot);
    // The document holds path, its text based on a version of the file nobody knows (recovered from a journal
    // that kept none): the file is followed from how it is now, and a save asks before it replaces one there.
    void bindWithoutBasis(const QString& path);
    void unbind();
    QString path() const { return m_path; }
    // The file as the document last read or saved it (no file when it had none), once its hash is in: while
    // that is being worked out (isHashing) the snapshot is not known yet.
    const FileSnapshot& known() const { return m_known; }
    // False while the version of the file the text is based on is not known (see bindWithoutBasis).
    bool knowsBasis() const { return !m_basisUnknown; }
    bool isHashing() const { return m_snapshot.isRunning() || m_snapshot.future().resultCount() > 0; }

    // Before writing the document to path: true to go ahead. Asks when another program's bytes are there.
    bool confirmSave(const QString& path);
    // The write found another file put at path while it ran (DocumentFile::ChangedDuringSave): asks whether
    // to write again over it; true to go ahead.
    bool confirmSaveOver(const QString& path);
    // Around the write itself; written is empty when the save failed.
    void beginSave(const QString& path);
    void endSave(const QString& path, const std::optional<DocumentFile::Written>& written);

    // Looks at the file again on a worker; what it finds is dealt with from the event loop.
    void check();
    bool isChecking() const { return m_checking.isRunning(); }

    // The question asked when another program changed the file under unsaved changes.
    static QString reloadQuestion(const QString& caption);
    static QString saveQuestion(const QString& caption);
    // The question asked before a recovered document whose journal kept no snapshot replaces the file.
    static QString saveRecoveredQuestion(const QString& caption);
    // The note shown when a link that a save would not follow has taken the file's place.
    static QString refusedLinkNote(const QString& caption);

signals:
    // Another program's bytes are in the file and the document is to show them (the caret kept on its line).
    void reloadWanted();
    // A short note for the window to show; empty takes the note away.
    void noteChanged(const QString& note);
    // The hash that was being worked out is in (or given up): known() tells the file again.
    void hashed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hookActivation();
    void subWindowStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);
    void snapshotReady();
    void checkFinished();
    void deal(const FileCheck& check);
    void otherBytes(const FileCheck& check);
    bool linkRefused();
    bool askSaveOver(const QString& question, const FileSnapshot& now);
    bool mayAskNow() const;
    QString caption() const;
    void takeSnapshot(const FileSnapshot& snapshot);

    Document* m_document;
    QWidget* m_window;
    FileWatch* m_watch;
    QString m_path;
    FileSnapshot m_known;
    // Another program's version the user chose not to load: not asked about again.
    std::optional<FileSnapshot> m_kept;
    bool m_goneNoted = false;
    bool m_linkNoted = false;
    // The version the text is based on is not known: any file there is one the user has not seen.
    bool m_basisUnknown = false;
    bool m_asking = false;
    bool m_checkAgain = false;
    // Bumped whenever m_known is replaced: a look that started before is stale.
    quint64 m_generation = 0;
    quint64 m_checkGeneration = 0;
    QFutureWatcher<FileSnapshot> m_snapshot;
    QFutureWatcher<FileCheck> m_checking;
    QPointer<QWidget> m_topLevel;
    QPointer<QMdiSubWindow> m_subWindow;
    bool m_ownWrite = false;
    // Looks again once a snapshot taken just after its file was written is old enough for its stat to prove
    // the bytes, so that the next save need not read and hash the whole file on the way.
    QTimer m_settle;
};
