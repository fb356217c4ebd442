#pragma once

#include "DocumentFile.h"
#include "RecoveryJournal.h"

#include <QColor>
#include <QMainWindow>
#include <QString>
#include <memory>
#include <optional>

class Document;
class DocumentLoader;
class DocumentRecovery;
class FileGuard;
class EncodingMenu;
class FitText;
class HtmlHighlighter;
class HtmlTools;
class TextView;
class QFileDialog;
class QAction;
class QActionGroup;
class QFontDialog;
class QMenu;
class QPushButton;

namespace Ui {
class TEditForm;
}

// A document window: Memo1 shows and edits its document, which holds the text, the selection, the changed
// flag and the path of the file.
class TEditForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TEditForm(QWidget* parent = nullptr);
    ~TEditForm() override;

    // Binds the window to FileName and loads it. Throws CommandError when the file cannot be read.
    void Open(const QString& FileName);
    // Open for a large file: the window is bound and titled at once and shows the text as it comes in,
    // taking no edits until opened() follows; Cancel in the window closes it. On openFailed() the
    // document stays empty and the window is to be closed.
    void OpenInBackground(const QString& FileName);
    // Whether a file of path's size opens with OpenInBackground rather than Open.
    static bool opensInBackground(const QString& path);
    bool isOpening() const;

    Document* document() const { return m_document; }
    QString documentPath() const;
    bool isModified() const;
    // The text control, for what is about the widget: focus, keys, display settings.
    TextView* memo() const;

    // The HTML menu's commands and Character/Fit Text to Window.
    HtmlTools* htmlTools() const { return m_htmlTools; }
    FitText* fitText() const { return m_fitText; }

    // The menus this window merges into the main window's menu bar, in their order.
    QList<QMenu*> mergedMenus() const;

    // The close query: false refuses the close.
    bool FormCloseQuery();

    // Fills a new window with text recovered from a left-over journal: bound to the journal's file (or none),
    // changed, and journaled into that same journal from now on. False when another instance has taken it.
    bool Recover(const RecoveryJournal::Recovered& recovered);
    // The document's changes are given up for good (the program exits): its journal goes.
    void discardJournal();
    DocumentRecovery* recovery() const { return m_recovery; }
    FileGuard* fileGuard() const { return m_fileGuard; }
    // The note shown under the text; empty when none shows.
    QString note() const;

signals:
    void opened();
    void openFailed(const QString& message);

public slots:
    void New1Click();
    void Open1Click();
    void Close1Click();
    void Save1Click();
    void SaveAs1Click();
    void Print1Click();
    void PrintSetup1Click();

    // Shared by Left1, Right1 and Center1, one exclusive group.
    void AlignClick(QAction* Sender);
    void SetWordWrap();
    void SetFont();
    void ApplyFormatRect();
    void Exit1Click();

    void CutToClipboard();
    void CopyToClipboard();
    void PasteFromClipboard();
    void Delete();
    void SelectAll();
    void SetEditItems();
    void SetPopUpItems();
    void RefreshEditCommands();
    void ShowMemoPopUp(const QPoint& pos);

    // Undo and Redo, and the search commands after Select All.
    void Undo1Click();
    void Redo1Click();
    void Find1Click();
    void FindNext1Click();
    void FindPrevious1Click();
    void Replace1Click();
    void FindInFiles1Click();
    void GoToLine1Click();

    void SpeedButton19Click();
    void SpeedButton20Click();
    void SpeedButton21Click();
    void SpeedButton22Click();
    void SpeedButton25Click();
    void SpeedButton26Click();
    void SpeedButton27Click();
    void SpeedButton28Click();

public slots:
    // The tag bar: one handler per button, each with its own tags.
    void BoldClick();
    void ItalicClick();
    void UnderlimeClick();
    void PClick();
    void HeaderClick();
    void HREFClick();
    void BRClick();
    void HeaderHRClick();
    void nameClick();
    void PreformatedClick();
    void TablesClick();
    void ListsClick();
    void BulletedClick();
    void ImagesClick();
    void Button1Click();
    void Button2Click();
    void Button4Click();
    void Button7Click();
    void Button8Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The save road: true only when the text was written.
    bool saveDocument();
    bool saveDocumentAs();
    DocumentFile::Written writeDocument(bool withoutBackup, qint64 largestBytes);
    // The document now holds file, read from path: its text, encoding and origin, the caption and the guard.
    void takeFile(const QString& path, const DocumentFile::Decoded& file);
    // OpenInBackground, for a document's file read again when following is set (see DocumentFile::readAgain).
    void loadInBackground(const QString& FileName, const std::optional<DocumentFile::FileOrigin>& following);
    void reloadFromDisk();
    void reloaded(int caretLine);
    // A note about the file goes with the next edit, one about the journal with its next good write; both
    // with their close button or the next note.
    enum class Note
    {
        None,
        File,
        Journal,
    };
    void showNote(const QString& text, Note kind);
    void placeNote(bool shown);
    bool askSaveWithoutBackup(const DocumentFile::BackupFailed& failure);
    bool askSaveTooLargeToOpen(qint64 bytes);
    // A note for a file named as its own backup, a warning for a folder that could not be synced.
    void tellWhatTheSaveCouldNotDo(const DocumentFile::Written& done);
    bool CheckReadOnly(const QString& Path);
    void setOpening(bool opening);
    void cancelOpen();

    std::unique_ptr<Ui::TEditForm> ui;
    QFileDialog* SaveFileDialog = nullptr;
    QMenu* MemoPopUp = nullptr;
    QActionGroup* m_alignment = nullptr;
    Document* m_document = nullptr;
    DocumentLoader* m_loader = nullptr;
    EncodingMenu* m_encodingMenu = nullptr;
    FileGuard* m_fileGuard = nullptr;
    DocumentRecovery* m_recovery = nullptr;
    std::optional<int> m_reloadLine; // a reload in the background puts the caret back on this line
    Note m_note = Note::None;
    int m_noteRoom = 0; // the height the text gave up for the note above it
    HtmlTools* m_htmlTools = nullptr;
    FitText* m_fitText = nullptr;
    HtmlHighlighter* m_highlighter = nullptr;

    void createFontDialog();
    void setFontDialogColor(const QColor& color);
    void printLines();

    QFontDialog* FontDialog1 = nullptr;
    QPushButton* m_fontColorButton = nullptr;
    QColor m_fontDialogColor;
};
