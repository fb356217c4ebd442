#pragma once

#include "PageFindings.h"

#include <QString>

// Checks a page's text with HTML Tidy: only its diagnostics are collected, nothing is written or repaired,
// and the text given is not touched. Lines end at LF, CR LF or a lone CR, as in the text buffer.
// Tidy's parser recurses once per level of nesting and can overflow the stack on a hostile page, so the
// program runs this in a process of its own (quillery-pagecheck, see PageCheckProcess), never in itself.
namespace PageCheck {

Result check(const QString& text);

} // namespace PageCheck
