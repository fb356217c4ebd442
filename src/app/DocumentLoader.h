#pragma once

#include "DocumentFile.h"
#include "FileSnapshot.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <optional>

class Document;

// From this file size on, a file loads in the background: below it the whole load takes less than a
// screen refresh or two.
inline constexpr qint64 LargeFileBytes = qint64(4) << 20;

// Loads a large file into a document while the window already shows it. A worker reads and decodes the
// file and hands over a first screenful from its start, then the whole text, which the document takes as
// it is. The document takes no typing until the whole text is in.
class DocumentLoader : public QObject
{
    Q_OBJECT

public:
    // What the worker hands over: the start of the file for the first screen, then the whole text.
    struct Part
    {
        DocumentFile::Decoded decoded;
        bool whole = false;
        FileSnapshot snapshot; // with the whole text: the file as it was read
    };

    // The worker: reads path on the thread pool. Its progress runs over the file's bytes and reaches its
    // maximum once the file has been read (decoding follows); a failure is its CommandError.
    // following: for a document's file read again, its origin, whose links rule the read obeys (see
    // DocumentFile::readAgain).
    static QFuture<Part> read(
        const QString& path, const std::optional<DocumentFile::FileOrigin>& following = std::nullopt);

    // Starts loading path into document, which must be empty.
    DocumentLoader(const QString& path, Document* document,
        const std::optional<DocumentFile::FileOrigin>& following = std::nullopt, QObject* parent = nullptr);
    // Cancels a load still running.
    ~DocumentLoader() override;

    // Stops the load at whatever stage it is; no signal follows.
    void cancel();
    // The file as the worker read it, once the whole text has come.
    const FileSnapshot& snapshot() const { return m_snapshot; }

    // Reading (for a large UTF-8 file, decoding too) fills this much of the progress; the bar is full once the
    // text is in.
    static constexpr int ReadShare = 90;

signals:
    void progressChanged(int percent);
    // The whole text is in, the document as Open leaves it.
    void finished();
    // The file could not be read ("Cannot open file %s", "Text exceeds memo capacity").
    void failed(const QString& message);

private:
    void partReady(int index);
    void workerFinished();

    Document* m_document;
    QFutureWatcher<Part> m_watcher;
    QString m_firstScreen;
    FileSnapshot m_snapshot;
    bool m_cancelled = false;
};
