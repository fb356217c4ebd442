#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

// ICU's converters called directly, by ICU's own names ("windows-874-2000", "windows-949-2000"), which
// Qt's converters cannot all be asked for. Strict both ways: a byte sequence that is no character of the
// charset, or a character it cannot hold, is found, never replaced.
namespace IcuConverter {

// Whether this ICU has the converter (its data may leave some out).
bool exists(const char* name);

// The bytes as text; nothing when a byte sequence is not one of the charset's (or is cut short at the end).
std::optional<QString> decode(const char* name, QByteArrayView bytes);

// The bytes as text, each byte sequence that is none of the charset's replaced (with U+FFFD or U+001A):
// for telling where a file stops being in the charset.
QString decodeLeniently(const char* name, QByteArrayView bytes);

// The text in the charset, by its round-trip mappings only; nothing when a character has none.
std::optional<QByteArray> encode(const char* name, QStringView text);

} // namespace IcuConverter
