#pragma once

#include "Encoding.h"

#include <QStringEncoder>
#include <QtGlobal>

namespace DocumentFile {
// Lets QCOMPARE print the encodings it compares.
inline char* toString(const Encoding& encoding)
{
    return qstrdup(encoding.name().toUtf8().constData());
}
} // namespace DocumentFile

// A text in a charset Qt's converters know, for fixtures.
inline QByteArray encoded(const char* charset, const QString& text)
{
    QStringEncoder encoder(charset);
    Q_ASSERT(encoder.isValid());
    return encoder.encode(text);
}
