#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class OpenSheets;
class QTcpServer;
class QTcpSocket;
class QWebEngineProfile;
class QWebEngineUrlRequestJob;

// The page a preview shows and the files of its folder, given to the page as a browser gives a page opened
// from disk: the page loads its images, style sheets, scripts, fonts and frames through its tags and shows
// them, but no script of it reads a file.
//
// The page itself comes from its document's text, through a scheme of the preview's own (quillery-site),
// at an origin of its own for each page shown. Everything it asks for there (its relative URLs) is sent
// on to a server of the preview's own on the loopback address, at a path no one else knows, which answers
// with the files in the page's folder and below it only (a link that leads elsewhere is refused), as
// another site's server would: the engine then refuses a script's fetch and XHR of them, a canvas's pixels
// of their images and a style sheet's rules, and mutes their scripts' errors, and each document it answers
// (a frame) is sandboxed into an origin of its own, which reads nothing either. Fonts alone are open to
// the page, as a font is to a browser's page. No file URL loads. Remote resources load as in a browser.
// The style sheets and scripts open in the program come from their documents (OpenSheets).
class PreviewSite : public QObject
{
    Q_OBJECT

public:
    PreviewSite(QWebEngineProfile* profile, OpenSheets* sheets, QObject* parent = nullptr);
    ~PreviewSite() override;

    // Once for the process, before Qt WebEngine starts.
    static void registerScheme();

    // Why the site cannot be served (its server could not start), or empty.
    QString error() const { return m_error; }
    // The URL to load the page at path from, with content as its text (UTF-8); path is empty for a document
    // without a file, which has no folder. Each page shown gets URLs of its own: what the one before asked
    // for is not answered any more.
    QUrl show(const QString& path, const QByteArray& content);
    // Where a link in the page leads outside the preview: a file of the site as a file URL, any other URL
    // as it is.
    QUrl outside(const QUrl& url) const;

private:
    class Handler;
    class Interceptor;

    // The file a URL of the page's scheme or of the server stands for; empty for any other URL.
    QString filePath(const QUrl& url) const;
    // Where the server answers for the file at path, to the page at host.
    QUrl serverUrl(const QString& host, const QString& path) const;
    // The file at path is one the page shown may load: in its folder or below it, once links are followed.
    bool serves(const QString& path) const;
    void answerPage(QWebEngineUrlRequestJob* job);
    void accept();
    void answer(QTcpSocket* socket, const QByteArray& request);
    void sendFile(QTcpSocket* socket, const QString& path, const QByteArray& headers);

    OpenSheets* m_sheets;
    QTcpServer* m_server = nullptr;
    QString m_error;
    QString m_token; // the server's first path segment, which only the preview knows
    quint64 m_pages = 0; // counts the pages shown: each has a host of its own
    QString m_host;
    QString m_page; // the page's path
    QString m_folder; // where its files are, links followed; empty when it has none
    QByteArray m_content;
};
