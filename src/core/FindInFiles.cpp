/*
 * Searches the files of a folder for a text on a worker thread and hands results back through a
 * QPromise. start() queues search(), which builds one TextSearch, lists and sorts the paths, then
 * takes the files one after another. A file is first probed for NUL bytes, then decoded and
 * matched; one that cannot be searched gives a single result saying so in place of matches.
 * Listing, reading and matching all poll for a cancel, which ends the run early.
 */
#include "FindInFiles.h"

#include "CommandError.h"
#include "DocumentFile.h"
#include "TextBuffer.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FindInFiles {

namespace {

QStringList listFiles(QPromise<Result>& promise, const Query& query)
{
    // System: FIFOs, sockets, devices and broken links whose names match are listed too, so that they are
    // reported as unreadable rather than passed over in silence.
    QDirIterator it(query.folder, query.patterns, QDir::Files | QDir::System | QDir::NoDotAndDotDot,
        query.recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    QStringList files;
    while (it.hasNext() && !promise.isCanceled())
        files << it.next();
    // QDirIterator promises no order. The comparison is by code unit, so "B.htm" comes before
    // "a.htm".
    std::sort(files.begin(), files.end());
    return files;
}

// False also covers a file that cannot be opened, is not regular, is too large or is empty;
// searchFile() then goes on to DocumentFile::read, and an error from there becomes the result.
bool isBinary(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking and checked to be a regular file: whatever else is there is for DocumentFile::read to refuse.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    char head[BinaryProbeBytes];
    ssize_t got = -1;
    // A file too large to open is reported as such, not as binary.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= DocumentFile::MaxDocumentBytes)
        got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got <= 0)
        return false;
    const QByteArrayView bytes(head, got);
    // The marks must be tested before the NUL: "A" in little-endian UTF-16 is FF FE 41 00, which
    // would pass for binary.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return false;
    return bytes.contains('\0');
}

Result problem(Result::Kind kind, const QString& path, const QString& reason = {})
{
    Result result;
    result.kind = kind;
    result.path = path;
    result.reason = reason;
    return result;
}

// Searches one file; false when the search was cancelled.
bool searchFile(QPromise<Result>& promise, const TextSearch& search, const QString& path)
{
    if (isBinary(path)) {
        promise.addResult(problem(Result::Kind::Binary, path));
        return true;
    }
    DocumentFile::Decoded decoded;
    try {
        decoded = DocumentFile::read(path, [&](qint64, qint64) { return !promise.isCanceled(); });
    } catch (const CommandError& error) {
        // True, because one unreadable file must not end the search; only a cancel returns false.
        promise.addResult(problem(Result::Kind::Unreadable, path, error.message()));
        return true;
    } catch (const DocumentFile::Cancelled&) {
        return false;
    }
    const TextBuffer buffer(std::move(decoded.text));
    qsizetype cachedLine = -1;
    QString cachedText;
    try {
        search.forEachMatch(
            buffer,
            [&](const TextSearch::Match& match) {
                Result result;
                result.path = path;
                result.offset = match.range.from;
                result.length = match.range.length;
                const TextBuffer::Position at = buffer.position(match.range.from);
                result.line = at.line;
                result.column = at.column;
                if (at.line != cachedLine) {
                    cachedLine = at.line;
                    cachedText = buffer.lineText(at.line);
                }
                result.lineText = cachedText;
                promise.addResult(std::move(result));
                return true;
            },
            [&](qsizetype, qsizetype) { return !promise.isCanceled(); });
    } catch (const TextSearch::Cancelled&) {
        return false;
    }
    return !promise.isCanceled();
}

} // namespace

QString defaultPatterns()
{
    return QStringLiteral("*.htm *.html *.txt");
}

QStringList splitPatterns(const QString& field)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    // Skipping empty parts lets separators pile up: "*.htm, ;*.txt" gives two patterns, a blank
    // field none.
    return field.split(separators, Qt::SkipEmptyParts);
}

void search(QPromise<Result>& promise, const Query& query)
{
    TextSearch::Options options = query.options;
    options.backwards = false;
    options.wrapAround = false;
    options.scope.reset();
    const TextSearch finder(query.text, options);
    // No patterns must stop here: QDirIterator takes an empty filter list as no filter and would
    // list all the files.
    if (query.text.isEmpty() || !finder.isValid() || query.patterns.isEmpty())
        return;
    const QStringList files = listFiles(promise, query);
    promise.setProgressRange(0, int(files.size()));
    for (qsizetype i = 0; i < files.size(); ++i) {
        // This blocks while suspended, so the cancel is tested after it: one may have come during
        // the wait.
        promise.suspendIfRequested();
        if (promise.isCanceled())
            return;
        promise.setProgressValueAndText(int(i), files[i]);
        if (!searchFile(promise, finder, files[i]))
            return;
    }
    promise.setProgressValue(int(files.size()));
}

QFuture<Result> start(const Query& query, QThreadPool* pool)
{
    // QtConcurrent::run copies the query and supplies the promise, so the caller's query need not
    // outlive this call.
    return QtConcurrent::run(pool ? pool : QThreadPool::globalInstance(), &search, query);
}

} // namespace FindInFiles
