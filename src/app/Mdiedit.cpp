#include "Mdiedit.h"

#include "Application.h"
#include "Document.h"
#include "DocumentLoader.h"
#include "DocumentRecovery.h"
#include "EncodingMenu.h"
#include "FileGuard.h"
#include "FileSnapshot.h"
#include "FindDialog.h"
#include "FindInFilesDialog.h"
#include "FitText.h"
#include "Fonts.h"
#include "GoToLine.h"
#include "HtmlHighlighter.h"
#include "HtmlTools.h"
#include "Mdiframe.h"
#include "Printers.h"
#include "TagCommands.h"
#include "TextPrinter.h"
#include "TextView.h"
#include "ui_Mdiedit.h"

#include <QActionGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPrintDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>
#include <QtConcurrentRun>
#include <limits>
#include <optional>
#include <sys/stat.h>

namespace {

// From this many characters on, a save shows how far it has got.
constexpr qsizetype LargeTextCharacters = qsizetype(4) << 20;

QFileDialog* createSaveDialog(QWidget* parent)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("SaveFileDialog"));
    dialog->setWindowTitle(TEditForm::tr("Save As"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The previous file is kept as the backup, so choosing an existing name asks nothing; no default suffix,
    // so a name typed without an extension is used as typed.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setNameFilters(
        {TEditForm::tr("HTML Files (*.htm)"), TEditForm::tr("Text Files (*.txt)"), TEditForm::tr("All Files (*)")});
    return dialog;
}

} // namespace

TEditForm::TEditForm(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TEditForm>())
{
    Fonts::installSubstitutions();
    ui->setupUi(this);
    m_document = new Document(this);
    ui->Memo1->setDocument(m_document);
    // A single space: the window description cannot hold a caption of blanks only.
    setWindowTitle(QStringLiteral(" "));
    setAttribute(Qt::WA_DeleteOnClose);
    // The menu bar merges into the main window's bar; shown here too it would make every shortcut ambiguous.
    ui->MainMenu1->hide();

    // The text shows in the window's own colour.
    QPalette pal = ui->Memo1->palette();
    pal.setColor(QPalette::Base, palette().color(QPalette::Window));
    ui->Memo1->setPalette(pal);
    setFocusProxy(ui->Memo1);

    // Every tag command from the keyboard as well, the text keeping the focus. Set here: the caption, which
    // the window description applies after the other properties, would clear a shortcut set there.
    const std::pair<QAbstractButton*, const char*> tagKeys[] = {{ui->Bold, "Alt+Shift+B"}, {ui->Italic, "Alt+Shift+I"},
        {ui->Underlime, "Alt+Shift+U"}, {ui->P, "Alt+Shift+P"}, {ui->Header, "Alt+Shift+H"}, {ui->HREF, "Alt+Shift+K"},
        {ui->BR, "Alt+Shift+Return"}, {ui->HeaderHR, "Alt+Shift+R"}, {ui->name, "Alt+Shift+N"},
        {ui->Preformated, "Alt+Shift+E"}, {ui->Tables, "Alt+Shift+T"}, {ui->Lists, "Alt+Shift+L"},
        {ui->Bulleted, "Alt+Shift+M"}, {ui->Images, "Alt+Shift+G"}, {ui->Button1, "Alt+Shift+O"},
        {ui->Button2, "Alt+Shift+W"}, {ui->Button4, "Alt+Shift+D"}, {ui->Button7, "Alt+Shift+A"},
        {ui->Button8, "Alt+Shift+C"}};
    for (const auto& [button, keys] : tagKeys)
        button->setShortcut(QKeySequence(QLatin1String(keys)));
    // Tab order: the tag bar's push buttons row by row, then the text. Set after the focus proxy, which moves
    // the text in the chain and would undo an order from the window description.
    QWidget* const tabOrder[] = {ui->Button7, ui->Button1, ui->Button8, ui->Button2, ui->Button4, ui->Memo1};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    SaveFileDialog = createSaveDialog(this);

    MemoPopUp = new QMenu(this);
    MemoPopUp->setObjectName(QStringLiteral("MemoPopUp"));
    MemoPopUp->addActions({ui->Cut2, ui->Copy2, ui->Paste2});
    connect(MemoPopUp, &QMenu::aboutToShow, this, &TEditForm::SetPopUpItems);

    // The clipboard items follow the selection and the clipboard at every change, not only when a menu
    // drops down, so shortcuts and file-bar buttons never silently do nothing on a real selection.
    connect(m_document, &Document::selectionChanged, this, &TEditForm::RefreshEditCommands);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TEditForm::RefreshEditCommands);
    // Undo and Redo follow the history the same way.
    connect(m_document, &Document::undoAvailable, this, &TEditForm::RefreshEditCommands);
    connect(m_document, &Document::redoAvailable, this, &TEditForm::RefreshEditCommands);
    ui->Redo1->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))});
    RefreshEditCommands();

    m_alignment = new QActionGroup(this);
    for (QAction* item : {ui->Left1, ui->Right1, ui->Center1})
        m_alignment->addAction(item);
    connect(m_alignment, &QActionGroup::triggered, this, qOverload<QAction*>(&TEditForm::AlignClick));

    connect(ui->LoadCancel, &QPushButton::clicked, this, &TEditForm::cancelOpen);

    m_encodingMenu = new EncodingMenu(this, m_document, ui->ReopenWithEncoding1, ui->EncodingLabel);

    m_fitText = new FitText(ui->Memo1, ui->EncodingLabel, ui->ClientArea, this);
    // A note's room above the text is given back while Fit Text to Window takes or gives back the text's
    // place, and taken again from the place it gives (see placeNote()).
    connect(ui->FitText1, &QAction::toggled, this, [this] { placeNote(false); });
    connect(ui->FitText1, &QAction::toggled, m_fitText, &FitText::setOn);
    connect(ui->FitText1, &QAction::toggled, this, [this] {
        if (m_noteRoom == 0)
            placeNote(m_note != Note::None);
    });
    connect(m_fitText, &FitText::fitted, this, [this] {
        m_noteRoom = 0;
        placeNote(m_note != Note::None);
    });
    connect(m_fitText, &FitText::fitted, this, &TEditForm::ApplyFormatRect);
    m_htmlTools = new HtmlTools(this);
    connect(ui->PreviewInBrowser1, &QAction::triggered, m_htmlTools, &HtmlTools::previewInBrowser);
    connect(ui->CheckPage1, &QAction::triggered, m_htmlTools, &HtmlTools::checkPage);
    // Live Preview is one for the program: the main window's item, first in every document's HTML menu.
    if (TFrameForm* frame = TFrameForm::instance())
        ui->HTML1->insertAction(ui->PreviewInBrowser1, frame->livePreviewAction());

    // Character/Highlight HTML: colours and closing tags while ticked.
    m_highlighter = new HtmlHighlighter(ui->Memo1, ui->HighlightHtml1, this);

    m_fileGuard = new FileGuard(m_document, this);
    connect(m_fileGuard, &FileGuard::reloadWanted, this, &TEditForm::reloadFromDisk);
    connect(m_fileGuard, &FileGuard::noteChanged, this, [this](const QString& note) { showNote(note, Note::File); });
    m_recovery = new DocumentRecovery(m_document, m_fileGuard, this);
    connect(m_recovery, &DocumentRecovery::writeFailed, this,
        [this](const QString& message) { showNote(message, Note::Journal); });
    connect(m_recovery, &DocumentRecovery::written, this, [this] {
        if (m_note == Note::Journal)
            showNote(QString(), Note::None);
    });
    connect(m_document, &Document::edited, this, [this] {
        if (m_note == Note::File)
            showNote(QString(), Note::None);
    });
    connect(ui->NoteClose, &QToolButton::clicked, this, [this] { showNote(QString(), Note::None); });
}

TEditForm::~TEditForm()
{
    // Cancelled, the loader no longer speaks to the document; it goes from the event loop, since this
    // window may be going from inside one of the loader's own signals.
    if (m_loader) {
        m_loader->cancel();
        m_loader->deleteLater();
    }
}

TextView* TEditForm::memo() const
{
    return ui->Memo1;
}

QString TEditForm::documentPath() const
{
    return m_document->path();
}

bool TEditForm::isModified() const
{
    return m_document->isModified();
}

bool TEditForm::isOpening() const
{
    return m_loader != nullptr;
}

QList<QMenu*> TEditForm::mergedMenus() const
{
    return {ui->File1, ui->Edit1, ui->Character1, ui->HTML1};
}

void TEditForm::Open(const QString& FileName)
{
    m_document->setPath(FileName);
    takeFile(FileName, DocumentFile::read(FileName));
}

void TEditForm::takeFile(const QString& path, const DocumentFile::Decoded& file)
{
    m_document->setText(file.text);
    m_document->setEncoding(file.encoding, file.reason);
    m_document->setOrigin(file.origin);
    setWindowTitle(DocumentFile::fileNamePart(path));
    m_encodingMenu->refresh();
    m_fileGuard->bind(path, FileSnapshot::fromRead(file));
}

bool TEditForm::opensInBackground(const QString& path)
{
    // A file past the capacity is refused at once, as a small one that cannot be read. By the name's own bytes,
    // which Qt's file classes do not find when they are no UTF-8.
    struct stat st;
    if (::stat(DocumentFile::encodeFileName(path).constData(), &st) != 0)
        return false;
    return st.st_size >= LargeFileBytes && st.st_size <= DocumentFile::MaxDocumentBytes;
}

void TEditForm::OpenInBackground(const QString& FileName)
{
    loadInBackground(FileName, std::nullopt);
}

void TEditForm::loadInBackground(const QString& FileName, const std::optional<DocumentFile::FileOrigin>& following)
{
    m_document->setPath(FileName);
    setWindowTitle(DocumentFile::fileNamePart(FileName));
    ui->LoadLabel->setText(tr("Opening %1...").arg(DocumentFile::fileNamePart(FileName)));
    ui->LoadProgress->setValue(0);
    m_loader = new DocumentLoader(FileName, m_document, following);
    connect(m_loader, &DocumentLoader::progressChanged, ui->LoadProgress, &QProgressBar::setValue);
    connect(m_loader, &DocumentLoader::finished, this, [this, FileName] {
        m_fileGuard->bind(FileName, m_loader->snapshot());
        setOpening(false);
        if (m_reloadLine) {
            reloaded(*m_reloadLine);
            m_reloadLine.reset();
            return;
        }
        emit opened();
    });
    connect(m_loader, &DocumentLoader::failed, this, [this](const QString& message) {
        setOpening(false);
        if (m_reloadLine) {
            // The text is gone with the failed load; the window stays bound, and changed, so that a save
            // cannot pass for the file's.
            m_reloadLine.reset();
            m_document->setModified(true);
            showNote(message, Note::File);
            return;
        }
        emit openFailed(message);
    });
    setOpening(true);
}

void TEditForm::setOpening(bool opening)
{
    if (!opening && m_loader) {
        m_loader->deleteLater();
        m_loader = nullptr;
    }
    // While the text comes in, the tag bar gives way to the progress, and nothing may change or write the
    // text: a save would write part of the file over the whole.
    ui->Panel1->setVisible(!opening);
    ui->LoadPanel->setVisible(opening);
    for (QAction* item : {ui->Save1, ui->SaveAs1, ui->Print1, ui->CheckPage1})
        item->setEnabled(!opening);
    RefreshEditCommands();
    m_encodingMenu->refresh();
}

void TEditForm::cancelOpen()
{
    if (!m_loader)
        return;
    m_loader->cancel();
    Close1Click();
}

bool TEditForm::FormCloseQuery()
{
    if (!isModified())
        return true;
    const auto answer = QMessageBox::question(this, Application::title(),
        tr("Save Changes to '%1'?").arg(windowTitle()), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::No)
        return true;
    if (answer == QMessageBox::Yes)
        // Closing after a save that wrote nothing (dialog cancelled, write failed) would lose the changes.
        return saveDocument();
    return false;
}

void TEditForm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery()) {
        // Saved, unchanged or given up: nothing is left to recover.
        m_recovery->discard();
        event->accept();
    } else {
        event->ignore();
    }
}

void TEditForm::discardJournal()
{
    m_recovery->discard();
}

bool TEditForm::Recover(const RecoveryJournal::Recovered& recovered)
{
    if (!m_recovery->adopt(recovered.entry.journalPath))
        return false;
    const QString path = recovered.entry.originalPath;
    m_document->setText(recovered.text);
    m_document->setEncoding(
        DocumentRecovery::encodingFromKey(recovered.entry.encoding), DocumentFile::EncodingReason::Recovered);
    m_document->setModified(true);
    if (!path.isEmpty()) {
        m_document->setPath(path);
        setWindowTitle(DocumentFile::fileNamePart(path));
        // The file as the document last read or saved it, kept with the text: another program's version
        // there now is asked about before a save replaces it. After a journal that kept none (an older one)
        // nobody knows what the text was based on: any file there is asked about.
        if (recovered.entry.basis)
            m_fileGuard->bind(path, *recovered.entry.basis);
        else
            m_fileGuard->bindWithoutBasis(path);
    }
    m_encodingMenu->refresh();
    return true;
}

QString TEditForm::note() const
{
    return ui->NotePanel->isHidden() ? QString() : ui->NoteText->text();
}

void TEditForm::showNote(const QString& text, Note kind)
{
    m_note = text.isEmpty() ? Note::None : kind;
    ui->NoteText->setText(text);
    placeNote(m_note != Note::None);
}

// The note goes above the text, which moves down to give it room: the bottom of a window may lie past the
// document area's edge. m_noteRoom is what the text gave.
void TEditForm::placeNote(bool shown)
{
    QRect text = ui->Memo1->geometry().adjusted(0, -m_noteRoom, 0, 0);
    m_noteRoom = shown ? ui->NotePanel->height() : 0;
    ui->NotePanel->setGeometry(text.left(), text.top(), text.width(), ui->NotePanel->height());
    ui->NotePanel->setVisible(shown);
    ui->Memo1->setGeometry(text.adjusted(0, m_noteRoom, 0, 0));
}

// Another program changed the file and the document has no changes of its own: it shows the file as it is
// now, read as Open reads it, the caret on the line where it was. Its links are followed only as its save
// would follow them, so that a reload cannot lead the next save elsewhere.
void TEditForm::reloadFromDisk()
{
    const QString path = documentPath();
    if (path.isEmpty() || isOpening())
        return;
    const int caretLine = m_document->lineAt(m_document->caret());
    if (opensInBackground(path)) {
        m_reloadLine = caretLine;
        const DocumentFile::FileOrigin origin = m_document->origin();
        m_document->setText(QString());
        loadInBackground(path, origin);
        return;
    }
    try {
        takeFile(path, DocumentFile::readAgain(path, m_document->origin()));
    } catch (const CommandError& failure) {
        // Said in the window, not in a box: another look at the file will try again.
        showNote(tr("'%1' was changed by another program and cannot be read again:\n%2")
                     .arg(windowTitle(), failure.message()),
            Note::File);
        return;
    }
    reloaded(caretLine);
}

void TEditForm::reloaded(int caretLine)
{
    m_document->setCaret(m_document->lineStart(std::min(caretLine, m_document->lineCount() - 1)));
    showNote(tr("'%1' was changed by another program and has been reloaded.").arg(windowTitle()), Note::File);
}

void TEditForm::New1Click()
{
    if (TFrameForm* frame = TFrameForm::instance())
        frame->NewChild();
}

void TEditForm::Open1Click()
{
    if (TFrameForm* frame = TFrameForm::instance())
        frame->OpenChild();
}

void TEditForm::Exit1Click()
{
    if (TFrameForm* frame = TFrameForm::instance())
        frame->Exit1Click();
}

void TEditForm::Close1Click()
{
    // Through the subwindow, so its close box and this item take the same road.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->close();
    else
        close();
}

void TEditForm::Save1Click()
{
    saveDocument();
}

void TEditForm::SaveAs1Click()
{
    saveDocumentAs();
}

bool TEditForm::saveDocument()
{
    if (isOpening())
        return false;
    if (documentPath().isEmpty() || CheckReadOnly(documentPath()))
        return saveDocumentAs();
    const QString path = documentPath();
    // Another program's version is never written over without asking.
    if (!m_fileGuard->confirmSave(path))
        return false;
    // The previous file becomes the backup inside the write, once the new text is safely on disk. When it
    // cannot, nothing is written until the user agrees to save without one; nor when the file would be
    // larger than Quillery opens, until the user agrees to that. Another program's file put in place while
    // the write ran is asked about too; nothing was written then.
    bool withoutBackup = false;
    qint64 largestBytes = DocumentFile::MaxDocumentBytes;
    for (;;) {
        std::optional<DocumentFile::BackupFailed> noBackup;
        bool changedMeanwhile = false;
        std::optional<DocumentFile::TooLargeToOpen> tooLarge;
        std::optional<DocumentFile::Written> done;
        m_fileGuard->beginSave(path);
        const bool written = Application::run(this, [&] {
            try {
                done = writeDocument(withoutBackup, largestBytes);
            } catch (const DocumentFile::BackupFailed& failure) {
                noBackup = failure;
            } catch (const DocumentFile::ChangedDuringSave&) {
                changedMeanwhile = true;
            } catch (const DocumentFile::TooLargeToOpen& failure) {
                tooLarge = failure;
            }
        });
        m_fileGuard->endSave(path, done);
        if (changedMeanwhile) {
            if (!m_fileGuard->confirmSaveOver(path))
                return false;
        } else if (tooLarge) {
            if (!askSaveTooLargeToOpen(tooLarge->bytes))
                return false;
            largestBytes = std::numeric_limits<qint64>::max();
        } else if (noBackup) {
            if (!askSaveWithoutBackup(*noBackup))
                return false;
            withoutBackup = true;
        } else {
            if (done) {
                m_document->setModified(false);
                tellWhatTheSaveCouldNotDo(*done);
            }
            return written;
        }
    }
}

bool TEditForm::askSaveTooLargeToOpen(qint64 bytes)
{
    const QLocale locale;
    return QMessageBox::question(this, Application::title(),
               tr("Saved, %1 would be %2 bytes, more than the %3 bytes Quillery can open: it could not be "
                  "opened again. Save anyway?")
                   .arg(DocumentFile::fileNamePart(documentPath()), locale.toString(bytes),
                       locale.toString(DocumentFile::MaxDocumentBytes)),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void TEditForm::tellWhatTheSaveCouldNotDo(const DocumentFile::Written& done)
{
    const QString name = DocumentFile::fileNamePart(documentPath());
    if (done.isOwnBackup)
        showNote(tr("No backup of %1 is kept: it has the name its backup would have.").arg(name), Note::File);
    if (!done.folderNotSynced.isEmpty())
        QMessageBox::warning(this, Application::title(),
            tr("%1 has been saved, but its folder could not be synced to disk (%2), so the save may not survive "
               "a power cut.")
                .arg(name, done.folderNotSynced));
}

bool TEditForm::askSaveWithoutBackup(const DocumentFile::BackupFailed& failure)
{
    return QMessageBox::question(this, Application::title(),
               tr("The previous version of %1 cannot be kept as %2: %3. Save without a backup?")
                   .arg(DocumentFile::fileNamePart(documentPath()), DocumentFile::fileNamePart(failure.backupPath),
                       failure.reason),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

DocumentFile::Written TEditForm::writeDocument(bool withoutBackup, qint64 largestBytes)
{
    const TextBuffer& text = m_document->buffer();
    const QString path = documentPath();
    if (text.length() < LargeTextCharacters)
        return DocumentFile::write(
            path, text, m_document->encoding(), m_document->origin(), withoutBackup, {}, largestBytes);
    // A large document shows how far the write has got; the windows repaint meanwhile, but no input
    // reaches them until the file is written.
    QProgressDialog progress(tr("Saving %1...").arg(DocumentFile::fileNamePart(path)), QString(), 0, 100, this);
    progress.setObjectName(QStringLiteral("SaveProgress"));
    progress.setWindowTitle(Application::title());
    progress.setMinimumDuration(0);
    progress.setValue(0);
    progress.show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return DocumentFile::write(
        path, text, m_document->encoding(), m_document->origin(), withoutBackup,
        [&](qint64 done, qint64 total) {
            progress.setValue(int(100 * done / std::max<qint64>(total, 1)));
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return true;
        },
        largestBytes);
}

bool TEditForm::saveDocumentAs()
{
    SaveFileDialog->selectNameFilter(SaveFileDialog->nameFilters().constFirst());
    SaveFileDialog->selectFile(documentPath());
    QString chosen;
    for (;;) {
        if (SaveFileDialog->exec() != QDialog::Accepted || SaveFileDialog->selectedFiles().isEmpty())
            return false;
        chosen = SaveFileDialog->selectedFiles().constFirst();
        // The dialog refuses a read-only file: it says so and asks again.
        if (!DocumentFile::isReadOnly(chosen))
            break;
        QMessageBox::warning(this, SaveFileDialog->windowTitle(),
            tr("%1 is read only.\nChoose another name.").arg(DocumentFile::fileNamePart(chosen)));
        SaveFileDialog->selectFile(chosen);
    }
    if (chosen != documentPath()) {
        // Another file: what was known of the old one does not apply.
        m_document->setOrigin({});
        m_fileGuard->unbind();
    }
    m_document->setPath(chosen);
    setWindowTitle(DocumentFile::fileNamePart(chosen));
    return saveDocument();
}

bool TEditForm::CheckReadOnly(const QString& Path)
{
    if (!DocumentFile::isReadOnly(Path))
        return false;
    QMessageBox::warning(
        this, Application::title(), tr("%1 is read only.").arg(DocumentFile::fileNamePart(Path)), QMessageBox::Ok);
    return true;
}

void TEditForm::Print1Click()
{
    // Made afresh each time: Qt's dialog shows the printer as it was when the dialog was made, and
    // accepting it would undo a choice made since in another window.
    QPrintDialog PrintDialog1(&Printers::current(), this);
    PrintDialog1.setObjectName(QStringLiteral("PrintDialog1"));
    // Every line is printed whatever the range, so no page range is offered.
    PrintDialog1.setOption(QAbstractPrintDialog::PrintPageRange, false);
    if (PrintDialog1.exec() != QDialog::Accepted)
        return;
    Application::run(this, [this] { printLines(); });
}

void TEditForm::PrintSetup1Click()
{
    // Qt's print dialog is the one that both chooses the printer and sets it up (paper, layout, options);
    // here it prints nothing, so it is titled and labelled as the setup step.
    QPrintDialog PrinterSetupDialog1(&Printers::current(), this);
    PrinterSetupDialog1.setObjectName(QStringLiteral("PrinterSetupDialog1"));
    PrinterSetupDialog1.setWindowTitle(tr("Print Setup"));
    PrinterSetupDialog1.setOption(QAbstractPrintDialog::PrintPageRange, false);
    if (auto* buttons = PrinterSetupDialog1.findChild<QDialogButtonBox*>()) {
        if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok))
            ok->setText(tr("OK"));
    }
    PrinterSetupDialog1.exec();
}

void TEditForm::AlignClick(QAction* Sender)
{
    Sender->setChecked(true);
    Qt::Alignment alignment = Qt::AlignLeft;
    if (ui->Left1->isChecked())
        alignment = Qt::AlignLeft;
    else if (ui->Right1->isChecked())
        alignment = Qt::AlignRight;
    else if (ui->Center1->isChecked())
        alignment = Qt::AlignHCenter;
    ui->Memo1->setAlignment(alignment);
}

void TEditForm::SetWordWrap()
{
    TextView* memo = ui->Memo1;
    memo->setWordWrap(!memo->wordWrap());
    memo->setScrollBars(memo->wordWrap() ? TextView::ScrollBars::Vertical : TextView::ScrollBars::Both);
    ui->WordWrap1->setChecked(memo->wordWrap());
    ApplyFormatRect();
}

void TEditForm::SetFont()
{
    if (!FontDialog1)
        createFontDialog();
    // The family and style actually shown: a designed family that is not installed would not be in the
    // dialog's list, and a font without a style name makes the dialog pick the family's first style
    // ("Oblique" for DejaVu Sans Mono); confirming the dialog unchanged would then change the text's font.
    QFont font = ui->Memo1->font();
    const QFontInfo shown(font);
    font.setFamily(shown.family());
    font.setStyleName(shown.styleName());
    FontDialog1->setCurrentFont(font);
    setFontDialogColor(ui->Memo1->palette().color(QPalette::Text));
    if (FontDialog1->exec() == QDialog::Accepted) {
        ui->Memo1->setFont(FontDialog1->selectedFont());
        QPalette pal = ui->Memo1->palette();
        pal.setColor(QPalette::Text, m_fontDialogColor);
        ui->Memo1->setPalette(pal);
    }
    ApplyFormatRect();
}

void TEditForm::ApplyFormatRect()
{
    // Laid out in the visible client area: text placed beyond it could be neither seen nor scrolled to.
    ui->Memo1->setFormatRect(ui->Memo1->clientRect());
}

void TEditForm::createFontDialog()
{
    FontDialog1 = new QFontDialog(QFont(QStringLiteral("System"), 10), this);
    FontDialog1->setObjectName(QStringLiteral("FontDialog1"));
    // Qt's font dialog has no colour of its own: it gets a Colour button, so one dialog sets face, size,
    // style and colour. A native dialog could not carry the button.
    FontDialog1->setOption(QFontDialog::DontUseNativeDialog);
    auto* buttons = FontDialog1->findChild<QDialogButtonBox*>();
    if (!buttons)
        return;
    m_fontColorButton = buttons->addButton(tr("&Colour..."), QDialogButtonBox::ActionRole);
    m_fontColorButton->setObjectName(QStringLiteral("FontColorButton"));
    connect(m_fontColorButton, &QPushButton::clicked, this, [this] {
        const QColor color = QColorDialog::getColor(m_fontDialogColor, FontDialog1, tr("Colour"));
        if (color.isValid())
            setFontDialogColor(color);
    });
}

void TEditForm::setFontDialogColor(const QColor& color)
{
    m_fontDialogColor = color;
    if (!m_fontColorButton)
        return;
    QPixmap swatch(16, 16);
    swatch.fill(color);
    m_fontColorButton->setIcon(QIcon(swatch));
}

void TEditForm::printLines()
{
    TextPrinter device(Printers::current());
    device.open();
    device.setFont(ui->Memo1->font());
    device.setColor(ui->Memo1->palette().color(QPalette::Text));
    if (!m_highlighter->isActive()) {
        for (const QString& line : ui->Memo1->shownLines())
            device.writeLine(line);
        device.close();
        return;
    }
    // In the colours shown: each printed line with the runs of its stretch of the text.
    QList<TextBuffer::Position> starts;
    const QStringList lines = ui->Memo1->shownLines(&starts);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QList<TextPrinter::Run> runs;
        for (const QTextLayout::FormatRange& range :
            m_highlighter->formats(starts[i].line, starts[i].column, lines[i].size()))
            runs.append({range.start, range.length, range.format.foreground().color()});
        device.writeLine(lines[i], runs);
    }
    device.close();
}

void TEditForm::CutToClipboard()
{
    ui->Memo1->cut();
}

void TEditForm::CopyToClipboard()
{
    ui->Memo1->copy();
}

void TEditForm::PasteFromClipboard()
{
    ui->Memo1->paste();
}

void TEditForm::Delete()
{
    m_document->removeSelection();
}

void TEditForm::SelectAll()
{
    ui->Memo1->selectAll();
}

void TEditForm::SetEditItems()
{
    RefreshEditCommands();
}

void TEditForm::SetPopUpItems()
{
    RefreshEditCommands();
}

void TEditForm::RefreshEditCommands()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const bool canPaste = data && data->hasText();

    // Nothing may change the text while it comes in.
    const bool editable = !isOpening();
    ui->Paste1->setEnabled(canPaste && editable);
    ui->Paste2->setEnabled(canPaste && editable);

    const bool selected = m_document->hasSelection();
    for (QAction* item : {ui->Copy1, ui->Copy2})
        item->setEnabled(selected);
    for (QAction* item : {ui->Cut1, ui->Delete1, ui->Cut2})
        item->setEnabled(selected && editable);

    ui->Undo1->setEnabled(editable && m_document->isUndoAvailable());
    ui->Redo1->setEnabled(editable && m_document->isRedoAvailable());
    // A search over text still coming in would have it change underneath.
    for (QAction* item : {ui->Find1, ui->FindNext1, ui->FindPrevious1, ui->Replace1, ui->GoToLine1})
        item->setEnabled(editable);
}

void TEditForm::ShowMemoPopUp(const QPoint& pos)
{
    MemoPopUp->popup(ui->Memo1->viewport()->mapToGlobal(pos));
}

void TEditForm::Undo1Click()
{
    m_document->undo();
}

void TEditForm::Redo1Click()
{
    m_document->redo();
}

void TEditForm::Find1Click()
{
    if (TFrameForm* frame = TFrameForm::instance())
        frame->findDialog()->showFind();
}

void TEditForm::FindNext1Click()
{
    if (TFrameForm* frame = TFrameForm::instance())
        frame->findDialog()->findAgain(false);
}

void TEditForm::FindPrevious1Click()
{
    if (TFrameForm* frame = TFrameForm::instance())
        frame->findDialog()->findAgain(true);
}

void TEditForm::Replace1Click()
{
    if (TFrameForm* frame = TFrameForm::instance())
        frame->findDialog()->showReplace();
}

void TEditForm::FindInFiles1Click()
{
    if (TFrameForm* frame = TFrameForm::instance())
        frame->findInFilesDialog()->showDialog();
}

void TEditForm::GoToLine1Click()
{
    GoToLine::ask(this, *m_document);
}

void TEditForm::SpeedButton19Click()
{
    ui->New1->trigger();
}

void TEditForm::SpeedButton20Click()
{
    ui->Open1->trigger();
}

void TEditForm::SpeedButton21Click()
{
    ui->Print1->trigger();
}

void TEditForm::SpeedButton22Click()
{
    Save1Click();
}

void TEditForm::SpeedButton25Click()
{
    ui->Cut1->trigger();
}

void TEditForm::SpeedButton26Click()
{
    ui->Copy1->trigger();
}

void TEditForm::SpeedButton27Click()
{
    ui->Paste1->trigger();
}

void TEditForm::SpeedButton28Click()
{
    ui->Delete1->trigger();
}

void TEditForm::BoldClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<b>"), QStringLiteral("</b>"));
}

void TEditForm::ItalicClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<i>"), QStringLiteral("</i>"));
}

void TEditForm::UnderlimeClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<u>"), QStringLiteral("</u>"));
}

void TEditForm::PClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<P>"), QStringLiteral("</P>"));
}

void TEditForm::HeaderClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<H2>"), QStringLiteral("</H2>"));
}

void TEditForm::HREFClick()
{
    TagCommands::insertSnippet(*m_document, QStringLiteral("<A HREF=\" \"> </a>"));
}

void TEditForm::BRClick()
{
    TagCommands::insertSnippet(*m_document, QStringLiteral("<BR>"));
}

void TEditForm::HeaderHRClick()
{
    TagCommands::insertSnippet(*m_document, QStringLiteral("<HR>"));
}

void TEditForm::nameClick()
{
    TagCommands::insertSnippet(*m_document, QStringLiteral("<a name=\" \"> </a>"));
}

void TEditForm::PreformatedClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<PRE>"), QStringLiteral("</PRE>"));
}

void TEditForm::TablesClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<TABLE>"), QStringLiteral("</TABLE>"));
}

void TEditForm::ListsClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<UL>"), QStringLiteral("</UL>"));
}

void TEditForm::BulletedClick()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<LI>"), QStringLiteral("</LI>"));
}

void TEditForm::ImagesClick()
{
    TagCommands::insertSnippet(*m_document, QStringLiteral("<IMG  SRC=\" \" align=left> </a>"));
}

void TEditForm::Button1Click()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<OL>"), QStringLiteral("</OL>"));
}

void TEditForm::Button2Click()
{
    TagCommands::insertSnippet(*m_document, QStringLiteral("<TR>"));
}

void TEditForm::Button4Click()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<DL>"), QStringLiteral("</DL>"));
}

void TEditForm::Button7Click()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<TH>"), QStringLiteral("</TH>"));
}

void TEditForm::Button8Click()
{
    TagCommands::wrapSelection(*m_document, QStringLiteral("<TD>"), QStringLiteral("</TD>"));
}
