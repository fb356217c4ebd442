#include "BenchFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

// Writes the generated pages into the folder given (made when missing) and prints their paths.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_makefiles FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder))
        return 1;
    for (const BenchFiles::Page& page : BenchFiles::all()) {
        const QString path = BenchFiles::ensure(folder, page);
        if (path.isEmpty())
            return 1;
        std::printf("%s\n", qPrintable(path));
    }
    return 0;
}
