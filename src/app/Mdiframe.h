#pragma once

#include "RecoveryJournal.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>

class FindDialog;
class FindInFilesDialog;
class QFileDialog;
class QMdiArea;
class QMdiSubWindow;
class LivePreviewWindow;
class TEditForm;

namespace Ui {
class TFrameForm;
}

// The main window: the MDI frame with the menu bar and status bar, and the only place that creates
// document windows.
class TFrameForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TFrameForm(QWidget* parent = nullptr);
    ~TFrameForm() override;

    // The one main window, for the document windows' New, Open and Exit.
    static TFrameForm* instance();

    QMdiArea* mdiArea() const;
    QList<TEditForm*> documents() const;
    TEditForm* activeEditForm() const;

    // Opens path in a new document window exactly as File/Open does; nullptr when it failed (the failure
    // has been shown). A file of LargeFileBytes or more shows its window at once and loads in the
    // background: documentLoaded() follows once the window holds the whole text, at once for a small file.
    TEditForm* openDocument(const QString& path);

    // Offers the unsaved work that a Quillery which did not end cleanly left behind, if there is any.
    void offerRecovery();
    // A document window holding recovered text; nullptr when it could not be had (the failure shown).
    TEditForm* recoverDocument(const RecoveryJournal::Recovered& recovered);
    // The main window's one Find and Replace dialog and one Find in Files dialog, made on first use.
    FindDialog* findDialog();
    FindInFilesDialog* findInFilesDialog();

    // HTML/Live Preview: one for the program, in every document window's HTML menu; ticked while the
    // preview window, which follows the active document, is open.
    QAction* livePreviewAction() const;
    LivePreviewWindow* previewWindow() const;

signals:
    void documentLoaded(TEditForm* form);

public slots:
    TEditForm* NewChild();
    void OpenChild();
    void Exit1Click();
    void Tile1Click();
    void Cascade1Click();
    void ArrangeIcons1Click();
    void About1Click();
    void HelpClick();
    void ButtokClick();
    void CreditsClick();
    void ButtonClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TEditForm* createChild();
    void dropChild(TEditForm* form);
    void showChild(TEditForm* form);
    void mergeMenus();
    void fillWindowMenu();
    void hideAbout();
    void fitCredits();
    void layOutClientArea();
    void focusDocument(QMdiSubWindow* sub);
    void returnFromDialog(QWidget* owner);
    void setLivePreview(bool on);

    QFileDialog* openFileDialog();

    std::unique_ptr<Ui::TFrameForm> ui;
    QFileDialog* OpenFileDialog = nullptr;
    FindDialog* m_findDialog = nullptr;
    FindInFilesDialog* m_findInFilesDialog = nullptr;
    QList<QAction*> m_ownBarItems;
    QList<QAction*> m_windowListItems;
    QPointer<LivePreviewWindow> m_preview;
    static QPointer<TFrameForm> s_frameForm;
};
