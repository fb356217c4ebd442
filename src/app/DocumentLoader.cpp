#include "DocumentLoader.h"

#include "CommandError.h"
#include "Document.h"
#include "Encoding.h"

#include <QElapsedTimer>
#include <QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for the first screen of a maximised window on a large display.
constexpr qsizetype FirstScreenBytes = qsizetype(64) << 10;

// The file's first lines, decoded on their own; empty when there is no line end among the first bytes or
// they cannot be read (the whole read then says why).
QString firstScreen(const QString& path)
{
    const QByteArray native = DocumentFile::encodeFileName(path);
    // Non-blocking, and only a regular file: whatever the path names now, this must never wait.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(FirstScreenBytes);
        ssize_t got;
        do {
            got = ::read(fd, bytes.data(), size_t(bytes.size()));
        } while (got < 0 && errno == EINTR);
        bytes.truncate(std::max<ssize_t>(got, 0));
    }
    ::close(fd);
    // Up to a line end, so that no character and no CR LF is cut in two. Should the start alone decode
    // otherwise than the whole file, the whole text replaces it.
    const qsizetype lf = bytes.lastIndexOf('\n');
    if (lf < 0)
        return {};
    qsizetype cut = lf + 1;
    if (cut < bytes.size() && bytes.at(cut) == '\0')
        ++cut; // the second byte of a UTF-16LE line feed
    bytes.truncate(cut);
    return DocumentFile::decode(bytes).text;
}

} // namespace

QFuture<DocumentLoader::Part> DocumentLoader::read(
    const QString& path, const std::optional<DocumentFile::FileOrigin>& following)
{
    return QtConcurrent::run([path, following](QPromise<Part>& promise) {
        // Read again through a link its save would not follow, nothing of the file is shown: the read says why.
        const bool mayShow = !following || DocumentFile::refusedLink(path, *following).isEmpty();
        if (QString first = mayShow ? firstScreen(path) : QString(); !first.isEmpty()) {
            Part start;
            start.decoded.text = std::move(first);
            promise.addResult(std::move(start));
        }
        bool ranged = false;
        try {
            const DocumentFile::Progress progress = [&](qint64 done, qint64 total) {
                if (!ranged) {
                    promise.setProgressRange(0, int(total));
                    ranged = true;
                }
                promise.setProgressValue(int(done));
                return !promise.isCanceled();
            };
            DocumentFile::Decoded whole
                = following ? DocumentFile::readAgain(path, *following, progress) : DocumentFile::read(path, progress);
            // The bytes read stay here: the window takes only the text, and the future keeps its results
            // until the load ends, so handing them on would keep the file's size alive a second time.
            // The snapshot is hashed here, on the worker, from the bytes just read (or the read's own hash).
            FileSnapshot snapshot = FileSnapshot::fromRead(whole);
            whole.bytes = QByteArray();
            promise.addResult(Part {std::move(whole), true, std::move(snapshot)});
        } catch (const DocumentFile::Cancelled&) {
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

DocumentLoader::DocumentLoader(
    const QString& path, Document* document, const std::optional<DocumentFile::FileOrigin>& following, QObject* parent)
    : QObject(parent)
    , m_document(document)
{
    connect(&m_watcher, &QFutureWatcherBase::resultReadyAt, this, &DocumentLoader::partReady);
    connect(&m_watcher, &QFutureWatcherBase::progressValueChanged, this, [this](int value) {
        const int maximum = std::max(m_watcher.progressMaximum(), 1);
        emit progressChanged(int(qint64(ReadShare) * value / maximum));
    });
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &DocumentLoader::workerFinished);
    m_document->beginLoading();
    m_watcher.setFuture(read(path, following));
}

DocumentLoader::~DocumentLoader()
{
    cancel();
}

void DocumentLoader::cancel()
{
    // The worker shares nothing with this object: it hears the cancel at its next step and ends on its own.
    m_cancelled = true;
    m_watcher.disconnect(this);
    m_watcher.cancel();
}

void DocumentLoader::partReady(int index)
{
    Part part = m_watcher.resultAt(index);
    if (!part.whole) {
        m_firstScreen = std::move(part.decoded.text);
        m_document->appendLoaded(m_firstScreen);
        return;
    }
    m_document->setEncoding(part.decoded.encoding, part.decoded.reason);
    m_document->setOrigin(part.decoded.origin);
    m_snapshot = part.snapshot;
    // The whole text goes in as it is, without a copy: after the first screen when it starts with that,
    // else in its place.
    QString text = std::move(part.decoded.text);
    qsizetype from = m_firstScreen.size();
    if (!QStringView(text).startsWith(m_firstScreen)) {
        m_document->setText(QString());
        from = 0;
    }
    m_firstScreen = QString();
    m_document->appendLoaded(std::move(text), from);
    m_document->endLoading();
    emit progressChanged(100);
    // Whoever follows the progress may have cancelled the load.
    if (!m_cancelled)
        emit finished();
}

void DocumentLoader::workerFinished()
{
    // A worker that failed counts as cancelled too, so only our own cancel is asked about.
    if (m_cancelled)
        return;
    QString message;
    try {
        m_watcher.waitForFinished();
        return;
    } catch (const CommandError& e) {
        message = e.message();
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    }
    cancel();
    // Nothing of the file stays behind, and the document is as before the load.
    m_document->setText(QString());
    m_document->endLoading();
    emit failed(message);
}
