#include "PreviewWindow.h"

#include "CommandError.h"
#include "Document.h"
#include "DocumentFile.h"
#include "PageCopy.h"
#include "ui_PreviewWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTemporaryDir>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <unistd.h>
#include <utility>

PreviewPage::PreviewPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    // A link that asks for a window of its own (target="_blank") goes where the other links go; windows a
    // script opens by itself are not made.
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        if (request.isUserInitiated())
            QDesktopServices::openUrl(request.requestedUrl());
    });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
        [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
        [this](const QUrl& origin, Feature feature) { setFeaturePermission(origin, feature, PermissionDeniedByUser); });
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
            QDesktopServices::openUrl(url);
        }
        return false;
    }
    // The frames of a frameset load the pages they name.
    if (!isMainFrame)
        return true;
    return type == NavigationTypeTyped || type == NavigationTypeReload;
}

void PreviewPage::javaScriptAlert(const QUrl&, const QString&)
{
}

bool PreviewPage::javaScriptConfirm(const QUrl&, const QString&)
{
    return false;
}

bool PreviewPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*)
{
    return false;
}

PreviewWindow::PreviewWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::PreviewWindow>())
{
    prepareEngine();
    ui->setupUi(this);
    setWindowFlag(Qt::Window);
    // Off the record: cache, cookies and storage stay in memory and go with the window.
    m_profile = new QWebEngineProfile(this);
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
        [](QWebEngineDownloadRequest* download) { download->cancel(); });
    QWebEngineSettings* settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);

    m_page = new PreviewPage(m_profile, ui->View);
    ui->View->setPage(m_page);
    // The page scrolled by the user, not by a page loading.
    connect(m_page, &QWebEnginePage::scrollPositionChanged, this, [this](const QPointF& position) {
        if (!m_loading)
            m_scroll = position;
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, &PreviewWindow::loadFinished);
    // The page's input goes to a widget the view makes and may make again: watched wherever it is in here.
    qApp->installEventFilter(this);
    refresh();
}

PreviewWindow::~PreviewWindow()
{
    // A page must go before its profile.
    delete std::exchange(m_page, nullptr);
}

void PreviewWindow::prepareEngine()
{
    // Chromium's sandbox does not run as root; for any other user it stays on.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

void PreviewWindow::placeBeside(const QWidget* window)
{
    const QRect beside = window->frameGeometry();
    const QRect room = window->screen()->availableGeometry();
    const QSize size = frameGeometry().size();
    if (beside.right() + size.width() < room.right() && beside.top() + size.height() <= room.bottom())
        move(beside.right() + 1, beside.top());
}

QWebEnginePage* PreviewWindow::page() const
{
    return m_page;
}

void PreviewWindow::setDocument(Document* document)
{
    if (document == m_document)
        return;
    if (m_document)
        m_document->disconnect(this);
    m_document = document;
    m_scroll = QPointF();
    if (m_document) {
        connect(m_document, &Document::changed, this, &PreviewWindow::refresh);
        connect(m_document, &QObject::destroyed, this, &PreviewWindow::refresh, Qt::QueuedConnection);
    }
    refresh();
}

void PreviewWindow::refresh()
{
    m_loading = true;
    if (!m_document) {
        setWindowTitle(tr("Live Preview"));
        m_page->setHtml(QString());
        return;
    }
    const QString path = m_document->path();
    setWindowTitle(path.isEmpty() ? tr("Live Preview") : tr("Live Preview: %1").arg(DocumentFile::fileNamePart(path)));
    const QString text = m_document->text();
    const QByteArray page = text.toUtf8();
    if (page.size() <= DirectPageBytes) {
        m_page->setContent(page, QStringLiteral("text/html;charset=UTF-8"),
            path.isEmpty() ? QUrl() : QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
        return;
    }
    QString copy;
    try {
        copy = copyPath();
        PageCopy::write(copy, path.isEmpty() ? text : PageCopy::withBase(text, PageCopy::folderOf(path)));
    } catch (const CommandError& e) {
        m_page->setHtml(QStringLiteral("<p>%1</p>").arg(e.message().toHtmlEscaped()));
        return;
    }
    m_page->load(QUrl::fromLocalFile(copy));
}

QString PreviewWindow::copyPath()
{
    if (!m_copies || !m_copies->isValid())
        m_copies = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("quillery-preview-XXXXXX")));
    if (!m_copies->isValid())
        throw CommandError(tr("The page is too large to show directly, and no temporary folder can be made for "
                              "its copy: %1")
                               .arg(m_copies->errorString()));
    return m_copies->filePath(QStringLiteral("page.html"));
}

void PreviewWindow::loadFinished()
{
    if (m_scroll.isNull()) {
        m_loading = false;
        emit refreshed();
        return;
    }
    const QPointer<PreviewWindow> window = this;
    m_page->runJavaScript(
        QStringLiteral("window.scrollTo(%1, %2)").arg(m_scroll.x()).arg(m_scroll.y()), [window](const QVariant&) {
            if (!window || !window->m_page)
                return;
            window->m_loading = false;
            emit window->refreshed();
        });
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::MouseButtonPress || type == QEvent::KeyPress || type == QEvent::TouchBegin)
        && watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == this && m_page)
        m_page->noteUserInput();
    return QMainWindow::eventFilter(watched, event);
}

void PreviewWindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    emit closed();
}
