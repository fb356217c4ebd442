#pragma once

#include "DocumentFile.h"

#include <QObject>
#include <QString>

class Document;
class JournalSchedule;
class RecoveryJournal;

// Keeps a document's unsaved text in the recovery journal: while the document has changes of its own, its
// text is journaled when typing pauses and now and then while it goes on, on a worker; once it has none
// (saved, reloaded, discarded) the journal goes.
class DocumentRecovery : public QObject
{
    Q_OBJECT

public:
    explicit DocumentRecovery(Document* document, QObject* parent = nullptr);
    ~DocumentRecovery() override;

    // The document's changes are given up (closed without saving, a clean exit): the journal goes.
    void discard();
    // The document was recovered from a left-over journal: this one writes and removes it from now on. False
    // when another instance has taken it.
    bool adopt(const QString& journalPath);

    RecoveryJournal* journal() const { return m_journal; }

    // The journal's name for an encoding, and back.
    static QString encodingKey(const DocumentFile::Encoding& encoding);
    static DocumentFile::Encoding encodingFromKey(const QString& key);

signals:
    // A journal write failed (the disk is full, the folder cannot be made): said once until one succeeds.
    void writeFailed(const QString& message);
    void written();

private:
    void edited();
    void modificationChanged(bool modified);
    void due();

    Document* m_document;
    RecoveryJournal* m_journal;
    JournalSchedule* m_schedule;
};
