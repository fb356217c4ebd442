#include "FindInFilesDialog.h"

#include "Document.h"
#include "Encoding.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"
#include "ui_FindInFilesDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTreeWidgetItem>
#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace {

enum Column
{
    FileColumn,
    LineColumn,
    ColumnColumn,
    TextColumn
};

// Data kept on the FileColumn cell of a match row. Line and column count from 0 here, while the
// cells show them from 1.
enum Role
{
    PathRole = Qt::UserRole,
    LineRole,
    ColumnRole,
    LengthRole
};

// Of a long line, the part around the match: a page on one line would otherwise be held whole per match.
constexpr qsizetype ExcerptBefore = 80;
constexpr qsizetype ExcerptLength = 240;

// Keeps a stretch of the line that starts 80 characters before the match, with dots where text was
// left out. For a match at column 200 of a 1000-character line, characters 120 to 359 are kept; at
// column 50 the stretch starts at 0 and gets no leading dots.
QString excerpt(const FindInFiles::Result& result)
{
    const qsizetype from = std::max<qsizetype>(0, result.column - ExcerptBefore);
    QString text = result.lineText.mid(from, ExcerptLength);
    if (from > 0)
        text.prepend(QStringLiteral("..."));
    if (from + ExcerptLength < result.lineText.size())
        text.append(QStringLiteral("..."));
    return text;
}

// By the file, not the name, and by the names' own bytes (DocumentFile::encodeFileName): Qt's file classes
// cannot find a file whose name is no UTF-8.
std::optional<struct stat> statOf(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(DocumentFile::encodeFileName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

bool samePath(const QString& a, const QString& b)
{
    const std::optional<struct stat> first = statOf(a);
    const std::optional<struct stat> second = statOf(b);
    return first && second && first->st_dev == second->st_dev && first->st_ino == second->st_ino;
}

bool isFolder(const QString& path)
{
    const std::optional<struct stat> st = statOf(path);
    return st && S_ISDIR(st->st_mode);
}

void selectAt(TEditForm* form, qsizetype line, qsizetype column, qsizetype length)
{
    Document* document = form->document();
    if (line >= document->lineCount())
        return;
    // By line and column, which stay right for the lines above an edit made since the search.
    const qsizetype from = std::min(document->lineStart(int(line)) + column, document->length());
    // The person chose this match from the list: it is theirs to find and replace in the Find dialog.
    document->selectChosen(from, from + length);
    form->memo()->setFocus(Qt::OtherFocusReason);
}

} // namespace

FindInFilesDialog::FindInFilesDialog(TFrameForm* frame)
    : QDialog(frame)
    , ui(std::make_unique<Ui::FindInFilesDialog>())
    , m_frame(frame)
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("FindInFilesDialog"));
    ui->PatternsText->setText(FindInFiles::defaultPatterns());
    ui->Results->header()->setSectionResizeMode(TextColumn, QHeaderView::Stretch);
    ui->Results->setColumnWidth(FileColumn, 160);
    ui->Results->setColumnWidth(LineColumn, 56);
    ui->Results->setColumnWidth(ColumnColumn, 56);
    connect(ui->FindButton, &QPushButton::clicked, this, &FindInFilesDialog::startSearch);
    connect(ui->CancelButton, &QPushButton::clicked, this, &FindInFilesDialog::cancelSearch);
    connect(ui->BrowseButton, &QPushButton::clicked, this, &FindInFilesDialog::chooseFolder);
    connect(ui->Results, &QTreeWidget::itemActivated, this, &FindInFilesDialog::openResult);
    connect(&m_watcher, &QFutureWatcherBase::resultsReadyAt, this, &FindInFilesDialog::addResults);
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &FindInFilesDialog::searchFinished);
    connect(&m_watcher, &QFutureWatcherBase::progressRangeChanged, ui->Progress, &QProgressBar::setRange);
    connect(&m_watcher, &QFutureWatcherBase::progressValueChanged, ui->Progress, &QProgressBar::setValue);
    connect(&m_watcher, &QFutureWatcherBase::progressTextChanged, this, [this](const QString& path) {
        ui->StatusLabel->setText(
            tr("Searching %1...")
                .arg(DocumentFile::displayFileName(QDir::toNativeSeparators(QDir(m_folder).relativeFilePath(path)))));
    });
}

FindInFilesDialog::~FindInFilesDialog()
{
    // The worker reports to its future alone, which it shares: it is told to stop, not waited for, as it
    // may be in the middle of a long match.
    m_watcher.disconnect(this);
    m_watcher.cancel();
}

void FindInFilesDialog::showDialog()
{
    if (TEditForm* form = m_frame ? m_frame->activeEditForm() : nullptr) {
        if (!form->documentPath().isEmpty() && !isSearching())
            ui->FolderText->setText(QDir::toNativeSeparators(QFileInfo(form->documentPath()).absolutePath()));
        // As in Find: only a selection the person made, on one line.
        const QString selected = form->document()->hasUserSelection() ? form->document()->selectedText() : QString();
        if (!selected.isEmpty() && !selected.contains(QLatin1Char('\n')) && !selected.contains(QLatin1Char('\r')))
            ui->FindText->setText(selected);
    }
    if (ui->FolderText->text().isEmpty())
        ui->FolderText->setText(QDir::toNativeSeparators(QDir::currentPath()));
    show();
    raise();
    activateWindow();
    ui->FindText->setFocus(Qt::OtherFocusReason);
    ui->FindText->selectAll();
}

bool FindInFilesDialog::isSearching() const
{
    // Until the watcher has handed over every result and said it finished, not only until the worker is done.
    return m_searching;
}

void FindInFilesDialog::startSearch()
{
    if (isSearching())
        return;
    FindInFiles::Query query;
    query.text = ui->FindText->text();
    query.folder = QDir::fromNativeSeparators(ui->FolderText->text().trimmed());
    query.patterns = FindInFiles::splitPatterns(ui->PatternsText->text());
    query.recursive = ui->Subfolders->isChecked();
    query.options.matchCase = ui->MatchCase->isChecked();
    query.options.wholeWords = ui->WholeWords->isChecked();
    query.options.regularExpression = ui->RegularExpression->isChecked();
    const TextSearch search(query.text, query.options);
    QString problem;
    if (query.text.isEmpty())
        problem = tr("Type the text to find.");
    else if (!search.isValid())
        problem = tr("The regular expression is not valid: %1.").arg(search.errorString());
    else if (!isFolder(query.folder))
        problem = tr("There is no folder %1.").arg(QDir::toNativeSeparators(query.folder));
    else if (query.patterns.isEmpty())
        problem = tr("Give the names of the files to search, such as %1.").arg(FindInFiles::defaultPatterns());
    if (!problem.isEmpty()) {
        ui->StatusLabel->setText(problem);
        return;
    }
    ui->Results->clear();
    m_folder = QFileInfo(query.folder).absoluteFilePath();
    m_matches = 0;
    m_filesMatched.clear();
    m_unreadable = 0;
    m_binary = 0;
    m_tooComplex = 0;
    ui->StatusLabel->setText(tr("Searching..."));
    setSearching(true);
    m_watcher.setFuture(FindInFiles::start(query));
}

void FindInFilesDialog::cancelSearch()
{
    if (!isSearching())
        return;
    m_watcher.cancel();
    // Forgotten at once rather than waited for: the worker stops after the line it is matching, and one line
    // can hold the engine for long. What it finds meanwhile is not wanted.
    m_watcher.setFuture(QFuture<FindInFiles::Result>());
    setSearching(false);
    showCounts(tr("Cancelled. "));
}

// QDialog calls this for Escape and for the window's close button alike, so both stop the search.
void FindInFilesDialog::reject()
{
    cancelSearch();
    QDialog::reject();
}

void FindInFilesDialog::setSearching(bool searching)
{
    m_searching = searching;
    ui->FindButton->setEnabled(!searching);
    ui->CancelButton->setEnabled(searching);
    ui->Progress->setVisible(searching);
    if (searching)
        ui->Progress->setRange(0, 0);
}

void FindInFilesDialog::addResults(int begin, int end)
{
    const QDir folder(m_folder);
    QList<QTreeWidgetItem*> items;
    for (int i = begin; i < end; ++i) {
        const FindInFiles::Result result = m_watcher.resultAt(i);
        if (result.kind == FindInFiles::Result::Kind::Binary) {
            ++m_binary;
            continue;
        }
        auto* item = new QTreeWidgetItem;
        item->setText(
            FileColumn, DocumentFile::displayFileName(QDir::toNativeSeparators(folder.relativeFilePath(result.path))));
        item->setToolTip(FileColumn, DocumentFile::displayFileName(QDir::toNativeSeparators(result.path)));
        if (result.kind == FindInFiles::Result::Kind::Unreadable) {
            ++m_unreadable;
            item->setText(TextColumn, tr("Cannot be read: %1").arg(result.reason));
        } else if (result.kind == FindInFiles::Result::Kind::TooComplex) {
            // Opens the file at that line, where the person can look for themselves.
            ++m_tooComplex;
            item->setData(FileColumn, PathRole, result.path);
            item->setData(FileColumn, LineRole, result.line);
            item->setData(FileColumn, ColumnRole, 0);
            item->setData(FileColumn, LengthRole, 0);
            item->setText(LineColumn, QString::number(result.line + 1));
            item->setText(TextColumn, result.reason);
        } else {
            ++m_matches;
            m_filesMatched.insert(result.path);
            item->setData(FileColumn, PathRole, result.path);
            item->setData(FileColumn, LineRole, result.line);
            item->setData(FileColumn, ColumnRole, result.column);
            item->setData(FileColumn, LengthRole, result.length);
            item->setText(LineColumn, QString::number(result.line + 1));
            item->setText(ColumnColumn, QString::number(result.column + 1));
            item->setText(TextColumn, excerpt(result));
        }
        items.append(item);
    }
    ui->Results->addTopLevelItems(items);
}

void FindInFilesDialog::searchFinished()
{
    // A cancelled search has said so already.
    if (!isSearching())
        return;
    setSearching(false);
    showCounts(m_watcher.isCanceled() ? tr("Cancelled. ") : QString());
}

void FindInFilesDialog::showCounts(const QString& prefix)
{
    QStringList parts;
    parts << (m_matches == 1 ? tr("1 match") : tr("%1 matches").arg(m_matches))
            + (m_filesMatched.size() == 1 ? tr(" in 1 file") : tr(" in %1 files").arg(m_filesMatched.size()));
    if (m_unreadable > 0)
        parts << (m_unreadable == 1 ? tr("1 file could not be read")
                                    : tr("%1 files could not be read").arg(m_unreadable));
    if (m_binary > 0)
        parts << (m_binary == 1 ? tr("1 binary file skipped") : tr("%1 binary files skipped").arg(m_binary));
    if (m_tooComplex > 0)
        parts << (m_tooComplex == 1 ? tr("1 file not searched to its end")
                                    : tr("%1 files not searched to their end").arg(m_tooComplex));
    ui->StatusLabel->setText(prefix + parts.join(QStringLiteral("; ")) + QLatin1Char('.'));
}

void FindInFilesDialog::openResult(QTreeWidgetItem* item)
{
    if (!item || !m_frame)
        return;
    const QString path = item->data(FileColumn, PathRole).toString();
    if (path.isEmpty())
        return;
    const qsizetype line = item->data(FileColumn, LineRole).toLongLong();
    const qsizetype column = item->data(FileColumn, ColumnRole).toLongLong();
    const qsizetype length = item->data(FileColumn, LengthRole).toLongLong();
    TEditForm* form = nullptr;
    for (TEditForm* open : m_frame->documents()) {
        if (samePath(open->documentPath(), path)) {
            form = open;
            break;
        }
    }
    if (form) {
        m_frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    } else {
        form = m_frame->openDocument(path);
        if (!form)
            return;
    }
    // The keys go to the document; the dialog stays open for the next result. The subwindow is chosen first:
    // the main window, once active again, activates the one that is current.
    m_frame->activateWindow();
    m_frame->raise();
    if (!form->isOpening()) {
        selectAt(form, line, column, length);
        return;
    }
    // A large file is still coming in: the match is selected once its text is whole.
    QPointer<TEditForm> waiting = form;
    // Shared because the handler must disconnect itself, and its handle is known only once connect
    // has returned. Loads of other documents are ignored while the form exists; if it is gone, the
    // next load of any document drops the connection.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_frame, &TFrameForm::documentLoaded, this, [=](TEditForm* loaded) {
        if (!waiting || loaded == waiting) {
            disconnect(*connection);
            if (waiting)
                selectAt(waiting, line, column, length);
        }
    });
}

void FindInFilesDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter on a result opens it (the list has done so and passes the key on); it must not also press Find,
    // which would start the search again and empty the list.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && focusWidget() == ui->Results) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void FindInFilesDialog::chooseFolder()
{
    // An empty string means the chooser was cancelled, and the field keeps its folder.
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Folder"), ui->FolderText->text());
    if (!folder.isEmpty())
        ui->FolderText->setText(QDir::toNativeSeparators(folder));
}
