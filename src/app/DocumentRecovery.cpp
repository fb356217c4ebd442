#include "DocumentRecovery.h"

#include "Document.h"
#include "RecoveryJournal.h"

DocumentRecovery::DocumentRecovery(Document* document, QObject* parent)
    : QObject(parent)
    , m_document(document)
    , m_journal(new RecoveryJournal(this))
    , m_schedule(new JournalSchedule(this))
{
    connect(m_document, &Document::edited, this, &DocumentRecovery::edited);
    connect(m_document, &Document::modificationChanged, this, &DocumentRecovery::modificationChanged);
    connect(m_schedule, &JournalSchedule::due, this, &DocumentRecovery::due);
    connect(m_journal, &RecoveryJournal::writeFailed, this, &DocumentRecovery::writeFailed);
    connect(m_journal, &RecoveryJournal::written, this, &DocumentRecovery::written);
}

// Leaves the journal where it is unless discard() came first: a window that goes without being closed (the
// program ending by another road than Exit) keeps its unsaved text recoverable.
DocumentRecovery::~DocumentRecovery() = default;

void DocumentRecovery::edited()
{
    if (m_document->isModified())
        m_schedule->edited();
}

void DocumentRecovery::modificationChanged(bool modified)
{
    if (modified) {
        m_schedule->edited();
        return;
    }
    m_schedule->cancel();
    m_journal->remove();
}

void DocumentRecovery::due()
{
    if (!m_document->isModified() || m_document->isLoading())
        return;
    // A snapshot of the text, no text copied: the worker writes it while typing goes on, and the window does
    // not wait for a copy of a large document.
    m_journal->write(m_document->path(), encodingKey(m_document->encoding()), m_document->snapshot());
}

void DocumentRecovery::discard()
{
    m_schedule->cancel();
    m_journal->remove();
}

bool DocumentRecovery::adopt(const QString& journalPath)
{
    return m_journal->adopt(journalPath);
}

QString DocumentRecovery::encodingKey(const DocumentFile::Encoding& encoding)
{
    return encoding.name();
}

DocumentFile::Encoding DocumentRecovery::encodingFromKey(const QString& key)
{
    using DocumentFile::Encoding;
    for (int kind = Encoding::Utf8; kind < Encoding::Declared; ++kind) {
        const Encoding encoding(static_cast<Encoding::Kind>(kind));
        if (encoding.name() == key)
            return encoding;
    }
    return key.isEmpty() ? Encoding(Encoding::Utf8) : Encoding::declared(key.toLatin1());
}
