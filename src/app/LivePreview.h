#pragma once

#include <QMainWindow>
#include <QString>
#include <QtPlugin>
#include <functional>

class Document;

// The live preview window as the main window knows it. The window itself needs Qt WebEngine, whose libraries
// (with Qt Quick and Qml under them) cost tens of megabytes of memory only to be loaded: it lives in a plugin
// (src/preview) that is loaded the first time the preview is asked for, so that a program that never shows
// it never loads them.
class LivePreviewWindow : public QMainWindow
{
    Q_OBJECT

public:
    using QMainWindow::QMainWindow;

    // Follows document from now on; nullptr shows an empty page. A style sheet or script (PageResource) is
    // not a page: the page shown before stays, and follows it as it is typed when it uses it.
    virtual void setDocument(Document* document) = 0;
    // The documents open in the program, asked for when the page needs them: a style sheet or script the
    // page uses comes from its document while that is open, saved or not.
    virtual void setOpenDocuments(std::function<QList<Document*>()> documents) = 0;
    virtual Document* document() const = 0;
    // To the right of window where the screen has room for the whole preview, else where the window manager
    // puts it.
    virtual void placeBeside(const QWidget* window) = 0;

    // The preview plugin's window for parent, loaded on first use; nullptr, with why in *error, when the
    // plugin is missing or cannot be loaded.
    static LivePreviewWindow* create(QWidget* parent, QString* error);

signals:
    // The page shows the document's text as it was at the last refresh (and its open style sheets and
    // scripts as they were), scrolled back to where it was.
    void refreshed();
    void closed();
};

// What the preview plugin's root object offers.
class LivePreviewPlugin
{
public:
    virtual ~LivePreviewPlugin() = default;
    virtual LivePreviewWindow* createWindow(QWidget* parent) = 0;
};

#define LivePreviewPlugin_iid "org.quillery.LivePreviewPlugin/1"
Q_DECLARE_INTERFACE(LivePreviewPlugin, LivePreviewPlugin_iid)
