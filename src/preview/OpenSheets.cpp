#include "OpenSheets.h"

#include "Document.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QtConcurrent>

namespace {

const QByteArray Scheme = QByteArrayLiteral("quillery-open");
// The host names the kind of what is asked for: a sheet's own @import is a sheet too.
const QString StyleSheetHost = QStringLiteral("style-");
const QString ScriptHost = QStringLiteral("script-");

QString cleanPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

class OpenSheets::Interceptor : public QWebEngineUrlRequestInterceptor
{
public:
    explicit Interceptor(OpenSheets* sheets)
        : QWebEngineUrlRequestInterceptor(sheets)
        , m_sheets(sheets)
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QWebEngineUrlRequestInfo::ResourceType type = info.resourceType();
        if ((type != QWebEngineUrlRequestInfo::ResourceTypeStylesheet
                && type != QWebEngineUrlRequestInfo::ResourceTypeScript)
            || !info.requestUrl().isLocalFile())
            return;
        const QUrl open = m_sheets->sendOn(
            info.requestUrl().toLocalFile(), type == QWebEngineUrlRequestInfo::ResourceTypeStylesheet);
        if (!open.isEmpty())
            info.redirect(open);
    }

private:
    OpenSheets* m_sheets;
};

class OpenSheets::Handler : public QWebEngineUrlSchemeHandler
{
public:
    explicit Handler(OpenSheets* sheets)
        : QWebEngineUrlSchemeHandler(sheets)
        , m_sheets(sheets)
    {
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override { m_sheets->answer(job); }

private:
    OpenSheets* m_sheets;
};

OpenSheets::OpenSheets(QWebEngineProfile* profile, QWebEnginePage* page, QObject* parent)
    : QObject(parent)
    , m_interceptor(new Interceptor(this))
    , m_handler(new Handler(this))
{
    // The page's own interceptor, called after any of its profile's: a request the profile turns away
    // never gets here.
    page->setUrlRequestInterceptor(m_interceptor);
    profile->installUrlSchemeHandler(Scheme, m_handler);
}

OpenSheets::~OpenSheets() = default;

void OpenSheets::registerScheme()
{
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(Scheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // Local, as the files it stands for are: only a page that may load local files may load from it.
        scheme.setFlags(QWebEngineUrlScheme::LocalScheme);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

void OpenSheets::setDocuments(Documents documents)
{
    m_documents = std::move(documents);
}

void OpenSheets::startPage()
{
    m_used.clear();
    ++m_pages;
}

void OpenSheets::watch(Document* document)
{
    if (m_watched.contains(document))
        return;
    m_watched.insert(document, cleanPath(document->path()));
    connect(document, &Document::changed, this, [this, document] {
        const QString path = cleanPath(document->path());
        m_watched.insert(document, path);
        if (m_used.contains(path))
            emit changed();
    });
    // The page goes back to the file as it is on disk.
    connect(document, &QObject::destroyed, this, [this, document] {
        if (m_used.contains(m_watched.take(document)))
            emit changed();
    });
}

Document* OpenSheets::openDocument(const QString& path) const
{
    if (!m_documents)
        return nullptr;
    for (Document* document : m_documents()) {
        if (!document->path().isEmpty() && cleanPath(document->path()) == path)
            return document;
    }
    return nullptr;
}

QUrl OpenSheets::sendOn(const QString& file, bool styleSheet)
{
    const QString path = cleanPath(file);
    m_used.insert(path);
    Document* document = openDocument(path);
    if (!document)
        return {};
    watch(document);
    QUrl url;
    url.setScheme(QString::fromLatin1(Scheme));
    url.setHost((styleSheet ? StyleSheetHost : ScriptHost) + QString::number(m_pages));
    url.setPath(path);
    return url;
}

void OpenSheets::answer(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const QString path = QDir::cleanPath(url.path(QUrl::FullyDecoded));
    if (!path.startsWith(QLatin1Char('/'))) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    // Only a file the page has asked for as a file comes from its document: anything else (a sheet's
    // images, a sheet it imports) is asked for again as the file, on the page's own terms.
    Document* document = m_used.contains(path) ? openDocument(path) : nullptr;
    if (!document) {
        job->redirect(QUrl::fromLocalFile(path));
        return;
    }
    const QByteArray type = url.host().startsWith(StyleSheetHost) ? QByteArrayLiteral("text/css;charset=utf-8")
                                                                  : QByteArrayLiteral("text/javascript;charset=utf-8");
    // Encoded on a worker, as the page's own text is: a script may be large.
    const QPointer<QWebEngineUrlRequestJob> request = job;
    QtConcurrent::run([text = document->snapshot()] {
        return text.text().toUtf8();
    }).then(this, [request, type](const QByteArray& bytes) {
        if (!request)
            return;
        auto* body = new QBuffer(request);
        body->setData(bytes);
        body->open(QIODevice::ReadOnly);
        request->reply(type, body);
    });
}
