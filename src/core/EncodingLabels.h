#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace DocumentFile {

// The encoding a label names as browsers read it, by the Encoding Standard's name for it: "latin1" and
// "us-ascii" are "windows-1252", "x-sjis" is "Shift_JIS", "tis-620" is "windows-874", "euc-kr" is
// "EUC-KR" (which browsers read as Windows-949). A label is matched without regard to ASCII case and to
// the white space around it; one the standard does not know gives an empty name.
QByteArray encodingForLabel(QByteArrayView label);

} // namespace DocumentFile
