// The recovery journal of a 100 MiB text (52,428,800 UTF-16 units): how long write() keeps its caller (the
// hand-over) and how long the worker takes to have the journal durable on disk. Median of five; prints a
// Markdown table. The journal goes to a temporary state folder.
#include "RecoveryJournal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const QString line = QStringLiteral("<p>Some text of a page, with an \u00e9 and a \u2014 in it.</p>\r\n");
    QString text;
    text.reserve(qsizetype(50) << 20);
    while (text.size() < (qsizetype(50) << 20))
        text += line;
    text.truncate(qsizetype(50) << 20);

    RecoveryJournal journal;
    QSignalSpy written(&journal, &RecoveryJournal::written);
    std::vector<double> handOver;
    std::vector<double> worker;
    for (int run = 0; run < 5; ++run) {
        text[run] = QChar(u'a' + run); // a new text each time, as typing makes it
        QElapsedTimer timer;
        timer.start();
        journal.write(QStringLiteral("/tmp/page.html"), QStringLiteral("UTF-8"), text);
        handOver.push_back(timer.nsecsElapsed() / 1e6);
        if (!QTest::qWaitFor([&] { return written.count() == run + 1; }, 60000))
            return 1;
        worker.push_back(timer.nsecsElapsed() / 1e6);
    }
    journal.remove();
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("| recovery journal of a 100 MiB text | ms |\n|---|---:|\n");
    std::printf("| write() hand-over on the caller's thread | %.3f |\n", median(handOver));
    std::printf("| until durable on disk (worker) | %.0f |\n", median(worker));
    return 0;
}
