#include "Application.h"
#include "Mdiframe.h"

#include <QIcon>

int main(int argc, char* argv[])
{
    QuilleryApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillery"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillery"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLERY_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Quillery"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillery"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/quillery.svg")));

    TFrameForm frame;
    frame.show();
    return app.exec();
}
