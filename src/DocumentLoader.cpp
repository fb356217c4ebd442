#include "DocumentLoader.h"

#include "CommandError.h"
#include "Mdiedit.h"
#include "MemoEdit.h"

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

namespace {

// Reading and decoding fill the first part of the bar, inserting the text the rest.
constexpr int ReadShare = 30;

// Inserting a piece into the edit control takes a few milliseconds; a slice of them stays within a frame.
constexpr qsizetype PieceChars = qsizetype(1) << 16;
constexpr qint64 SliceBudgetMs = 12;

// The end of the piece that starts at from: about PieceChars on, after a CR LF where there is one, so no
// line break is split between two pieces.
qsizetype pieceEnd(const QString& text, qsizetype from)
{
    const qsizetype to = from + PieceChars;
    if (to >= text.size())
        return text.size();
    const qsizetype lf = text.indexOf(u'\n', to);
    return lf < 0 ? text.size() : lf + 1;
}

} // namespace

DocumentLoader::DocumentLoader(const QString& path, QWidget* dialogParent)
    : QObject(dialogParent)
    , m_path(path)
    , m_form(std::make_unique<TEditForm>())
{
    m_form->beginOpen(path);

    m_progress = new QProgressDialog(
        tr("Opening %1...").arg(DocumentFile::fileNamePart(path)), tr("Cancel"), 0, 100, dialogParent);
    m_progress->setObjectName(QStringLiteral("LoadProgress"));
    m_progress->setWindowTitle(QStringLiteral("Quillery"));
    m_progress->setWindowModality(Qt::NonModal);
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setMinimumDuration(0);
    m_progress->setValue(0);
    connect(m_progress, &QProgressDialog::canceled, this, &DocumentLoader::cancel);
    m_progress->show();

    m_poll = new QTimer(this);
    m_poll->setInterval(50);
    connect(m_poll, &QTimer::timeout, this, [this] {
        if (m_progress)
            m_progress->setValue(int(ReadShare * m_done.load() / std::max<qint64>(m_total.load(), 1)));
    });
    m_poll->start();

    m_slices = new QTimer(this);
    m_slices->setInterval(0);
    connect(m_slices, &QTimer::timeout, this, &DocumentLoader::insertSlices);

    m_worker = std::thread([this] {
        try {
            DocumentFile::Decoded decoded = DocumentFile::read(m_path, [this](qint64 done, qint64 total) {
                m_done = done;
                m_total = total;
                return !m_cancel.load();
            });
            m_encoding = decoded.encoding;
            m_origin = decoded.origin;
            m_text = std::move(decoded.text);
        } catch (const DocumentFile::Cancelled&) {
            return;
        } catch (const CommandError& e) {
            m_error = e.message();
        } catch (const std::exception& e) {
            m_error = QString::fromLocal8Bit(e.what());
        }
        // Queued: dropped unharmed when the loader is gone by then.
        QMetaObject::invokeMethod(this, &DocumentLoader::readDone, Qt::QueuedConnection);
    });
}

DocumentLoader::~DocumentLoader()
{
    stopWorker();
    delete m_progress;
}

void DocumentLoader::stopWorker()
{
    m_cancel = true;
    if (m_worker.joinable())
        m_worker.join();
}

void DocumentLoader::cancel()
{
    if (!m_form)
        return;
    stopWorker();
    m_poll->stop();
    m_slices->stop();
    m_form.reset();
    if (m_progress)
        m_progress->hide();
    emit cancelled();
}

void DocumentLoader::readDone()
{
    m_worker.join();
    m_poll->stop();
    if (!m_error.isEmpty()) {
        m_form.reset();
        if (m_progress)
            m_progress->hide();
        emit failed(m_error);
        return;
    }
    // No undo step for the loaded text, as with a whole replacement.
    QTextDocument* doc = m_form->memo()->document();
    m_undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    m_slices->start();
}

void DocumentLoader::insertSlices()
{
    QTextDocument* doc = m_form->memo()->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    QElapsedTimer clock;
    clock.start();
    while (m_inserted < m_text.size() && clock.elapsed() < SliceBudgetMs) {
        const qsizetype end = pieceEnd(m_text, m_inserted);
        // A view of the decoded text, not a copy: the control copies it into its own buffer.
        cursor.insertText(QString::fromRawData(m_text.constData() + m_inserted, end - m_inserted));
        m_inserted = end;
    }
    if (m_progress)
        m_progress->setValue(ReadShare + int((100 - ReadShare) * m_inserted / std::max<qsizetype>(m_text.size(), 1)));
    if (m_inserted < m_text.size())
        return;

    m_slices->stop();
    m_text = QString();
    doc->setUndoRedoEnabled(m_undo);
    m_form->finishOpen(m_encoding, m_origin);
    if (m_progress)
        m_progress->hide();
    emit loaded(m_form.release());
}
