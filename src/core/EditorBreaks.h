#pragma once

#include <QChar>

// The characters the text control takes as line breaks: U+2029 between its blocks, U+FDD0 and U+FDD1
// around frames. The control hands its text back with these in place of line breaks, and a file that
// holds one would not come back from the control as it went in.
namespace EditorBreaks {

inline constexpr char16_t BlockSeparator = QChar::ParagraphSeparator;
inline constexpr char16_t FrameStart = 0xFDD0;
inline constexpr char16_t FrameEnd = 0xFDD1;

constexpr bool isBreak(QChar c)
{
    return c == BlockSeparator || c == FrameStart || c == FrameEnd;
}

} // namespace EditorBreaks
