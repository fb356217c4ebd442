#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class OpenSheets;
class QIODevice;
class QTcpServer;
class QTcpSocket;
class QWebEngineProfile;

// The page a preview shows and the files of its folder, given to the page as a browser gives a page opened
// from disk: the page loads its images, style sheets, scripts, fonts and frames through its tags and shows
// them, but no script of it reads a file.
//
// Both come from a small web server of the preview's own on the loopback address, at a path no one else
// knows, under two names for each page shown: the page itself, from its document's text, at
// page-N.preview.localhost (an origin of its own), and the files, at files-N.preview.localhost (another).
// Whatever the page asks for at its own name is sent on to the other (QWebEngineUrlRequestInterceptor),
// which answers with the files in the page's folder and below it only (a link that leads elsewhere is
// refused), as another site's server would: the engine then refuses a script's fetch and XHR of them, a
// canvas's pixels of their images and a style sheet's rules, and mutes their scripts' errors, and each
// document it answers (a frame) is sandboxed into an origin of its own, which reads nothing either. Fonts
// alone are open to the page, as a font is to a browser's page. No file URL loads. Remote resources load as
// in a browser. The style sheets and scripts open in the program come from their documents (OpenSheets).
class PreviewSite : public QObject
{
    Q_OBJECT

public:
    PreviewSite(QWebEngineProfile* profile, OpenSheets* sheets, QObject* parent = nullptr);
    ~PreviewSite() override;

    // Why the site cannot be served (its server could not start), or empty.
    QString error() const { return m_error; }
    // The URL to load the page at path from, with content as its text (UTF-8); path is empty for a document
    // without a file, which has no folder. Each page shown gets names of its own: what the one before asked
    // for is not answered any more.
    QUrl show(const QString& path, const QByteArray& content);
    // Where a link in the page leads outside the preview: a file of the site as a file URL, any other URL
    // as it is.
    QUrl outside(const QUrl& url) const;

private:
    class Interceptor;

    // What a URL of the server stands for: the page shown as page (or one before it), or its files.
    struct Address
    {
        enum class Part
        {
            None, // not the server's
            Page,
            Files
        } part
            = Part::None;
        quint64 page = 0;
        QString path; // the file; empty when the URL names none
    };
    Address addressOf(const QUrl& url) const;
    QUrl urlOf(Address::Part part, quint64 page, const QString& path) const;
    // The file at path is one the page shown may load: in its folder or below it, once links are followed.
    bool serves(const QString& path) const;
    void accept();
    void answer(QTcpSocket* socket, const QByteArray& request);
    // Sends headers, then body a slice at a time as the connection takes them, then hangs up.
    static void send(QTcpSocket* socket, const QByteArray& headers, QIODevice* body);

    OpenSheets* m_sheets;
    QTcpServer* m_server = nullptr;
    QString m_error;
    QString m_token; // the first segment of every path, which only the preview knows
    quint64 m_pages = 0; // the page shown: each has names of its own
    QString m_page; // the page's path
    QString m_folder; // where its files are, links followed; empty when it has none
    QByteArray m_content;
};
