#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>

// The floor of the peer comparison: read the file whole, decode as UTF-8, show it in a bare QPlainTextEdit.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QPlainTextEdit editor;
    if (argc > 1) {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        editor.setPlainText(QString::fromUtf8(file.readAll()));
    }
    editor.resize(800, 600);
    editor.show();
    return app.exec();
}
