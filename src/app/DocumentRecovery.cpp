#include "DocumentRecovery.h"

#include "Document.h"
#include "FileGuard.h"
#include "RecoveryJournal.h"

#include <utility>

DocumentRecovery::DocumentRecovery(Document* document, const FileGuard* guard, QObject* parent)
    : QObject(parent)
    , m_document(document)
    , m_guard(guard)
    , m_journal(new RecoveryJournal(this))
    , m_schedule(new JournalSchedule(this))
{
    connect(m_document, &Document::edited, this, &DocumentRecovery::edited);
    connect(m_document, &Document::modificationChanged, this, &DocumentRecovery::modificationChanged);
    connect(m_schedule, &JournalSchedule::due, this, &DocumentRecovery::due);
    connect(m_journal, &RecoveryJournal::writeFailed, this, &DocumentRecovery::writeFailed);
    connect(m_journal, &RecoveryJournal::written, this, &DocumentRecovery::written);
    connect(m_guard, &FileGuard::hashed, this, [this] {
        if (std::exchange(m_dueWhenHashed, false))
            due();
    });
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
    // The file the text is based on goes with it. Its hash is never worked out here: one still coming (a
    // large file just saved) holds the journal back until it is in, a moment.
    const QString path = m_document->path();
    std::optional<FileSnapshot> basis;
    if (!path.isEmpty()) {
        if (m_guard->path() == path && m_guard->isHashing()) {
            m_dueWhenHashed = true;
            return;
        }
        // A path the guard does not hold yet (Save As whose write failed) had no file the document knew; a
        // basis nobody knows stays unknown in the journal too, so that its recovery asks again.
        if (m_guard->path() != path)
            basis = FileSnapshot();
        else if (m_guard->knowsBasis())
            basis = m_guard->known();
    }
    // A snapshot of the text, no text copied: the worker writes it while typing goes on, and the window does
    // not wait for a copy of a large document.
    m_journal->write(path, encodingKey(m_document->encoding()), m_document->snapshot(), basis);
}

void DocumentRecovery::discard()
{
    m_dueWhenHashed = false;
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
    for (int kind = Encoding::Utf8; kind < Encoding::Legacy; ++kind) {
        const Encoding encoding(static_cast<Encoding::Kind>(kind));
        if (encoding.name() == key)
            return encoding;
    }
    // A charset by its name, or a label of it: journals of earlier versions say "Windows-1251".
    return Encoding::forLabel(key.toLatin1()).value_or(Encoding::Utf8);
}
