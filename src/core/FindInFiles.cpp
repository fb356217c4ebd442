#include "FindInFiles.h"

#include "CommandError.h"
#include "DocumentFile.h"
#include "TextBuffer.h"

#include <QDir>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FindInFiles {

namespace {

// A file to search, or something in its place that cannot be, with the reason.
struct Entry
{
    QString path;
    QString reason;
};

// What is at a path that is no regular file, and so is not searched.
QString notAFile(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe (FIFO), not a file");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device, not a file");
    return QStringLiteral("not a file");
}

class Walk
{
public:
    Walk(QPromise<Result>& promise, const Query& query)
        : m_promise(promise)
        , m_recursive(query.recursive)
    {
        for (const QString& pattern : query.patterns)
            m_patterns.append(QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive));
    }

    // The folder's own listing, by its names' bytes: Qt's leaves out the names that are no UTF-8.
    void folder(const QByteArray& native)
    {
        DIR* dir = ::opendir(native.constData());
        if (!dir)
            return;
        std::vector<QByteArray> folders;
        while (const dirent* entry = ::readdir(dir)) {
            if (m_promise.isCanceled())
                break;
            // Hidden files and folders (".git") are left out, "." and ".." with them.
            if (entry->d_name[0] == '.')
                continue;
            const QByteArray path = (native.endsWith('/') ? native : native + '/') + entry->d_name;
            struct stat st;
            if (::lstat(path.constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (m_recursive)
                    folders.push_back(path);
            } else if (matches(entry->d_name)) {
                file(path, st);
            }
        }
        ::closedir(dir);
        for (const QByteArray& path : folders)
            folder(path);
    }

    std::vector<Entry> entries;

private:
    bool matches(const char* name) const
    {
        // A stray byte as U+FFFD: a regular expression matches valid UTF-16 only.
        const QString decoded = DocumentFile::displayFileName(DocumentFile::decodeFileName(name));
        return std::any_of(m_patterns.cbegin(), m_patterns.cend(),
            [&](const QRegularExpression& pattern) { return pattern.match(decoded).hasMatch(); });
    }

    void file(const QByteArray& path, const struct stat& st)
    {
        Entry entry {DocumentFile::decodeFileName(path), {}};
        if (S_ISLNK(st.st_mode)) {
            struct stat target;
            // Links to folders are not followed (nor listed): a link could lead the search round in a loop.
            if (::stat(path.constData(), &target) != 0)
                entry.reason
                    = QStringLiteral("a symbolic link that cannot be followed: %1").arg(qt_error_string(errno));
            else if (S_ISDIR(target.st_mode))
                return;
            else if (!S_ISREG(target.st_mode))
                entry.reason = notAFile(target.st_mode);
        } else if (!S_ISREG(st.st_mode)) {
            entry.reason = notAFile(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }

    QPromise<Result>& m_promise;
    const bool m_recursive;
    QList<QRegularExpression> m_patterns;
};

std::vector<Entry> listFiles(QPromise<Result>& promise, const Query& query)
{
    Walk walk(promise, query);
    walk.folder(DocumentFile::encodeFileName(QDir::cleanPath(query.folder)));
    std::sort(walk.entries.begin(), walk.entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return std::move(walk.entries);
}

// Whether a file's start holds a NUL byte, which no web page or text file does unless it is UTF-16 or UTF-32.
bool startHoldsNul(const QString& path, QByteArray& start)
{
    const QByteArray native = DocumentFile::encodeFileName(path);
    // Non-blocking and checked to be a regular file: whatever else is there is for DocumentFile::read to refuse.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    ssize_t got = -1;
    start.resize(BinaryProbeBytes);
    // A file too large to open is reported as such, not as binary.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= DocumentFile::MaxDocumentBytes)
        got = ::read(fd, start.data(), size_t(start.size()));
    ::close(fd);
    start.truncate(std::max<ssize_t>(got, 0));
    return start.contains('\0');
}

bool isUtf16OrUtf32(const DocumentFile::Encoding& encoding)
{
    switch (encoding.kind()) {
    case DocumentFile::Encoding::Utf16LE:
    case DocumentFile::Encoding::Utf16BE:
    case DocumentFile::Encoding::Utf16LEWithoutMark:
    case DocumentFile::Encoding::Utf16BEWithoutMark:
    case DocumentFile::Encoding::Utf32LE:
    case DocumentFile::Encoding::Utf32BE:
    case DocumentFile::Encoding::Utf32LEWithoutMark:
    case DocumentFile::Encoding::Utf32BEWithoutMark:
        return true;
    default:
        return false;
    }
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
    // A NUL at the start marks a binary file, unless the file is UTF-16 or UTF-32 as File/Open finds it:
    // only a start those may have is read whole to see.
    QByteArray start;
    const bool nul = startHoldsNul(path, start);
    if (nul && !DocumentFile::mayBeUtf16OrUtf32(start)) {
        promise.addResult(problem(Result::Kind::Binary, path));
        return true;
    }
    DocumentFile::Decoded decoded;
    try {
        decoded = DocumentFile::read(path, [&](qint64, qint64) { return !promise.isCanceled(); });
    } catch (const CommandError& error) {
        promise.addResult(problem(Result::Kind::Unreadable, path, error.message()));
        return true;
    } catch (const DocumentFile::Cancelled&) {
        return false;
    }
    if (nul && !isUtf16OrUtf32(decoded.encoding)) {
        promise.addResult(problem(Result::Kind::Binary, path));
        return true;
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
    } catch (const TextSearch::TooComplex& gaveUp) {
        Result result = problem(Result::Kind::TooComplex, path, gaveUp.message());
        result.line = gaveUp.line;
        promise.addResult(std::move(result));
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
    if (query.text.isEmpty() || !finder.isValid() || query.patterns.isEmpty())
        return;
    const std::vector<Entry> files = listFiles(promise, query);
    promise.setProgressRange(0, int(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        promise.suspendIfRequested();
        if (promise.isCanceled())
            return;
        const Entry& file = files[i];
        promise.setProgressValueAndText(int(i), file.path);
        if (!file.reason.isEmpty())
            promise.addResult(problem(Result::Kind::Unreadable, file.path, file.reason));
        else if (!searchFile(promise, finder, file.path))
            return;
    }
    promise.setProgressValue(int(files.size()));
}

QFuture<Result> start(const Query& query, QThreadPool* pool)
{
    return QtConcurrent::run(pool ? pool : TextSearch::threadPool(), &search, query);
}

} // namespace FindInFiles
