#pragma once

#include "DocumentFile.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>

class QTimer;
class TEditForm;

// From this size on, a file loads in the background with a progress dialog and Cancel, and a save shows
// its progress: below it, the whole load takes less than a screen refresh or two.
inline constexpr qint64 LargeDocumentBytes = qint64(4) << 20;

// Loads a large file into a document window that nobody sees yet, without holding up the event loop: a
// worker thread reads and decodes the file, then the text goes into Memo1 in slices between events. The
// window is handed over only when it holds the whole text, so a cancelled or failed load leaves no window.
class DocumentLoader : public QObject
{
    Q_OBJECT

public:
    // The progress dialog is a non-modal child of dialogParent, so the other documents stay usable.
    DocumentLoader(const QString& path, QWidget* dialogParent);
    ~DocumentLoader() override;

    QString path() const { return m_path; }
    QProgressDialog* progressDialog() const { return m_progress; }

    // Ends the load: the window and the thread go; cancelled() follows.
    void cancel();

signals:
    // The window, loaded as Open leaves it; the receiver takes it over.
    void loaded(TEditForm* form);
    // The load failed with this message ("Cannot open file %s", "Text exceeds memo capacity").
    void failed(const QString& message);
    void cancelled();

private:
    void readDone();
    void insertSlices();
    void stopWorker();

    QString m_path;
    std::unique_ptr<TEditForm> m_form;
    QPointer<QProgressDialog> m_progress;
    QTimer* m_poll = nullptr;
    QTimer* m_slices = nullptr;

    // Shared with the worker until it has finished.
    std::thread m_worker;
    std::atomic<qint64> m_done {0};
    std::atomic<qint64> m_total {1};
    std::atomic<bool> m_cancel {false};
    QString m_text; // decoded, line breaks normalised
    DocumentFile::Encoding m_encoding = DocumentFile::Encoding::Utf8;
    DocumentFile::FileOrigin m_origin;
    QString m_error;

    qsizetype m_inserted = 0;
    bool m_undo = true;
};
