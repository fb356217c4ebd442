#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>

class Document;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlRequestJob;

// The style sheets and scripts of the page a preview shows, taken from the documents open in the program
// while they are open there, saved or not. A style sheet or script the page itself asks for (a link, a
// script's src, an @import) whose file is open in a document comes from that document's text: the request
// is sent on to a scheme of the preview's own, which answers with the text. Whatever else a sheet asks
// for (its images, its fonts, a sheet that is not open) is sent back to its file, where the engine's own
// rules for the page apply as before. The page reads no file it could not read without this.
class OpenSheets : public QObject
{
    Q_OBJECT

public:
    using Documents = std::function<QList<Document*>()>;

    // Answers the requests of page, through profile.
    OpenSheets(QWebEngineProfile* profile, QWebEnginePage* page, QObject* parent = nullptr);
    ~OpenSheets() override;

    // Once for the process, before Qt WebEngine starts.
    static void registerScheme();

    // Where the documents open in the program are found when a request comes.
    void setDocuments(Documents documents);
    // A new page is loading: the sheets the page before it used are forgotten.
    void startPage();
    // Follows a style sheet's or script's document: when the page uses its file, its changes are shown.
    void watch(Document* document);

signals:
    // A style sheet or script the page uses has new text, or its document has closed.
    void changed();

private:
    class Interceptor;
    class Handler;

    // The URL a request for the style sheet (or script) at path is sent on to; empty to leave it alone.
    QUrl sendOn(const QString& path, bool styleSheet);
    void answer(QWebEngineUrlRequestJob* job);
    Document* openDocument(const QString& path) const;

    Documents m_documents;
    Interceptor* m_interceptor = nullptr;
    Handler* m_handler = nullptr;
    // The files the page has asked for as style sheets and scripts since it started to load.
    QSet<QString> m_used;
    // The documents followed, with the file each was last seen with.
    QHash<const Document*, QString> m_watched;
    quint64 m_pages = 0; // counts the pages loaded, so that no page is given a sheet kept from the one before
};
