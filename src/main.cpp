#include "Application.h"
#include "CommandLine.h"
#include "Mdiframe.h"

#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("quillery"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLERY_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillery"));
    CommandLine::answerOnTerminal(argc, argv);

    QuilleryApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("quillery"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillery.svg")));

    QCommandLineParser parser;
    CommandLine::setUp(parser);
    // From argv, which the application object has left holding the program's own arguments: its arguments()
    // would turn bytes of a file name that are no UTF-8 into U+FFFD.
    parser.process(CommandLine::arguments(argc, argv));

    TFrameForm frame;
    frame.show();
    // Once the main window is up, so a file that fails has its message over it.
    const QStringList files = CommandLine::files(parser);
    // Unsaved work left by a Quillery that did not end cleanly is offered first, then the files are opened.
    QTimer::singleShot(0, &frame, [&frame, files] {
        frame.offerRecovery();
        CommandLine::openFiles(frame, files);
    });
    return app.exec();
}
