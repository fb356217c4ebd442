#include "IcuConverter.h"

#include <cstring>
#include <limits>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

namespace IcuConverter {

namespace {

struct Close
{
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, Close>;

Converter open(const char* name)
{
    // ICU takes an empty name for its default converter.
    if (!name || !*name)
        return nullptr;
    UErrorCode error = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &error));
    if (U_FAILURE(error))
        return nullptr;
    return converter;
}

// ICU counts in int32_t; a document is far smaller (256 MiB at most), but a text of references may not be.
bool fits(qsizetype size)
{
    return size < std::numeric_limits<int32_t>::max() / 4;
}

// Strict: the conversion stops at the first byte sequence (or character) it has no mapping for.
void stopOnErrors(UConverter* converter)
{
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
}

std::optional<QString> toUnicode(UConverter* converter, QByteArrayView bytes)
{
    if (!fits(bytes.size()))
        return std::nullopt;
    // No charset here gives more UTF-16 units than bytes; the size is asked for again if one does.
    QString text(bytes.size() + 1, Qt::Uninitialized);
    for (;;) {
        UErrorCode error = U_ZERO_ERROR;
        const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()),
            bytes.data(), int32_t(bytes.size()), &error);
        if (error == U_BUFFER_OVERFLOW_ERROR) {
            text.resize(length + 1);
            ucnv_resetToUnicode(converter);
            continue;
        }
        if (U_FAILURE(error))
            return std::nullopt;
        text.truncate(length);
        return text;
    }
}

} // namespace

bool exists(const char* name)
{
    return open(name) != nullptr;
}

std::optional<QString> decode(const char* name, QByteArrayView bytes)
{
    const Converter converter = open(name);
    if (!converter)
        return std::nullopt;
    stopOnErrors(converter.get());
    return toUnicode(converter.get(), bytes);
}

QString decodeLeniently(const char* name, QByteArrayView bytes)
{
    const Converter converter = open(name);
    if (!converter)
        return {};
    return toUnicode(converter.get(), bytes).value_or(QString());
}

std::optional<QByteArray> encode(const char* name, QStringView text)
{
    const Converter converter = open(name);
    if (!converter || !fits(text.size()))
        return std::nullopt;
    stopOnErrors(converter.get());
    // In steps through a buffer of its own: the longest character of a charset (with the escapes of a
    // stateful one, ISO-2022-JP) would make room for the worst case many times the text's size.
    QByteArray bytes;
    bytes.reserve(text.size() + text.size() / 2);
    char buffer[64 * 1024];
    const auto* source = reinterpret_cast<const UChar*>(text.data());
    const UChar* const sourceEnd = source + text.size();
    for (;;) {
        char* target = buffer;
        UErrorCode error = U_ZERO_ERROR;
        ucnv_fromUnicode(converter.get(), &target, buffer + sizeof buffer, &source, sourceEnd, nullptr, true, &error);
        bytes.append(buffer, target - buffer);
        if (error == U_BUFFER_OVERFLOW_ERROR)
            continue;
        if (U_FAILURE(error))
            return std::nullopt;
        // ICU's HZ opens with a switch to ASCII, which HZ text starts in anyway: without it, a file comes
        // back as it was.
        if (std::strcmp(ucnv_getName(converter.get(), &error), "HZ") == 0 && bytes.startsWith("~}"))
            bytes.remove(0, 2);
        return bytes;
    }
}

} // namespace IcuConverter
