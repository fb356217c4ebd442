#pragma once

#include <QString>
#include <QUrl>

// A copy of a page for a browser to show from somewhere other than its own folder: its relative links,
// images and style sheets still resolve against the folder the page belongs to.
namespace PageCopy {

// The text with a <base href> to folder (a URL ending in '/'): the page's own <base href> made absolute
// against folder, or else a new one inserted before anything but an XML declaration, leading comments and
// the doctype, so that the base comes before every URL and the page's mode does not change.
QString withBase(const QString& text, const QUrl& folder);

// The folder a file's relative URLs resolve against, as a URL ending in '/'.
QUrl folderOf(const QString& filePath);

// Writes text to path as UTF-8 with a byte-order mark, which a browser takes over any charset the page
// declares. Throws CommandError naming the file and the reason when it cannot.
void write(const QString& path, const QString& text);

} // namespace PageCopy
