#pragma once

#include "PageFindings.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class Document;
class PageCheckProcess;
class QPushButton;
class QTreeWidgetItem;

namespace Ui {
class PageCheckDialog;
}

// HTML/Check Page with HTML Tidy: the findings on a document's text as it was when checked, one row each
// with its line, column, kind and message. Activating a row puts the document's caret at that place.
// Non-modal; Check Again checks the text as it is then. Tidy runs in a process of its own (PageCheckProcess):
// the window says "Checking..." meanwhile and stays usable, and a check that fails is said in its summary.
class PageCheckDialog : public QDialog
{
    Q_OBJECT

public:
    PageCheckDialog(Document* document, QWidget* parent);
    ~PageCheckDialog() override;

    // Checks the document's text as it is now and lists what Tidy finds once it is done; a check still
    // running is dropped for this one.
    void check();
    bool isChecking() const;
    const PageCheck::Result& result() const { return m_result; }
    // Next to window where the screen has room, below it first, then to its right, left or above, made
    // smaller down to its least size to fit; where the window manager puts it when no side has room.
    void placeBeside(const QWidget* window);

signals:
    // A check has ended, with its findings listed or its failure said.
    void checkEnded();
    // The caret has been put at a finding's place: the document is to be shown with it.
    void placeChosen();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showFindings(const PageCheck::Result& result);
    void showFailure(const QString& reason);
    void goTo(const QTreeWidgetItem* row);

    std::unique_ptr<Ui::PageCheckDialog> ui;
    QPointer<Document> m_document;
    QPushButton* m_checkAgain = nullptr;
    PageCheckProcess* m_process;
    PageCheck::Result m_result;
};
