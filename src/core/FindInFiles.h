#pragma once

#include "TextSearch.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>

class QThreadPool;

// Find in Files: a worker that looks for text in the files of a folder, reading each one as a document
// window would (DocumentFile::read: its encoding detection and CR LF lines), so that what it matches is the
// text a user sees. It never builds a window; it hands back results as it finds them.
//
// The folder is searched with its subfolders when `recursive` is set (the default, because a site keeps its
// pages in folders of their own); links to folders are not followed, so a link cannot lead the search
// round in a loop, and hidden files and folders (".git" and the like) are left out. A file is searched when
// its name matches one of the patterns, which are wildcards ("*.htm") compared without regard to case, as
// pages made elsewhere often have upper-case names. Files are searched in the order of their paths. Folders
// are listed by their names' bytes, so that a name that is no UTF-8 is found too (DocumentFile::decodeFileName);
// what matches but is no file (a named pipe, a socket, a device, a link that leads nowhere or round in a
// loop) is reported as unreadable, with what it is, and never opened.
namespace FindInFiles {

// What the pattern field starts with.
QString defaultPatterns();
// The patterns of a field such as "*.htm *.html; *.txt": separated by blanks, commas or semicolons.
QStringList splitPatterns(const QString& field);

// A file is taken for binary, and skipped, when one of its first BinaryProbeBytes bytes is NUL, unless
// File/Open reads it as UTF-16 or UTF-32 (text full of NUL bytes; only a file whose start may be one is read
// whole to see). No web page or text file holds a NUL otherwise, while images, archives and office files
// nearly always do within their first few KiB. A file larger than a document may be is reported as
// unreadable instead, as File/Open would refuse it.
inline constexpr qint64 BinaryProbeBytes = 8 * 1024;

struct Query
{
    QString folder;
    QStringList patterns = splitPatterns(defaultPatterns());
    bool recursive = true;
    QString text;
    // Match case, whole words and regular expression count; the direction, wrap and scope do not.
    TextSearch::Options options;
};

struct Result
{
    enum class Kind
    {
        Match,
        Unreadable, // reason says why: File/Open's words, or what is there instead of a file
        Binary, // skipped
        TooComplex, // the engine gave up on a line (TextSearch::TooComplex): its matches up to there are in,
                    // the rest of the file is not searched; reason is the message, line the line
    };
    Kind kind = Kind::Match;
    QString path;
    // For a match: its line and column (from 0, in UTF-16 units), its length, its offset in the decoded text
    // (CR LF counting two), and the line's text without its break.
    qsizetype line = 0;
    qsizetype column = 0;
    qsizetype length = 0;
    qsizetype offset = 0;
    QString lineText;
    QString reason;
};

// The search itself, for QtConcurrent::run: reports the files to search as the progress range, each file
// done as the progress value (with its path as the text), and every result as it is found. Stops soon after
// a cancel (after the line it is matching); waits while suspended. A query whose pattern does not compile
// finds nothing (the caller checks TextSearch::isValid first and says what is wrong).
void search(QPromise<Result>& promise, const Query& query);

// Starts search() on the pool (TextSearch::threadPool() when null); watch the future with a QFutureWatcher.
QFuture<Result> start(const Query& query, QThreadPool* pool = nullptr);

} // namespace FindInFiles
