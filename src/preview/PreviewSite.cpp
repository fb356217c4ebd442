#include "PreviewSite.h"

#include "OpenSheets.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QtConcurrent>

namespace {

const QByteArray Scheme = QByteArrayLiteral("quillery-site");
const QString PageHost = QStringLiteral("page-");
// A request's line and headers; anything longer is not one of the engine's.
constexpr qsizetype MaxRequestBytes = 64 * 1024;
// How much of a file waits in a connection's buffer at a time.
constexpr qint64 ChunkBytes = 64 * 1024;

QByteArray statusLine(int status)
{
    switch (status) {
    case 200:
        return QByteArrayLiteral("HTTP/1.1 200 OK\r\n");
    case 403:
        return QByteArrayLiteral("HTTP/1.1 403 Forbidden\r\n");
    case 404:
        return QByteArrayLiteral("HTTP/1.1 404 Not Found\r\n");
    case 405:
        return QByteArrayLiteral("HTTP/1.1 405 Method Not Allowed\r\n");
    default:
        return QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n");
    }
}

// Every answer is another site's: a document among them (a frame) is sandboxed into an origin of its own,
// scripts allowed, so that it cannot read the others either; nothing is kept for the next page.
QByteArray headers(int status, const QByteArray& type, qint64 length, bool font)
{
    QByteArray head = statusLine(status);
    if (!type.isEmpty())
        head += "Content-Type: " + type + "\r\n";
    head += "Content-Length: " + QByteArray::number(length)
        + "\r\nCache-Control: no-store\r\nContent-Security-Policy: sandbox allow-scripts allow-forms allow-popups\r\n";
    // A font is read by the engine for the page in CORS mode, as any browser's page does.
    if (font)
        head += "Access-Control-Allow-Origin: *\r\n";
    return head + "Connection: close\r\n\r\n";
}

void refuse(QTcpSocket* socket, int status)
{
    socket->write(headers(status, {}, 0, false));
    socket->disconnectFromHost();
}

} // namespace

class PreviewSite::Handler : public QWebEngineUrlSchemeHandler
{
public:
    explicit Handler(PreviewSite* site)
        : QWebEngineUrlSchemeHandler(site)
        , m_site(site)
    {
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override { m_site->answerPage(job); }

private:
    PreviewSite* m_site;
};

// The profile's own (the window's), so it sees every request of the page and its frames.
class PreviewSite::Interceptor : public QWebEngineUrlRequestInterceptor
{
public:
    explicit Interceptor(PreviewSite* site)
        : QWebEngineUrlRequestInterceptor(site)
        , m_site(site)
    {
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        if (url.scheme() != QLatin1String(Scheme))
            return;
        // Only the page itself comes from its scheme; whatever it asks for of it comes from the server.
        if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        QUrl sent = m_site->serverUrl(url.host(), m_site->filePath(url));
        sent.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
        info.redirect(sent);
    }

private:
    PreviewSite* m_site;
};

PreviewSite::PreviewSite(QWebEngineProfile* profile, OpenSheets* sheets, QObject* parent)
    : QObject(parent)
    , m_sheets(sheets)
    , m_server(new QTcpServer(this))
{
    quint32 secret[4];
    QRandomGenerator::system()->fillRange(secret);
    m_token = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(secret), sizeof secret).toHex());
    profile->installUrlSchemeHandler(Scheme, new Handler(this));
    profile->setUrlRequestInterceptor(new Interceptor(this));
    connect(m_server, &QTcpServer::newConnection, this, &PreviewSite::accept);
    if (!m_server->listen(QHostAddress::LocalHost))
        m_error = m_server->errorString();
}

PreviewSite::~PreviewSite() = default;

void PreviewSite::registerScheme()
{
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(Scheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // No flags: not local (a local page could read it, and it could load file URLs), not open to CORS
        // (the engine would let any script read its answers).
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

QUrl PreviewSite::show(const QString& path, const QByteArray& content)
{
    m_host = PageHost + QString::number(++m_pages);
    m_page = path.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    m_folder = path.isEmpty() ? QString() : QFileInfo(QFileInfo(m_page).absolutePath()).canonicalFilePath();
    m_content = content;
    QUrl url;
    url.setScheme(QString::fromLatin1(Scheme));
    url.setHost(m_host);
    url.setPath(m_page, QUrl::DecodedMode);
    return url;
}

QString PreviewSite::filePath(const QUrl& url) const
{
    QString path = url.path(QUrl::FullyDecoded);
    if (url.scheme() == QLatin1String(Scheme))
        return QDir::cleanPath(path);
    const QString mine = QLatin1Char('/') + m_token + QLatin1Char('/');
    if (url.scheme() != QLatin1String("http") || url.host() != QLatin1String("127.0.0.1")
        || url.port() != m_server->serverPort() || !path.startsWith(mine))
        return {};
    // Past the page's own segment.
    const qsizetype file = path.indexOf(QLatin1Char('/'), mine.size());
    return file < 0 ? QString() : QDir::cleanPath(path.mid(file));
}

QUrl PreviewSite::serverUrl(const QString& host, const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    url.setPath(QLatin1Char('/') + m_token + QLatin1Char('/') + host + path, QUrl::DecodedMode);
    return url;
}

bool PreviewSite::serves(const QString& path) const
{
    if (m_folder.isEmpty())
        return false;
    // The file as it really is: a link in the folder to a file elsewhere is elsewhere.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString within = m_folder.endsWith(QLatin1Char('/')) ? m_folder : m_folder + QLatin1Char('/');
    return real.startsWith(within);
}

QUrl PreviewSite::outside(const QUrl& url) const
{
    const QString path = filePath(url);
    if (path.isEmpty())
        return url;
    QUrl file = QUrl::fromLocalFile(path);
    file.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    file.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return file;
}

void PreviewSite::answerPage(QWebEngineUrlRequestJob* job)
{
    // The page shown now, and no other: a page that has gone gets nothing of the one in its place. The scheme
    // gives nothing else (the interceptor sends all else to the server).
    if (job->requestUrl().host() != m_host) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto* body = new QBuffer(job);
    body->setData(m_content);
    body->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), body);
}

void PreviewSite::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            request->append(socket->readAll());
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0 && request->size() <= MaxRequestBytes)
                return;
            // One request a connection: what comes after it (a body) is not read.
            disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
            if (end < 0)
                refuse(socket, 400);
            else
                answer(socket, request->left(end));
        });
    }
}

void PreviewSite::answer(QTcpSocket* socket, const QByteArray& request)
{
    const QList<QByteArray> lines = request.split('\n');
    const QList<QByteArray> line = lines.constFirst().trimmed().split(' ');
    if (line.size() != 3 || !line[1].startsWith('/')) {
        refuse(socket, 400);
        return;
    }
    const bool head = line[0] == "HEAD";
    if (!head && line[0] != "GET") {
        refuse(socket, 405);
        return;
    }
    // What the request is for, which a page's script cannot set: a style sheet, a font...
    QByteArray destination;
    for (const QByteArray& header : lines) {
        if (header.toLower().startsWith("sec-fetch-dest:"))
            destination = header.mid(header.indexOf(':') + 1).trimmed().toLower();
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server->serverPort());
    // The query (style.css?v=2) names no other file.
    const qsizetype query = line[1].indexOf('?');
    url.setPath(QString::fromUtf8(query < 0 ? line[1] : line[1].first(query)), QUrl::TolerantMode);
    const QString path = filePath(url);
    const QString pageSegment = QLatin1Char('/') + m_token + QLatin1Char('/') + m_host + QLatin1Char('/');
    if (path.isEmpty() || !url.path(QUrl::FullyDecoded).startsWith(pageSegment) || !serves(path)) {
        refuse(socket, path.isEmpty() || !QFileInfo::exists(path) ? 404 : 403);
        return;
    }
    const bool font = destination == "font";
    // A style sheet or script open in the program: its text as it is now, encoded on a worker.
    if (destination == "style" || destination == "script") {
        if (std::optional<TextBuffer::Snapshot> text = m_sheets->textOf(path)) {
            const QByteArray type = destination == "style" ? QByteArrayLiteral("text/css;charset=utf-8")
                                                           : QByteArrayLiteral("text/javascript;charset=utf-8");
            const QPointer<QTcpSocket> connection = socket;
            QtConcurrent::run([text = *text] {
                return text.text().toUtf8();
            }).then(this, [connection, type, head](const QByteArray& bytes) {
                if (!connection)
                    return;
                connection->write(headers(200, type, bytes.size(), false));
                if (!head)
                    connection->write(bytes);
                connection->disconnectFromHost();
            });
            return;
        }
    }
    const QFileInfo info(QFileInfo(path).canonicalFilePath());
    if (!info.isFile()) {
        refuse(socket, 404);
        return;
    }
    static const QMimeDatabase types;
    const QByteArray top = headers(200, types.mimeTypeForFile(info).name().toLatin1(), info.size(), font);
    if (head) {
        socket->write(top);
        socket->disconnectFromHost();
        return;
    }
    sendFile(socket, info.filePath(), top);
}

void PreviewSite::sendFile(QTcpSocket* socket, const QString& path, const QByteArray& top)
{
    auto* file = new QFile(path, socket);
    if (!file->open(QIODevice::ReadOnly)) {
        refuse(socket, 403);
        return;
    }
    socket->write(top);
    // A chunk at a time as the connection takes them, so that a large file is never read whole.
    const auto more = [socket, file] {
        while (socket->bytesToWrite() < 4 * ChunkBytes && !file->atEnd()) {
            const QByteArray chunk = file->read(ChunkBytes);
            if (chunk.isEmpty()) {
                socket->abort();
                return;
            }
            socket->write(chunk);
        }
        if (file->atEnd())
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, file, more);
    more();
}
