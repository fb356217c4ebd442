#pragma once

#include <QString>

// What a file is to a web page, told by its name: a page, or a style sheet or a script that pages take in.
namespace PageResource {

enum class Kind
{
    Page,
    StyleSheet,
    Script
};

// By the name's suffix, in any case (.css; .js, .mjs); anything else, and a document without a file, is a page.
Kind kindOf(const QString& path);

} // namespace PageResource
