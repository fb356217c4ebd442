#pragma once

class Document;
class QWidget;

// Go to Line: asks for a line number, 1 to the document's line count, and puts the caret at the start of
// that line, scrolled into view. Only digits can be typed; a number out of range is refused in the dialog,
// which says what the range is and stays open for another.
namespace GoToLine {

// True when the caret moved; false when the user cancelled.
bool ask(QWidget* parent, Document& document);

} // namespace GoToLine
