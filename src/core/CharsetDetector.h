#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace DocumentFile {

// What uchardet, the detector of Mozilla's lineage, takes the bytes of a text that declares nothing to be
// in, as a label of the Encoding Standard ("WINDOWS-1251", "KOI8-R", "SHIFT_JIS", "x-mac-cyrillic");
// empty when it cannot tell. Only the first DetectorBytes are looked at.
QByteArray detectCharset(QByteArrayView bytes);

// Enough for the detector to be as sure as it gets on a page, and quick on a file of a hundred megabytes.
inline constexpr qsizetype DetectorBytes = 1024 * 1024;

} // namespace DocumentFile
