#pragma once

#include "PageCheck.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class Document;
class QPushButton;
class QTreeWidgetItem;

namespace Ui {
class PageCheckDialog;
}

// HTML/Check Page with HTML Tidy: the findings on a document's text as it was when checked, one row each
// with its line, column, kind and message. Activating a row puts the document's caret at that place.
// Non-modal; Check Again checks the text as it is then.
class PageCheckDialog : public QDialog
{
    Q_OBJECT

public:
    PageCheckDialog(Document* document, QWidget* parent);
    ~PageCheckDialog() override;

    // Checks the document's text now and lists what Tidy finds.
    void check();
    const PageCheck::Result& result() const { return m_result; }
    // Next to window where the screen has room, below it first, then to its right, left or above, made
    // smaller down to its least size to fit; where the window manager puts it when no side has room.
    void placeBeside(const QWidget* window);

signals:
    // The caret has been put at a finding's place: the document is to be shown with it.
    void placeChosen();

private:
    void goTo(const QTreeWidgetItem* row);

    std::unique_ptr<Ui::PageCheckDialog> ui;
    QPointer<Document> m_document;
    QPushButton* m_checkAgain = nullptr;
    PageCheck::Result m_result;
};
