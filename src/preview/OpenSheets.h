#pragma once

#include "TextBuffer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class Document;

// The style sheets and scripts of the page a preview shows, taken from the documents open in the program
// while they are open there, saved or not. A style sheet or script the page asks for (a link, a script's
// src, an @import) whose file is open in a document comes from that document's text: the site's server
// (PreviewSite) asks here first, and answers with the text as it answers with a file, on the same terms.
// Whatever else a sheet asks for (its images, its fonts) comes from the files. The page reads no file
// it could not read without this.
class OpenSheets : public QObject
{
    Q_OBJECT

public:
    using Documents = std::function<QList<Document*>()>;

    explicit OpenSheets(QObject* parent = nullptr);
    ~OpenSheets() override;

    // Where the documents open in the program are found when a request comes.
    void setDocuments(Documents documents);
    // A new page is loading: the sheets the page before it used are forgotten.
    void startPage();
    // Follows a style sheet's or script's document: when the page uses its file, its changes are shown.
    void watch(Document* document);
    // The page asks for the style sheet or script at path: its document's text, if it is open.
    std::optional<TextBuffer::Snapshot> textOf(const QString& path);

signals:
    // A style sheet or script the page uses has new text, or its document has closed.
    void changed();

private:
    Document* openDocument(const QString& path) const;

    Documents m_documents;
    // The files the page has asked for as style sheets and scripts since it started to load.
    QSet<QString> m_used;
    // The documents followed, with the file each was last seen with.
    QHash<const Document*, QString> m_watched;
};
