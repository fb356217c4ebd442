#pragma once

#include "DocumentFile.h"

#include <QObject>
#include <QString>

class Document;
class FileGuard;
class JournalSchedule;
class RecoveryJournal;

// Keeps a document's unsaved text in the recovery journal: while the document has changes of its own, its
// text is journaled when typing pauses and now and then while it goes on, on a worker; once it has none
// (saved, reloaded, discarded) the journal goes. With the text goes what the window's file guard knows of the
// file, so that a recovered document's save asks before it replaces another program's version.
class DocumentRecovery : public QObject
{
    Q_OBJECT

public:
    DocumentRecovery(Document* document, const FileGuard* guard, QObject* parent = nullptr);
    ~DocumentRecovery() override;

    // The document's changes are given up (closed without saving, a clean exit): the journal goes.
    void discard();
    // The document was recovered from a left-over journal: this one writes and removes it from now on. False
    // when another instance has taken it.
    bool adopt(const QString& journalPath);

    RecoveryJournal* journal() const { return m_journal; }
    JournalSchedule* schedule() const { return m_schedule; }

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
    const FileGuard* m_guard;
    // A journal came due while the guard's hash was still being worked out: it is written once that is in.
    bool m_dueWhenHashed = false;
    RecoveryJournal* m_journal;
    JournalSchedule* m_schedule;
};
