#include "Application.h"
#include "BenchOpen.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <cstdio>

// The program as File/Open leaves it with one file: the peer script starts this, since the editor itself
// takes no arguments. With --report it prints the time to the first painted screen and the peak resident
// size, then quits.
int main(int argc, char* argv[])
{
    QElapsedTimer clock;
    clock.start();
    QuilleryApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillery"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillery.svg")));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: quillery_open FILE [--report]\n");
        return 2;
    }
    const bool report = args.contains(QStringLiteral("--report"));

    TFrameForm frame;
    frame.show();
    if (!report) {
        frame.openDocument(args.at(1));
        return app.exec();
    }
    if (!BenchSupport::openAndPaint(frame, args.at(1)))
        return 1;
    std::printf("open_ms=%.1f peak_kb=%lld\n", BenchSupport::msSince(clock), BenchSupport::peakResidentKb());
    return 0;
}
