#include "CommandLine.h"

#include "Mdiframe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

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
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    setUp(parser);
    // Qt's own options (-platform, -style...) are still in the list and count as unknown here; the full parse,
    // made once the application object has taken them out, reports what is really wrong.
    parser.parse(arguments);
    const bool version = parser.isSet(QStringLiteral("version"));
    if (!version && !parser.isSet(QStringLiteral("help")))
        return;
    // The help text names the program as it was started.
    QCoreApplication app(argc, argv);
    if (version)
        parser.showVersion();
    parser.showHelp();
}

QStringList files(const QCommandLineParser& parser)
{
    QStringList paths;
    for (const QString& argument : parser.positionalArguments()) {
        // Launchers may hand over file: URLs even for %F.
        const QUrl url(argument);
        const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
        // The open dialog hands over absolute paths; a relative one would move with the working folder.
        paths.append(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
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
        paths.append(url.toLocalFile());
    }
    return paths;
}

void openFiles(TFrameForm& frame, const QStringList& paths)
{
    for (const QString& path : paths)
        frame.openDocument(path);
}

} // namespace CommandLine
