#pragma once

#include "LivePreview.h"
#include "TextBuffer.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointF>
#include <QPointer>
#include <QWebEnginePage>
#include <memory>
#include <optional>

class Document;
class OpenSheets;
class PreviewSite;
class QTimer;
class QWebEngineProfile;

namespace Ui {
class PreviewWindow;
}

// The page a preview shows. Its main frame shows only what the preview loads into it: a link clicked in the
// page, or one that would open a window, goes to the desktop's browser, and anything else that would take
// the frame elsewhere (a form, a script) is refused. Its scripts get no file system, no permissions and
// no dialogs.
class PreviewPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit PreviewPage(QWebEngineProfile* profile, QObject* parent = nullptr);

    // Where the page's links to its site lead outside the preview.
    void setSite(const PreviewSite* site);
    // The user clicked or pressed a key in the page: a link it follows now is the user's, not a script's.
    void noteUserInput();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // The page is shown again at every pause in typing: its alerts, confirmations and prompts would stop
    // the user each time. They are answered at once, as Cancel.
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(
        const QUrl& securityOrigin, const QString& msg, const QString& defaultValue, QString* result) override;

private:
    const PreviewSite* m_site = nullptr;
    QElapsedTimer m_userInput;
};

// What the preview loads for one text of its document: the page itself as UTF-8.
struct PreparedPage
{
    quint64 generation = 0; // which document it was made for
    QString title; // the window's, naming the page
    QString path; // the document's file; empty for a new document
    QByteArray content;
};

// The live preview: one top-level window for the program that shows the active document rendered, again
// a moment after each pause in typing (Document::changed()), at the same scroll position. The page is made
// on a worker thread from a snapshot of the text, which copies none of it: the GUI thread neither copies
// nor encodes nor writes the text, however large. The page and the files of its folder are served to it
// as a page opened from disk (PreviewSite): its relative links, images and style sheets resolve against
// the document's folder (a new document has none), and its scripts read no file. While a style sheet or
// script is the active document, the page shown before stays; the style sheets and scripts it uses come
// from their documents while they are open (OpenSheets), and the page is shown again when one of them
// changes. Nothing of the page reaches the file system: no cache, no downloads, and nothing is ever
// written into the document's folder.
class PreviewWindow : public LivePreviewWindow
{
    Q_OBJECT

public:
    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    void setDocument(Document* document) override;
    void setOpenDocuments(std::function<QList<Document*>()> documents) override;
    Document* document() const override;
    QWebEnginePage* page() const;

    // How long a newer text waits for the page in loading before it takes its place.
    static constexpr int LoadWaitMs = 2000;
    // How long a new page waits for the one shown to say where it is scrolled to.
    static constexpr int PlaceWaitMs = 500;

    void placeBeside(const QWidget* window) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // A style sheet or script the page uses has changed: the page is made again, its text as it was.
    void sheetsChanged();
    void prepare();
    void prepared();
    bool pageSettled() const;
    // The page made waits for the answer, or for PlaceWaitMs.
    void askPlace();
    void placeAnswered();
    // The place the document's page is kept at from now on, and the script that puts new pages there.
    void keepPlace(QPointF place);
    void placeOnLoad(QPointF place);
    void loadPrepared();
    void loadFinished();
    void renderingStopped(QWebEnginePage::RenderProcessTerminationStatus status);
    // documentPage: the document's page rather than a message, kept at its place.
    void startLoad(quint64 generation, bool documentPage);
    void shown();
    // What WebEngine needs before it starts: run before the first page is made.
    static void prepareEngine();

    std::unique_ptr<Ui::PreviewWindow> ui;
    QWebEngineProfile* m_profile = nullptr;
    PreviewPage* m_page = nullptr;
    PreviewSite* m_site = nullptr;
    OpenSheets* m_sheets = nullptr;
    QPointer<Document> m_document;
    // The document shown, also once it is gone (m_document is then null).
    const Document* m_followed = nullptr;
    quint64 m_generation = 0; // counts the documents followed
    quint64 m_loadedGeneration = 0; // the document of the page in the view
    // The text last made into a page, with the document and the path it was made for.
    struct Shown
    {
        quint64 generation = 0;
        QString path;
        TextBuffer::Snapshot text;
    };
    std::optional<Shown> m_last;
    QFutureWatcher<PreparedPage>* m_prepared = nullptr;
    QTimer* m_loadWait = nullptr;
    // The place the document's page is kept at, as the page last said.
    QPointF m_scroll;
    QTimer* m_placeWait = nullptr; // runs while the page is asked for its place
    quint64 m_placeQuestion = 0;
    // A page made, waiting for the answer.
    std::optional<PreparedPage> m_ready;
    static inline const QString PlaceScriptName = QStringLiteral("quillery-place");
    bool m_showsPage = false; // the view has the document's page, not a message
    bool m_preparing = false; // a worker is making a page, or it is made and waits for the place
    bool m_loading = false; // the page is loading one
    bool m_pending = false; // the text has changed since
};

// The plugin's root object: makes the windows.
class PreviewPlugin : public QObject, public LivePreviewPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID LivePreviewPlugin_iid)
    Q_INTERFACES(LivePreviewPlugin)

public:
    LivePreviewWindow* createWindow(QWidget* parent) override;
};
