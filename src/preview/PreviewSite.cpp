#include "PreviewSite.h"

#include "OpenSheets.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QtConcurrent>

namespace {

// The engine takes any name under localhost for the loopback address, without asking a name server. Under
// one site (preview.localhost), so that the engine keeps its renderer from one page to the next: a site of
// its own for each would start a process at every pause in typing.
const QString PageHost = QStringLiteral("page-%1.preview.localhost");
const QString FilesHost = QStringLiteral("files-%1.preview.localhost");
// A request's line and headers; anything longer is not one of the engine's.
constexpr qsizetype MaxRequestBytes = 64 * 1024;
// How much of a body waits in a connection's buffer at a time.
constexpr qint64 SliceBytes = 64 * 1024;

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

QByteArray headers(int status, const QByteArray& type, qint64 length, const QByteArray& more = {})
{
    QByteArray head = statusLine(status);
    if (!type.isEmpty())
        head += "Content-Type: " + type + "\r\n";
    // Nothing is kept for the next page.
    return head + "Content-Length: " + QByteArray::number(length) + "\r\nCache-Control: no-store\r\n" + more
        + "Connection: close\r\n\r\n";
}

// The site's files are another site's: a document among them (a frame) is sandboxed into an origin of its
// own, scripts allowed, so that it cannot read the others either.
QByteArray filesHeaders(const QByteArray& type, qint64 length, bool font)
{
    QByteArray more = QByteArrayLiteral("Content-Security-Policy: sandbox allow-scripts allow-forms allow-popups\r\n");
    // A font is read by the engine for the page in CORS mode, as a browser's page reads any font.
    if (font)
        more += "Access-Control-Allow-Origin: *\r\n";
    return headers(200, type, length, more);
}

void refuse(QTcpSocket* socket, int status)
{
    socket->write(headers(status, {}, 0));
    socket->disconnectFromHost();
}

} // namespace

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
        const Address address = m_site->addressOf(url);
        // Only the page itself comes from its own name; whatever it asks for there comes from the files'.
        if (address.part != Address::Part::Page
            || info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        if (address.path.isEmpty()) {
            info.block(true);
            return;
        }
        QUrl sent = m_site->urlOf(Address::Part::Files, address.page, address.path);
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
    profile->setUrlRequestInterceptor(new Interceptor(this));
    connect(m_server, &QTcpServer::newConnection, this, &PreviewSite::accept);
    if (!m_server->listen(QHostAddress::LocalHost))
        m_error = m_server->errorString();
}

PreviewSite::~PreviewSite() = default;

QUrl PreviewSite::show(const QString& path, const QByteArray& content)
{
    ++m_pages;
    m_page = path.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    m_folder = path.isEmpty() ? QString() : QFileInfo(QFileInfo(m_page).absolutePath()).canonicalFilePath();
    m_content = content;
    return urlOf(Address::Part::Page, m_pages, m_page);
}

PreviewSite::Address PreviewSite::addressOf(const QUrl& url) const
{
    static const QRegularExpression host(QStringLiteral(R"(^(page|files)-(\d+)\.preview\.localhost$)"));
    const QRegularExpressionMatch name = host.match(url.host());
    if (url.scheme() != QLatin1String("http") || url.port() != m_server->serverPort() || !name.hasMatch())
        return {};
    Address address;
    address.part = name.captured(1) == QLatin1String("page") ? Address::Part::Page : Address::Part::Files;
    address.page = name.captured(2).toULongLong();
    const QString path = url.path(QUrl::FullyDecoded);
    const QString mine = QLatin1Char('/') + m_token;
    if (path.startsWith(mine + QLatin1Char('/')))
        address.path = QDir::cleanPath(path.mid(mine.size()));
    return address;
}

QUrl PreviewSite::urlOf(Address::Part part, quint64 page, const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost((part == Address::Part::Page ? PageHost : FilesHost).arg(page));
    url.setPort(m_server->serverPort());
    url.setPath(QLatin1Char('/') + m_token + path, QUrl::DecodedMode);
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
    const Address address = addressOf(url);
    if (address.path.isEmpty())
        return url;
    QUrl file = QUrl::fromLocalFile(address.path);
    file.setQuery(url.query(QUrl::FullyEncoded), QUrl::StrictMode);
    file.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return file;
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
                answer(socket, request->first(end));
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
    // Which name it was asked at, and what for (which a page's script cannot set: a style sheet, a font...).
    QByteArray host;
    QByteArray destination;
    for (const QByteArray& header : lines) {
        const qsizetype colon = header.indexOf(':');
        const QByteArray name = header.first(std::max<qsizetype>(colon, 0)).trimmed().toLower();
        if (name == "host")
            host = header.mid(colon + 1).trimmed();
        else if (name == "sec-fetch-dest")
            destination = header.mid(colon + 1).trimmed().toLower();
    }
    // The query (style.css?v=2) names no other file.
    const qsizetype query = line[1].indexOf('?');
    const QUrl url(QStringLiteral("http://") + QString::fromLatin1(host)
            + QString::fromUtf8(query < 0 ? line[1] : line[1].first(query)),
        QUrl::TolerantMode);
    const Address address = addressOf(url);
    if (address.part == Address::Part::None || address.page != m_pages || address.path.isEmpty()) {
        refuse(socket, 404);
        return;
    }
    if (address.part == Address::Part::Page) {
        // At the page's own name, the page and nothing else.
        if (address.path != m_page) {
            refuse(socket, 403);
            return;
        }
        auto* body = new QBuffer(socket);
        body->setData(m_content); // shared, not copied
        send(socket, headers(200, QByteArrayLiteral("text/html;charset=utf-8"), m_content.size()),
            head ? nullptr : body);
        return;
    }
    if (!serves(address.path)) {
        refuse(socket, QFileInfo::exists(address.path) ? 403 : 404);
        return;
    }
    // A style sheet or script open in the program: its text as it is now, encoded on a worker.
    if (destination == "style" || destination == "script") {
        if (std::optional<TextBuffer::Snapshot> text = m_sheets->textOf(address.path)) {
            const QByteArray type = destination == "style" ? QByteArrayLiteral("text/css;charset=utf-8")
                                                           : QByteArrayLiteral("text/javascript;charset=utf-8");
            const QPointer<QTcpSocket> connection = socket;
            QtConcurrent::run([text = *text] {
                return text.text().toUtf8();
            }).then(this, [connection, type, head](const QByteArray& bytes) {
                if (!connection)
                    return;
                auto* body = new QBuffer(connection);
                body->setData(bytes);
                send(connection, filesHeaders(type, bytes.size(), false), head ? nullptr : body);
            });
            return;
        }
    }
    const QFileInfo info(QFileInfo(address.path).canonicalFilePath());
    auto* file = new QFile(info.filePath(), socket);
    if (!info.isFile() || !file->open(QIODevice::ReadOnly)) {
        refuse(socket, 404);
        return;
    }
    static const QMimeDatabase types;
    send(socket, filesHeaders(types.mimeTypeForFile(info).name().toLatin1(), info.size(), destination == "font"),
        head ? nullptr : file);
}

void PreviewSite::send(QTcpSocket* socket, const QByteArray& top, QIODevice* body)
{
    socket->write(top);
    if (!body || (!body->isOpen() && !body->open(QIODevice::ReadOnly))) {
        socket->disconnectFromHost();
        return;
    }
    // A slice at a time, so that a large page or file is never copied whole.
    const auto more = [socket, body] {
        while (socket->bytesToWrite() < 4 * SliceBytes && !body->atEnd()) {
            const QByteArray slice = body->read(SliceBytes);
            if (slice.isEmpty()) {
                socket->abort();
                return;
            }
            socket->write(slice);
        }
        if (body->atEnd())
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, body, more);
    more();
}
