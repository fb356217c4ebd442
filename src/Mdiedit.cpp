/*
 * Runs one HTML document window: it fills an edit control from a file, writes it back, asks about
 * unsaved changes on closing and turns button clicks into tags around or at the cursor. Loading
 * goes through beginOpen, the text, then finishOpen, either in one go by Open or spread over time
 * by DocumentLoader. Saving meets in saveDocument, which falls back to the Save As dialog, and its
 * result decides whether a window may close. The document path, the encoding found on loading and
 * the control's modified flag are the state these steps share.
 */
#include "Mdiedit.h"

#include "Application.h"
#include "DocumentLoader.h"
#include "Fonts.h"
#include "Mdiframe.h"
#include "MemoEdit.h"
#include "TagCommands.h"
#include "ui_Mdiedit.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>

namespace {

// The save dialog refuses a read-only file itself and keeps a name typed without an extension as typed.
class SaveDialog : public QFileDialog
{
public:
    explicit SaveDialog(QWidget* parent)
        : QFileDialog(parent)
    {
        setObjectName(QStringLiteral("SaveFileDialog"));
        setWindowTitle(TEditForm::tr("Save As"));
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        // The previous file is kept as the backup, so choosing an existing name asks nothing.
        setOption(QFileDialog::DontConfirmOverwrite);
        setNameFilters({TEditForm::tr("HTML Files (*.htm)"), TEditForm::tr("Text Files (*.txt)"),
            TEditForm::tr("All Files (*)")});
    }

    // Returning without calling the base class leaves the dialog open, so the user can pick
    // another name. Because a read-only choice never gets accepted here, saveDocumentAs can call
    // saveDocument without the two bouncing between each other.
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && DocumentFile::isReadOnly(files.constFirst())) {
            QMessageBox::warning(this, windowTitle(),
                TEditForm::tr("%1 is read only.\nChoose another name.").arg(DocumentFile::fileNamePart(files.constFirst())));
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

TEditForm::TEditForm(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TEditForm>())
{
    Fonts::installSubstitutions();
    ui->setupUi(this);
    // A single space: the window description cannot hold a caption of blanks only.
    setWindowTitle(QStringLiteral(" "));
    // An accepted close destroys the window, so a caller must not use the form after closing it.
    setAttribute(Qt::WA_DeleteOnClose);
    // The menu bar merges into the main window's bar; shown here too it would make every shortcut ambiguous.
    ui->MainMenu1->hide();

    // The text shows in the window's own colour.
    QPalette pal = ui->Memo1->palette();
    pal.setColor(QPalette::Base, palette().color(QPalette::Window));
    ui->Memo1->setPalette(pal);
    // Focus given to the window lands in the text, so typing works as soon as the window is
    // activated.
    setFocusProxy(ui->Memo1);

    // One dialog serves all saves of this window and is deleted with it as its child.
    SaveFileDialog = new SaveDialog(this);

    MemoPopUp = new QMenu(this);
    MemoPopUp->setObjectName(QStringLiteral("MemoPopUp"));
    // The popup has its own actions, separate from those of the Edit menu, which is why
    // RefreshEditCommands sets both groups.
    MemoPopUp->addActions({ui->Cut2, ui->Copy2, ui->Paste2});
    connect(MemoPopUp, &QMenu::aboutToShow, this, &TEditForm::SetPopUpItems);

    // The clipboard items follow the selection and the clipboard at every change, not only when a menu
    // drops down, so shortcuts and file-bar buttons never silently do nothing on a real selection.
    connect(ui->Memo1, &QPlainTextEdit::selectionChanged, this, &TEditForm::RefreshEditCommands);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TEditForm::RefreshEditCommands);
    // No signal has arrived yet, so the first enabled states are set by hand.
    RefreshEditCommands();
}

// Defined here, where the generated Ui class is complete, since the unique_ptr needs the full type
// to delete it.
TEditForm::~TEditForm() = default;

MemoEdit* TEditForm::memo() const
{
    return ui->Memo1;
}

bool TEditForm::isModified() const
{
    return ui->Memo1->document()->isModified();
}

QList<QMenu*> TEditForm::mergedMenus() const
{
    return {ui->File1, ui->Edit1, ui->Character1};
}

// Loads in one blocking call. The file is read before the control is touched, so an exception from
// the read leaves the text as it was.
void TEditForm::Open(const QString& FileName)
{
    beginOpen(FileName);
    DocumentFile::Decoded doc = DocumentFile::read(FileName);
    ui->Memo1->setRawText(doc.text);
    finishOpen(doc.encoding);
}

// Only records the path; the caption waits for finishOpen, once the text is in.
void TEditForm::beginOpen(const QString& FileName)
{
    DocumentPath = FileName;
}

// Must run after the whole text is in the control: inserting text can mark the document modified,
// and clearing the flag last lets an untouched file close without a question. The encoding is kept
// so that writeDocument saves in the one the file came in.
void TEditForm::finishOpen(DocumentFile::Encoding encoding)
{
    m_encoding = encoding;
    ui->Memo1->moveCursor(QTextCursor::Start);
    setWindowTitle(DocumentFile::fileNamePart(DocumentPath));
    ui->Memo1->document()->setModified(false);
}

// Returns true when the window may close: nothing changed, the user chose No, or the save
// succeeded.
bool TEditForm::FormCloseQuery()
{
    if (!isModified())
        return true;
    const auto answer = QMessageBox::question(this, QStringLiteral("Quillery"),
        tr("Save Changes to '%1'?").arg(windowTitle()), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::No)
        return true;
    if (answer == QMessageBox::Yes)
        // Closing after a save that wrote nothing (dialog cancelled, write failed) would lose the changes.
        return saveDocument();
    // Cancel, which Escape also gives, keeps the window open.
    return false;
}

void TEditForm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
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

// Returns true only when the text was written. An empty path goes straight to Save As; a read-only
// one shows the warning first, then the dialog.
bool TEditForm::saveDocument()
{
    if (DocumentPath.isEmpty() || CheckReadOnly(DocumentPath))
        return saveDocumentAs();
    // The previous file becomes the backup inside the write, once the new text is safely on disk.
    const bool written = Application::run(this, [this] { writeDocument(); });
    // After a failed write the flag stays set, so closing asks again.
    if (written)
        ui->Memo1->document()->setModified(false);
    return written;
}

void TEditForm::writeDocument()
{
    const QString text = ui->Memo1->rawText();
    // The limit counts UTF-16 units here, not bytes on disk: 4,194,303 units are written directly,
    // 4,194,304 bring up the progress dialog.
    if (text.size() < LargeDocumentBytes) {
        DocumentFile::write(DocumentPath, text, m_encoding);
        return;
    }
    // A large document shows how far the write has got; the windows repaint meanwhile, but no input
    // reaches them until the file is written.
    QProgressDialog progress(
        tr("Saving %1...").arg(DocumentFile::fileNamePart(DocumentPath)), QString(), 0, 100, this);
    progress.setObjectName(QStringLiteral("SaveProgress"));
    progress.setWindowTitle(QStringLiteral("Quillery"));
    progress.setMinimumDuration(0);
    progress.setValue(0);
    progress.show();
    // Lets the dialog paint once before the write starts to occupy this thread.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    DocumentFile::write(DocumentPath, text, m_encoding, [&](qint64 done, qint64 total) {
        // With 1 MiB of 4 MiB done this gives 25. The lower bound of 1 avoids dividing by zero
        // when the total is 0.
        progress.setValue(int(100 * done / std::max<qint64>(total, 1)));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // The save always asks to go on, matching the dialog, whose null button text leaves out
        // Cancel.
        return true;
    });
}

bool TEditForm::saveDocumentAs()
{
    SaveFileDialog->selectNameFilter(SaveFileDialog->nameFilters().constFirst());
    SaveFileDialog->selectFile(DocumentPath);
    // A dismissed dialog returns false up through saveDocument to FormCloseQuery, which then keeps
    // the window open.
    if (SaveFileDialog->exec() != QDialog::Accepted || SaveFileDialog->selectedFiles().isEmpty())
        return false;
    DocumentPath = SaveFileDialog->selectedFiles().constFirst();
    setWindowTitle(DocumentFile::fileNamePart(DocumentPath));
    return saveDocument();
}

// Tells the user as well as answering, so call it only where a message box is wanted.
bool TEditForm::CheckReadOnly(const QString& Path)
{
    if (!DocumentFile::isReadOnly(Path))
        return false;
    QMessageBox::warning(
        this, QStringLiteral("Quillery"), tr("%1 is read only.").arg(DocumentFile::fileNamePart(Path)), QMessageBox::Ok);
    return true;
}

void TEditForm::Print1Click()
{
}

void TEditForm::PrintSetup1Click()
{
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

// Removes the selection without touching the clipboard; with nothing selected it does nothing.
void TEditForm::Delete()
{
    ui->Memo1->textCursor().removeSelectedText();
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
    // The clipboard may offer no data object at all, hence the null test before asking for text.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const bool canPaste = data && data->hasText();
    ui->Paste1->setEnabled(canPaste);
    ui->Paste2->setEnabled(canPaste);

    const bool selected = ui->Memo1->hasSelection();
    for (QAction* item : {ui->Cut1, ui->Copy1, ui->Delete1, ui->Cut2, ui->Copy2})
        item->setEnabled(selected);
}

void TEditForm::ShowMemoPopUp(const QPoint& pos)
{
    // The position is taken as relative to the viewport, while popup needs screen coordinates.
    MemoPopUp->popup(ui->Memo1->viewport()->mapToGlobal(pos));
}

// Triggering the menu action instead of calling its handler means a disabled action also disarms
// the button.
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

// Calls the handler directly, so the enabled state of a menu action plays no part here.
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

// The wrapping commands pass the opening and closing tag separately, so both ends of the selection
// can be marked.
void TEditForm::BoldClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<b>"), QStringLiteral("</b>"));
}

void TEditForm::ItalicClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<i>"), QStringLiteral("</i>"));
}

void TEditForm::UnderlimeClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<u>"), QStringLiteral("</u>"));
}

void TEditForm::PClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<P>"), QStringLiteral("</P>"));
}

void TEditForm::HeaderClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<H2>"), QStringLiteral("</H2>"));
}

void TEditForm::HREFClick()
{
    TagCommands::insertSnippet(ui->Memo1, QStringLiteral("<A HREF=\" \"> </a>"));
}

void TEditForm::BRClick()
{
    TagCommands::insertSnippet(ui->Memo1, QStringLiteral("<BR>"));
}

void TEditForm::HeaderHRClick()
{
    TagCommands::insertSnippet(ui->Memo1, QStringLiteral("<HR>"));
}

void TEditForm::nameClick()
{
    TagCommands::insertSnippet(ui->Memo1, QStringLiteral("<a name=\" \"> </a>"));
}

void TEditForm::PreformatedClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<PRE>"), QStringLiteral("</PRE>"));
}

void TEditForm::TablesClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<TABLE>"), QStringLiteral("</TABLE>"));
}

void TEditForm::ListsClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<UL>"), QStringLiteral("</UL>"));
}

void TEditForm::BulletedClick()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<LI>"), QStringLiteral("</LI>"));
}

void TEditForm::ImagesClick()
{
    TagCommands::insertSnippet(ui->Memo1, QStringLiteral("<IMG  SRC=\" \" align=left> </a>"));
}

void TEditForm::Button1Click()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<OL>"), QStringLiteral("</OL>"));
}

// Inserts a lone opening tag, whereas the header and data cells below are passed as pairs.
void TEditForm::Button2Click()
{
    TagCommands::insertSnippet(ui->Memo1, QStringLiteral("<TR>"));
}

void TEditForm::Button4Click()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<DL>"), QStringLiteral("</DL>"));
}

void TEditForm::Button7Click()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<TH>"), QStringLiteral("</TH>"));
}

void TEditForm::Button8Click()
{
    TagCommands::wrapSelection(ui->Memo1, QStringLiteral("<TD>"), QStringLiteral("</TD>"));
}
