#include "FileGuard.h"

#include "Application.h"
#include "Document.h"
#include "FileWatch.h"

#include <QApplication>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QtConcurrentRun>

FileGuard::FileGuard(Document* document, QWidget* window)
    : QObject(window)
    , m_document(document)
    , m_window(window)
    , m_watch(new FileWatch(this))
{
    connect(m_watch, &FileWatch::checkRequested, this, &FileGuard::check);
    connect(&m_snapshot, &QFutureWatcher<FileSnapshot>::finished, this, &FileGuard::snapshotReady);
    connect(&m_checking, &QFutureWatcher<FileCheck>::finished, this, &FileGuard::checkFinished);
    m_settle.setSingleShot(true);
    m_settle.setInterval(FileSnapshot::RacyMs + 250);
    connect(&m_settle, &QTimer::timeout, this, &FileGuard::check);
}

FileGuard::~FileGuard()
{
    // A worker still hashing or looking ends on its own; nothing of this object is in it.
    m_snapshot.disconnect(this);
    m_checking.disconnect(this);
}

QString FileGuard::reloadQuestion(const QString& caption)
{
    return tr("'%1' was changed by another program.\nReload it and lose the unsaved changes, or keep this version "
              "(the next save asks before replacing the file)?")
        .arg(caption);
}

QString FileGuard::saveQuestion(const QString& caption)
{
    return tr("'%1' was changed by another program since it was opened. Save and replace it?").arg(caption);
}

QString FileGuard::saveRecoveredQuestion(const QString& caption)
{
    return tr("The recovered text of '%1' does not say which version of the file it was based on. Save and replace "
              "the file as it is now?")
        .arg(caption);
}

QString FileGuard::refusedLinkNote(const QString& caption)
{
    return tr("'%1' is not reloaded: %2. The window keeps its text, and a save does not write through the link.")
        .arg(caption);
}

QString FileGuard::caption() const
{
    return m_window->windowTitle();
}

void FileGuard::takeSnapshot(const FileSnapshot& snapshot)
{
    m_known = snapshot;
    m_kept.reset();
    m_goneNoted = false;
    m_linkNoted = false;
    ++m_generation;
    if (m_known.exists() && m_known.isRacy())
        m_settle.start();
}

void FileGuard::bind(const QString& path, const FileSnapshot& snapshot)
{
    m_snapshot.setFuture(QFuture<FileSnapshot>()); // a hash still coming is for an older version
    m_basisUnknown = false;
    if (path != m_path || m_watch->path() != path)
        m_watch->watch(path);
    m_path = path;
    takeSnapshot(snapshot);
    hookActivation();
}

void FileGuard::bind(const QString& path, const QFuture<FileSnapshot>& snapshot)
{
    bind(path, FileSnapshot());
    // Until the hash is in, nothing is known to compare with: looks wait for it.
    m_snapshot.setFuture(snapshot);
}

void FileGuard::bindWithoutBasis(const QString& path)
{
    // Read and hashed on a worker, as a large file would hold up the start.
    bind(path, QtConcurrent::run([path] { return FileSnapshot::read(path); }));
    m_basisUnknown = true;
}

void FileGuard::unbind()
{
    m_basisUnknown = false;
    m_snapshot.setFuture(QFuture<FileSnapshot>());
    m_watch->stop();
    m_path.clear();
    takeSnapshot(FileSnapshot());
}

void FileGuard::snapshotReady()
{
    if (m_snapshot.future().isValid() && m_snapshot.future().resultCount() > 0) {
        takeSnapshot(m_snapshot.result());
        m_snapshot.setFuture(QFuture<FileSnapshot>());
    }
    if (!isHashing())
        emit hashed();
    if (m_checkAgain) {
        m_checkAgain = false;
        check();
    }
}

// The window becomes active in two ways: the main window comes back from another program (or a dialog), or
// this document's subwindow becomes the active one. Both are only known once the window is in the area.
void FileGuard::hookActivation()
{
    if (auto* sub = qobject_cast<QMdiSubWindow*>(m_window->parentWidget()); sub && sub != m_subWindow) {
        m_subWindow = sub;
        connect(sub, &QMdiSubWindow::windowStateChanged, this, &FileGuard::subWindowStateChanged);
    }
    if (QWidget* top = m_window->window(); top != m_window && top != m_topLevel) {
        if (m_topLevel)
            m_topLevel->removeEventFilter(this);
        m_topLevel = top;
        top->installEventFilter(this);
    }
}

bool FileGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_topLevel && event->type() == QEvent::WindowActivate && m_subWindow && m_subWindow->mdiArea()
        && m_subWindow->mdiArea()->currentSubWindow() == m_subWindow)
        check();
    return QObject::eventFilter(watched, event);
}

void FileGuard::subWindowStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState)
{
    if (!(oldState & Qt::WindowActive) && (newState & Qt::WindowActive))
        check();
}

void FileGuard::check()
{
    if (m_path.isEmpty() || m_document->isLoading())
        return;
    if (m_snapshot.isRunning() || m_checking.isRunning() || m_asking) {
        m_checkAgain = !m_asking;
        return;
    }
    m_checkGeneration = m_generation;
    m_checking.setFuture(checkFileAsync(m_known, m_path));
}

void FileGuard::checkFinished()
{
    if (m_checking.future().resultCount() > 0 && m_checkGeneration == m_generation && !m_document->isLoading())
        deal(m_checking.result());
    if (m_checkAgain) {
        m_checkAgain = false;
        check();
    }
}

void FileGuard::deal(const FileCheck& check)
{
    using Change = FileSnapshot::Change;
    // Another user's link in the file's place is neither read nor asked about: the document stays as it is,
    // bound to its path, and its save refuses the link as well.
    if (check.needsAttention() && linkRefused())
        return;
    switch (check.change) {
    case Change::Unchanged:
        // The same bytes, seen later: a snapshot whose stat can prove them from now on.
        m_known = check.now;
        return;
    case Change::Touched:
        // The same bytes: nobody's work is in a timestamp. A file back after it had gone is back as it was.
        if (m_goneNoted)
            emit noteChanged(QString());
        m_known = check.now;
        m_goneNoted = false;
        return;
    case Change::Gone:
        if (!m_goneNoted) {
            m_goneNoted = true;
            emit noteChanged(
                tr("'%1' was deleted or moved away by another program. Save writes it anew.").arg(caption()));
        }
        return;
    case Change::Changed:
    case Change::Replaced:
        otherBytes(check);
        return;
    }
}

void FileGuard::otherBytes(const FileCheck& check)
{
    m_goneNoted = false;
    if (!m_document->isModified()) {
        emit reloadWanted();
        return;
    }
    // Kept once, that version is not asked about again; another program's next change is.
    if (m_kept) {
        const FileSnapshot::Change since = FileSnapshot::compare(*m_kept, check.now);
        if (since == FileSnapshot::Change::Unchanged || since == FileSnapshot::Change::Touched)
            return;
    }
    // A question while the user is elsewhere would come up over another window: it waits for this window to
    // become active, which looks again.
    if (!mayAskNow())
        return;
    m_asking = true;
    QMessageBox box(
        QMessageBox::Question, Application::title(), reloadQuestion(caption()), QMessageBox::NoButton, m_window);
    box.setObjectName(QStringLiteral("ReloadQuestion"));
    QPushButton* reload = box.addButton(tr("&Reload"), QMessageBox::DestructiveRole);
    reload->setObjectName(QStringLiteral("Reload"));
    QPushButton* keep = box.addButton(tr("&Keep This Version"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("KeepThisVersion"));
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    m_asking = false;
    if (box.clickedButton() == reload)
        emit reloadWanted();
    else
        m_kept = check.now;
}

bool FileGuard::linkRefused()
{
    const QString refusal = DocumentFile::refusedLink(m_path, m_document->origin());
    if (refusal.isEmpty()) {
        m_linkNoted = false;
        return false;
    }
    if (!m_linkNoted) {
        m_linkNoted = true;
        emit noteChanged(refusedLinkNote(caption()).arg(refusal));
    }
    return true;
}

bool FileGuard::mayAskNow() const
{
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    if (!m_topLevel || !m_topLevel->isActiveWindow())
        return false;
    return !m_subWindow || !m_subWindow->mdiArea() || m_subWindow->mdiArea()->currentSubWindow() == m_subWindow;
}

bool FileGuard::confirmSave(const QString& path)
{
    // A file the document never had (Save As another name, a first save) is replaced as it always was.
    if (path != m_path)
        return true;
    if (isHashing()) {
        m_snapshot.waitForFinished();
        snapshotReady();
    }
    if (!m_known.exists() && !m_basisUnknown)
        return true;
    // A link the write will not follow: the write refuses it with its own message, and nothing is asked.
    if (!DocumentFile::refusedLink(path, m_document->origin()).isEmpty())
        return true;
    const FileCheck now = checkFile(m_known, path);
    if (now.change == FileSnapshot::Change::Touched || now.change == FileSnapshot::Change::Unchanged)
        m_known = now.now;
    if (m_basisUnknown && now.now.exists())
        return askSaveOver(saveRecoveredQuestion(caption()), now.now);
    if (now.change != FileSnapshot::Change::Changed && now.change != FileSnapshot::Change::Replaced)
        return true;
    return askSaveOver(saveQuestion(caption()), now.now);
}

bool FileGuard::confirmSaveOver(const QString& path)
{
    // The version there now, so that No keeps it from being asked about again.
    return askSaveOver(saveQuestion(caption()), path == m_path ? FileSnapshot::read(path) : FileSnapshot());
}

bool FileGuard::askSaveOver(const QString& question, const FileSnapshot& now)
{
    QMessageBox box(
        QMessageBox::Question, Application::title(), question, QMessageBox::Yes | QMessageBox::No, m_window);
    box.setObjectName(QStringLiteral("SaveOverQuestion"));
    box.setDefaultButton(QMessageBox::No);
    m_asking = true;
    const bool yes = box.exec() == QMessageBox::Yes;
    m_asking = false;
    if (!yes && now.exists())
        m_kept = now; // the user has seen this version and keeps their own
    return yes;
}

void FileGuard::beginSave(const QString& path)
{
    m_ownWrite = m_watch->path() == path;
    if (m_ownWrite)
        m_watch->beginOwnWrite();
}

void FileGuard::endSave(const QString& path, const std::optional<DocumentFile::Written>& written)
{
    if (m_ownWrite) {
        m_ownWrite = false;
        m_watch->endOwnWrite(written ? std::optional<struct stat>(written->file) : std::nullopt);
    }
    if (!written)
        return;
    // Hashing a large file's bytes takes a while: on a worker, as the loader does.
    constexpr qsizetype HashOnWorkerBytes = qsizetype(1) << 20;
    if (written->bytes.size() >= HashOnWorkerBytes)
        bind(path, FileSnapshot::fromBytesAsync(written->file, written->bytes));
    else
        bind(path, FileSnapshot::fromBytes(written->file, written->bytes));
}
