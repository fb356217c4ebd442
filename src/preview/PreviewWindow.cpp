#include "PreviewWindow.h"

#include "Document.h"
#include "DocumentFile.h"
#include "OpenSheets.h"
#include "PageResource.h"
#include "PreviewSite.h"
#include "ui_PreviewWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QtConcurrent>
#include <unistd.h>
#include <utility>

PreviewPage::PreviewPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    // A link that asks for a window of its own (target="_blank") goes where the other links go; windows a
    // script opens by itself are not made.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        if (request.isUserInitiated())
            QDesktopServices::openUrl(m_site ? m_site->outside(request.requestedUrl()) : request.requestedUrl());
    });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
        [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
        [this](const QUrl& origin, Feature feature) { setFeaturePermission(origin, feature, PermissionDeniedByUser); });
}

void PreviewPage::setSite(const PreviewSite* site)
{
    m_site = site;
}

void PreviewPage::noteUserInput()
{
    m_userInput.start();
}

bool PreviewPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (type == NavigationTypeLinkClicked) {
        // A jump within the page stays in the preview.
        if (isMainFrame && url.hasFragment()
            && url.adjusted(QUrl::RemoveFragment) == this->url().adjusted(QUrl::RemoveFragment))
            return true;
        // Chromium calls a script's move to another page a link too; it would open the browser again at
        // every pause in typing. Only a link the user has just clicked goes there.
        constexpr qint64 UserLinkMs = 1000;
        if (m_userInput.isValid() && m_userInput.elapsed() < UserLinkMs) {
            m_userInput.invalidate();
            QDesktopServices::openUrl(m_site ? m_site->outside(url) : url);
        }
        return false;
    }
    // The frames of a frameset load the pages they name.
    if (!isMainFrame)
        return true;
    return type == NavigationTypeTyped || type == NavigationTypeReload;
}

void PreviewPage::javaScriptAlert(const QUrl&, const QString&) { }

bool PreviewPage::javaScriptConfirm(const QUrl&, const QString&)
{
    return false;
}

bool PreviewPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*)
{
    return false;
}

LivePreviewWindow* PreviewPlugin::createWindow(QWidget* parent)
{
    return new PreviewWindow(parent);
}

PreviewWindow::PreviewWindow(QWidget* parent)
    : LivePreviewWindow(parent)
    , ui(std::make_unique<Ui::PreviewWindow>())
{
    prepareEngine();
    ui->setupUi(this);
    setWindowFlag(Qt::Window);
    // A viewer: shown beside the document, which keeps the keyboard; a click in the page still activates it.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Off the record: cache, cookies and storage stay in memory and go with the window.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
        [](QWebEngineDownloadRequest* download) { download->cancel(); });
    QWebEngineSettings* settings = m_profile->settings();
    // The page and its files come from the preview's own server (PreviewSite), never from file URLs.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);

    m_page = new PreviewPage(m_profile, ui->View);
    ui->View->setPage(m_page);
    m_sheets = new OpenSheets(this);
    m_site = new PreviewSite(m_profile, m_sheets, this);
    m_page->setSite(m_site);
    connect(m_sheets, &OpenSheets::changed, this, &PreviewWindow::sheetsChanged);
    connect(m_page, &QWebEnginePage::loadFinished, this, &PreviewWindow::loadFinished);
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &PreviewWindow::renderingStopped);
    // The page's input goes to a widget the view makes and may make again (its focus proxy): watched from the
    // application, so whichever one it is now.
    qApp->installEventFilter(this);

    m_prepared = new QFutureWatcher<PreparedPage>(this);
    connect(m_prepared, &QFutureWatcher<PreparedPage>::finished, this, &PreviewWindow::prepared);
    m_loadWait = new QTimer(this);
    m_loadWait->setSingleShot(true);
    m_loadWait->setInterval(LoadWaitMs);
    connect(m_loadWait, &QTimer::timeout, this, [this] {
        if (m_pending && !m_preparing)
            prepare();
    });
    m_placeWait = new QTimer(this);
    m_placeWait->setSingleShot(true);
    m_placeWait->setInterval(PlaceWaitMs);
    connect(m_placeWait, &QTimer::timeout, this, &PreviewWindow::placeAnswered);
    // Blank, with no document, until setDocument().
}

PreviewWindow::~PreviewWindow()
{
    // The page going takes its view's input items down with it, and hands them events as they go: this
    // window no longer looks at them.
    qApp->removeEventFilter(this);
    // A page must go before its profile.
    delete std::exchange(m_page, nullptr);
}

// Qt WebEngine's own set-up, which it runs before the application object when it is linked with the program:
// the OpenGL context the pages are composed through, shared with the whole application. Exported by
// libQt6WebEngineCore, declared in a header Qt does not install.
namespace QtWebEngineCore {
void initialize();
}

void PreviewWindow::prepareEngine()
{
    // Chromium's sandbox does not run as root; for any other user it stays on.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Loaded from a plugin, the engine finds the application already made, and with it no shared context
    // (Qt::AA_ShareOpenGLContexts before the application would make one at every start, loading the GL driver
    // into every run; on a desktop with Mesa that is about 60 MB): it is made now, when the first preview
    // is, and the pages' Qt Quick windows draw with OpenGL as the engine needs.
    QtWebEngineCore::initialize();
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

void PreviewWindow::placeBeside(const QWidget* window)
{
    const QRect beside = window->frameGeometry();
    const QRect room = window->screen()->availableGeometry();
    const QSize size = frameGeometry().size();
    if (beside.right() + size.width() < room.right() && beside.top() + size.height() <= room.bottom())
        move(beside.right() + 1, beside.top());
}

Document* PreviewWindow::document() const
{
    return m_document;
}

QWebEnginePage* PreviewWindow::page() const
{
    return m_page;
}

void PreviewWindow::setOpenDocuments(std::function<QList<Document*>()> documents)
{
    m_sheets->setDocuments(std::move(documents));
}

void PreviewWindow::setDocument(Document* document)
{
    if (document == m_document && document == m_followed)
        return;
    // A style sheet or script is shown in the pages that use it.
    if (document && PageResource::kindOf(document->path()) != PageResource::Kind::Page) {
        m_sheets->watch(document);
        return;
    }
    if (m_document)
        m_document->disconnect(this);
    m_document = document;
    m_followed = document;
    keepPlace(QPointF());
    // A page being made for the document before is not shown.
    ++m_generation;
    if (m_document) {
        connect(m_document, &Document::changed, this, &PreviewWindow::refresh);
        connect(
            m_document, &QObject::destroyed, this, [this] { setDocument(m_document); }, Qt::QueuedConnection);
    }
    // The place the page shown may still be saying is that page's.
    ++m_placeQuestion;
    if (m_placeWait->isActive())
        placeAnswered();
    if (!m_preparing)
        prepare();
}

void PreviewWindow::refresh()
{
    // One page at a time: the text as it is when that one is in follows it. A load that takes long (a page
    // of many megabytes, a resource that does not answer) is waited for only so long.
    if (m_preparing || (m_loading && m_loadWait->isActive())) {
        m_pending = true;
        return;
    }
    prepare();
}

void PreviewWindow::sheetsChanged()
{
    m_last.reset();
    refresh();
}

namespace {

// The page for one text, made on a worker thread from a snapshot that shares the document's text.
PreparedPage preparePage(PreparedPage page, const TextBuffer::Snapshot& snapshot)
{
    page.content = snapshot.text().toUtf8();
    return page;
}

} // namespace

void PreviewWindow::prepare()
{
    m_pending = false;
    if (!m_document) {
        setWindowTitle(tr("Live Preview"));
        m_last.reset();
        startLoad(m_generation, false);
        m_page->setHtml(QString());
        return;
    }
    const QString path = m_document->path();
    TextBuffer::Snapshot text = m_document->snapshot();
    // A rest that leaves the text as it was last made into a page (as the end of a load does) changes nothing.
    if (m_last && m_last->generation == m_generation && m_last->path == path && m_last->text.isSameAs(text))
        return;
    m_last = Shown {m_generation, path, text};
    PreparedPage page;
    page.generation = m_generation;
    page.title = path.isEmpty() ? tr("Live Preview") : tr("Live Preview: %1").arg(DocumentFile::fileNamePart(path));
    page.path = path;
    m_preparing = true;
    m_prepared->setFuture(QtConcurrent::run(preparePage, std::move(page), std::move(text)));
    // Where the user has scrolled this document's page to, asked while the worker makes the new one.
    if (pageSettled())
        askPlace();
}

bool PreviewWindow::pageSettled() const
{
    // A page still loading is not yet back at the place it is to keep, which stays as it was.
    return !m_loading && m_showsPage && m_loadedGeneration == m_generation;
}

void PreviewWindow::askPlace()
{
    // The page itself knows where it is; the view's scrollPosition() follows the compositor's frames, which
    // may not have come yet (or at all, for the first view of a run). Asked in a world of the preview's
    // own, where the page's scripts cannot change what window.scrollX means.
    const QPointer<PreviewWindow> window = this;
    const quint64 question = ++m_placeQuestion;
    m_placeWait->start();
    m_page->runJavaScript(QStringLiteral("[window.scrollX, window.scrollY]"), QWebEngineScript::ApplicationWorld,
        [window, question](const QVariant& answer) {
            if (!window || question != window->m_placeQuestion || !window->m_placeWait->isActive())
                return;
            const QVariantList place = answer.toList();
            if (place.size() == 2)
                window->keepPlace(QPointF(place[0].toDouble(), place[1].toDouble()));
            window->placeAnswered();
        });
}

void PreviewWindow::keepPlace(QPointF place)
{
    m_scroll = place;
    placeOnLoad(place);
}

namespace {

// Put into each new page of the document before its text: it holds the page at its place at every frame
// until the page has loaded (or the user scrolls it, clicks or types in it), so that no frame shows it
// anywhere else, however much of it has come in. It runs in the preview's own world; the page's scripts
// see only the scrolling.
const char* const PlaceScript = R"((function () {
    let keep = true;
    for (const type of ['wheel', 'keydown', 'mousedown', 'touchstart'])
        window.addEventListener(type, function () { keep = false; }, {capture: true, once: true});
    const hold = function () {
        if (keep) {
            window.scrollTo(%1, %2);
            requestAnimationFrame(hold);
        }
    };
    requestAnimationFrame(hold);
    window.addEventListener('load', function () { hold(); keep = false; window.placeKept = true; }, {once: true});
})())";

// After the load, in case the page came in before its script did: the script goes its own way to the
// renderer.
const char* const PlaceAfterLoad = "if (!window.placeKept) window.scrollTo(%1, %2)";

} // namespace

void PreviewWindow::placeOnLoad(QPointF place)
{
    // Replaced only when the place changes: while it stays, no load can find it missing.
    const QString source = place.isNull() ? QString() : QString::fromLatin1(PlaceScript).arg(place.x()).arg(place.y());
    QWebEngineScriptCollection& scripts = m_page->scripts();
    const QList<QWebEngineScript> current = scripts.find(PlaceScriptName);
    if (current.size() == 1 && current.constFirst().sourceCode() == source)
        return;
    for (const QWebEngineScript& script : current)
        scripts.remove(script);
    if (source.isEmpty())
        return;
    QWebEngineScript script;
    script.setName(PlaceScriptName);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    scripts.insert(script);
}

void PreviewWindow::placeAnswered()
{
    // Or not answered in time (a page busy in a script): the place known before is kept.
    m_placeWait->stop();
    if (m_ready)
        loadPrepared();
}

void PreviewWindow::prepared()
{
    m_ready = m_prepared->result();
    if (!m_placeWait->isActive())
        loadPrepared();
}

void PreviewWindow::loadPrepared()
{
    const PreparedPage page = *std::exchange(m_ready, std::nullopt);
    m_preparing = false;
    if (page.generation != m_generation) {
        prepare();
        return;
    }
    // Named when it is the page that loads.
    setWindowTitle(page.title);
    if (!m_site->error().isEmpty()) {
        startLoad(page.generation, false);
        m_page->setHtml(QStringLiteral("<p>%1</p>")
                            .arg(tr("The preview cannot show the page: the server that gives the page its files "
                                    "could not start (%1).")
                                     .arg(m_site->error())
                                     .toHtmlEscaped()));
        return;
    }
    startLoad(page.generation, true);
    m_page->load(m_site->show(page.path, page.content));
}

void PreviewWindow::startLoad(quint64 generation, bool documentPage)
{
    m_loadedGeneration = generation;
    m_showsPage = documentPage;
    m_loading = true;
    m_loadWait->start();
    m_sheets->startPage();
    // A message starts at the top; the place stays for the page after it.
    placeOnLoad(documentPage ? m_scroll : QPointF());
}

void PreviewWindow::renderingStopped(QWebEnginePage::RenderProcessTerminationStatus status)
{
    if (status == QWebEnginePage::NormalTerminationStatus)
        return;
    // Not tried again with the same text: a page that is too much for the renderer would only take it
    // down again at every pause in typing.
    startLoad(m_loadedGeneration, false);
    m_page->setHtml(
        QStringLiteral("<p>%1</p>")
            .arg(
                tr("The preview cannot show this page: the process that renders it has stopped (it may have run out of "
                   "memory). It tries again after the next change to the text.")
                    .toHtmlEscaped()));
}

void PreviewWindow::loadFinished()
{
    if (!m_showsPage || m_scroll.isNull()) {
        shown();
        return;
    }
    const QPointer<PreviewWindow> window = this;
    const QString script = QString::fromLatin1(PlaceAfterLoad).arg(m_scroll.x()).arg(m_scroll.y());
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [window](const QVariant&) {
        if (window && window->m_page)
            window->shown();
    });
}

void PreviewWindow::shown()
{
    m_loading = false;
    m_loadWait->stop();
    emit refreshed();
    if (m_pending && !m_preparing)
        prepare();
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The watched object is compared, never called: items Qt WebEngine is taking down (when its renderer
    // stops) still pass events through here as they go.
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::TouchBegin) && m_page
        && (watched == ui->View || watched == ui->View->focusProxy()))
        m_page->noteUserInput();
    return LivePreviewWindow::eventFilter(watched, event);
}

void PreviewWindow::closeEvent(QCloseEvent* event)
{
    LivePreviewWindow::closeEvent(event);
    emit closed();
}
