/*
 * Guesses the charset of a text by running uchardet over its first bytes and translating the names
 * that are no standard labels.
 */
#include "CharsetDetector.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <uchardet/uchardet.h>

namespace DocumentFile {

namespace {

// Lets unique_ptr free the detector on every return path.
struct Delete
{
    void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

// uchardet's names that are no labels of the Encoding Standard, for the encoding that the standard has.
struct Alias
{
    const char* detected;
    const char* label;
};

constexpr Alias Aliases[] = {
    {"MAC-CYRILLIC", "x-mac-cyrillic"},
    {"UHC", "windows-949"},
};

} // namespace

QByteArray detectCharset(QByteArrayView bytes)
{
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, Delete> detector(uchardet_new());
    if (!detector)
        return {};
    // The smaller of the two sizes keeps first() within a short text.
    const QByteArrayView looked = bytes.first(std::min(bytes.size(), DetectorBytes));
    if (uchardet_handle_data(detector.get(), looked.data(), size_t(looked.size())) != 0)
        return {};
    // The detector settles on its answer only once it is told that the data has ended.
    uchardet_data_end(detector.get());
    const char* const found = uchardet_get_charset(detector.get());
    if (!found)
        return {};
    const auto* alias = std::find_if(
        std::begin(Aliases), std::end(Aliases), [&](const Alias& a) { return std::strcmp(a.detected, found) == 0; });
    // QByteArray copies the name, which belongs to the detector and goes with it on return.
    return alias == std::end(Aliases) ? QByteArray(found) : QByteArray(alias->label);
}

} // namespace DocumentFile
