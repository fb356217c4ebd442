/*
 * Pairs the files a page requests with open documents by cleaned path. Requested paths last for
 * one page, followed documents until they are destroyed, and changed() is emitted only where the
 * two meet.
 */
#include "OpenSheets.h"

#include "Document.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString cleanPath(const QString& path)
{
    // Makes "/site/css/../a.css" and "/site/a.css" compare equal; symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

OpenSheets::OpenSheets(QObject* parent)
    : QObject(parent)
{
}

OpenSheets::~OpenSheets() = default;

void OpenSheets::setDocuments(Documents documents)
{
    m_documents = std::move(documents);
}

void OpenSheets::startPage()
{
    m_used.clear();
}

void OpenSheets::watch(Document* document)
{
    // Connecting twice would emit changed() twice for one edit.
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
        // The Document part is already destroyed here, so its path comes from the map; take() also
        // drops the key, which a later document may reuse.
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

std::optional<TextBuffer::Snapshot> OpenSheets::textOf(const QString& file)
{
    const QString path = cleanPath(file);
    // Noted even when no document has it, so edits to one watched later still count.
    m_used.insert(path);
    Document* document = openDocument(path);
    if (!document)
        return std::nullopt;
    watch(document);
    return document->snapshot();
}
