#include "CommandLine.h"

#include "DocumentFile.h"
#include "Mdiframe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QMimeData>
#include <QUrl>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace CommandLine {

void setUp(QCommandLineParser& parser)
{
    parser.setApplicationDescription(
        QCoreApplication::translate("CommandLine", "Quillery, an editor for writing web pages by hand."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"),
        QCoreApplication::translate("CommandLine", "Files to open, each in its own document window."),
        QStringLiteral("[file...]"));
}

void answerOnTerminal(int& argc, char** argv)
{
    QCommandLineParser parser;
    setUp(parser);
    // Qt's own options (-platform, -style...) are still in the list and count as unknown here; the full parse,
    // made once the application object has taken them out, reports what is really wrong.
    parser.parse(arguments(argc, argv));
    const bool version = parser.isSet(QStringLiteral("version"));
    if (!version && !parser.isSet(QStringLiteral("help")))
        return;
    // The help text names the program as it was started.
    QCoreApplication app(argc, argv);
    if (version)
        parser.showVersion();
    parser.showHelp();
}

namespace {

// The file a local file: URL names, every byte of it: percent-encoded bytes that are no UTF-8 stay those
// bytes, where QUrl::toLocalFile would make them U+FFFD and name another file.
QString localPath(const QUrl& url)
{
    if (!url.host().isEmpty())
        return url.toLocalFile();
    return DocumentFile::decodeFileName(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

// The working folder as the system has it (QDir::currentPath would lose bytes that are no UTF-8).
QString workingFolder()
{
    QByteArray here(PATH_MAX, Qt::Uninitialized);
    if (!::getcwd(here.data(), size_t(here.size())))
        return QDir::currentPath();
    here.truncate(qsizetype(std::strlen(here.constData())));
    return DocumentFile::decodeFileName(here);
}

} // namespace

QStringList arguments(int argc, const char* const* argv)
{
    QStringList decoded;
    for (int i = 0; i < argc; ++i)
        decoded.append(DocumentFile::decodeFileName(argv[i]));
    return decoded;
}

QStringList files(const QCommandLineParser& parser)
{
    QStringList paths;
    for (const QString& argument : parser.positionalArguments()) {
        // Launchers may hand over file: URLs even for %F.
        const QUrl url(argument);
        const QString path = url.isLocalFile() ? localPath(url) : argument;
        // The open dialog hands over absolute paths; a relative one would move with the working folder.
        paths.append(QDir::cleanPath(QDir::isAbsolutePath(path) ? path : workingFolder() + u'/' + path));
    }
    return paths;
}

QStringList droppedFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        paths.append(localPath(url));
    }
    return paths;
}

void openFiles(TFrameForm& frame, const QStringList& paths)
{
    for (const QString& path : paths)
        frame.openDocument(path);
}

} // namespace CommandLine
