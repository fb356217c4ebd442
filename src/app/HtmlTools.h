#pragma once

#include <QObject>
#include <QPointer>

class PageCheckDialog;
class TEditForm;

// The HTML menu's commands of one document window (Live Preview is the main window's, one for the program).
class HtmlTools : public QObject
{
    Q_OBJECT

public:
    explicit HtmlTools(TEditForm* form);

    // The window's Check Page dialog, once the page has been checked.
    PageCheckDialog* pageCheck() const;

public slots:
    // HTML/Preview in Browser: the desktop's browser shows the file itself when the document is saved and
    // unchanged; else a copy of the text as it is now, in the program's temporary folder (removed when the
    // program ends), with a <base href> to the document's folder so its links and images still resolve.
    void previewInBrowser();
    // HTML/Check Page with HTML Tidy: Tidy's findings on the text as it is now (not the file), in the
    // window's non-modal dialog; the text is not changed.
    void checkPage();

private:
    QString writeCopy() const;
    void showDocument();

    TEditForm* m_form;
    QPointer<PageCheckDialog> m_pageCheck;
};
