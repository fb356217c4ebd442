/*
 * Sorts a path by its last suffix, lower-cased: "site.min.JS" is a script, "a.css.bak" a page.
 */
#include "PageResource.h"

#include <QFileInfo>

PageResource::Kind PageResource::kindOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("css"))
        return Kind::StyleSheet;
    if (suffix == QLatin1String("js") || suffix == QLatin1String("mjs"))
        return Kind::Script;
    return Kind::Page;
}
