#include "LivePreview.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

LivePreviewWindow* LivePreviewWindow::create(QWidget* parent, QString* error)
{
    // Found from the program's own folder, as installed and in the build tree, which mirrors the installed
    // folders. Once loaded it stays: Qt WebEngine is never unloaded from a process.
    static const QString path = QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(QUILLERY_PREVIEW_PLUGIN)));
    static QPluginLoader loader(path);
    QObject* instance = loader.instance();
    auto* plugin = qobject_cast<LivePreviewPlugin*>(instance);
    if (!plugin) {
        *error = instance ? tr("%1 is not the live preview's plugin.").arg(path)
                          : tr("%1 (%2)").arg(loader.errorString(), path);
        return nullptr;
    }
    return plugin->createWindow(parent);
}
