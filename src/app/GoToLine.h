#pragma once

class Document;
class QWidget;

// Go to Line: asks for a line number, 1 to the document's line count, and puts the caret at the start of
// that line, scrolled into view. A number out of range cannot be typed or accepted.
namespace GoToLine {

// True when the caret moved; false when the user cancelled.
bool ask(QWidget* parent, Document& document);

} // namespace GoToLine
