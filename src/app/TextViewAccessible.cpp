/*
 * Bridges a TextView to Qt's accessibility framework, so assistive technology can read, select and
 * edit its text. A factory registered once builds the object for a view, and Qt then reaches the
 * text and editing interfaces through interface_cast. No text or caret is kept here: answers are
 * worked out from the view, its buffer and its layout at the time of the call. Queries by
 * character, word, line or paragraph meet in one boundary finder, and the editing calls meet in
 * one replace that goes through the view's selection.
 */
#include "TextViewAccessible.h"

#include "TextBuffer.h"
#include "TextView.h"

#include <QFontMetricsF>
#include <QScrollBar>

namespace {

// Qt tries the object's class name and then those of its base classes, so a subclass of TextView
// is matched here too. Null leaves the object to other factories.
QAccessibleInterface* textViewFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TextView") && object && object->isWidgetType())
        return new TextViewAccessible(static_cast<TextView*>(object));
    return nullptr;
}

} // namespace

TextViewAccessible::TextViewAccessible(TextView* view)
    : QAccessibleWidget(view, QAccessible::EditableText)
{
}

void TextViewAccessible::install()
{
    // A static local is initialised once, so calling install again doesn't register the factory a
    // second time.
    static const bool installed = [] {
        QAccessible::installFactory(textViewFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TextView* TextViewAccessible::view() const
{
    return static_cast<TextView*>(widget());
}

// The casts matter: with several base classes, each interface lies at its own address inside the
// object, and a plain this returned as void* would point at the wrong one.
void* TextViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString TextViewAccessible::text(QAccessible::Text type) const
{
    if (type == QAccessible::Value)
        return view()->text();
    return QAccessibleWidget::text(type);
}

QAccessible::State TextViewAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = !view()->isReadOnly();
    s.readOnly = view()->isReadOnly();
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

// An empty selection, or an index other than 0, reports the range 0, 0.
void TextViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || !view()->hasSelection())
        return;
    *startOffset = int(view()->selectionStart());
    *endOffset = int(view()->selectionEnd());
}

int TextViewAccessible::selectionCount() const
{
    return view()->hasSelection() ? 1 : 0;
}

// The view has a single selection, so adding one replaces what was selected.
void TextViewAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TextViewAccessible::removeSelection(int selectionIndex)
{
    // Collapses the selection onto the caret; the text stays.
    if (selectionIndex == 0)
        view()->setCaret(view()->caret());
}

void TextViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // Start becomes the anchor and end the caret. Marked as the person's, so hasUserSelection
    // accepts it.
    if (selectionIndex == 0)
        view()->setSelection(startOffset, endOffset, TextView::By::User);
}

int TextViewAccessible::cursorPosition() const
{
    return int(view()->caret());
}

void TextViewAccessible::setCursorPosition(int position)
{
    view()->setCaret(position);
}

QString TextViewAccessible::text(int startOffset, int endOffset) const
{
    const TextBuffer* buffer = view()->buffer();
    // Out-of-range offsets are cut to the buffer, and a reversed range comes out empty: with 10
    // units, 4 to 99 reads 4 to 10, and 8 to 3 reads nothing.
    const qsizetype from = std::clamp<qsizetype>(startOffset, 0, buffer->length());
    const qsizetype to = std::clamp<qsizetype>(endOffset, from, buffer->length());
    return buffer->text(from, to - from);
}

std::pair<qsizetype, qsizetype> TextViewAccessible::unitAt(qsizetype offset, QAccessible::TextBoundaryType type) const
{
    const TextView* v = view();
    const TextBuffer* buffer = v->buffer();
    const qsizetype length = buffer->length();
    offset = std::clamp<qsizetype>(offset, 0, length);
    const qsizetype line = buffer->lineAt(offset);
    const qsizetype lineStart = buffer->lineStart(line);
    // A line's unit takes its line break with it.
    const qsizetype nextLine = line + 1 < buffer->lineCount() ? buffer->lineStart(line + 1) : length;
    switch (type) {
    case QAccessible::CharBoundary: {
        if (offset >= length)
            return {length, length};
        // Steps over a whole CR LF or surrogate pair, and takes at least one unit so that the
        // range is never empty before the end of the text.
        const qsizetype end = v->nextChar(offset);
        return {offset, std::max(end, offset + 1)};
    }
    case QAccessible::WordBoundary:
        return v->wordAt(offset);
    case QAccessible::LineBoundary: {
        // A visual line: a row of a wrapped line.
        const int row = v->m_layout.rowOf(line, offset - lineStart);
        // Layout offsets count from the line's start, so lineStart is added back. For a line at
        // 100 with rows starting at 0 and 40 and the next line at 172, offset 120 gives 100 to
        // 140, and offset 150 gives 140 to 172.
        const TextLayoutCache::Row r = v->m_layout.row(line, row);
        const bool last = row + 1 >= v->m_layout.rowCount(line);
        const qsizetype end = last ? nextLine : lineStart + v->m_layout.row(line, row + 1).start;
        return {lineStart + r.start, end};
    }
    // Sentences aren't looked for: a whole line of the text, wrapped or not, stands for one.
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
        return {lineStart, nextLine};
    case QAccessible::NoBoundary:
        return {0, length};
    }
    return {offset, offset};
}

QString TextViewAccessible::textAtOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset, int* endOffset) const
{
    const auto [from, to] = unitAt(offset, boundaryType);
    *startOffset = int(from);
    *endOffset = int(to);
    return text(int(from), int(to));
}

QString TextViewAccessible::textBeforeOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset, int* endOffset) const
{
    const auto [from, to] = unitAt(offset, boundaryType);
    Q_UNUSED(to);
    if (from <= 0) {
        *startOffset = *endOffset = 0;
        return {};
    }
    // The unit before ends where this one starts, so the offset just below the start lies in it.
    // In "ab", CR LF, "cd", the paragraph at 5 starts at 4, and asking at 3 gives 0 to 4.
    return textAtOffset(int(from - 1), boundaryType, startOffset, endOffset);
}

QString TextViewAccessible::textAfterOffset(
    int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset, int* endOffset) const
{
    const auto [from, to] = unitAt(offset, boundaryType);
    Q_UNUSED(from);
    // The end is exclusive, so it is also where the next unit starts; once it reaches the text's
    // length, nothing follows.
    if (to >= characterCount()) {
        *startOffset = *endOffset = characterCount();
        return {};
    }
    return textAtOffset(int(to), boundaryType, startOffset, endOffset);
}

int TextViewAccessible::characterCount() const
{
    return int(view()->buffer()->length());
}

QRect TextViewAccessible::characterRect(int offset) const
{
    const TextView* v = view();
    const TextBuffer* buffer = v->buffer();
    // The offset at the very end is allowed and gets a box a space wide.
    if (offset < 0 || offset > buffer->length())
        return {};
    const QRect caret = v->cursorRect(offset);
    // The character's width: to the caret after it on the same row, or a space's width at a line's end.
    int width = qRound(QFontMetricsF(v->font()).horizontalAdvance(u' '));
    const qsizetype line = buffer->lineAt(offset);
    const qsizetype end = buffer->lineStart(line) + buffer->lineLength(line);
    if (offset < end) {
        const QRect after = v->cursorRect(v->nextChar(offset));
        // If the next caret is on another row, or not to the right of this one, the difference is
        // no width and the space's is kept. Carets at 30 and 38 on one row give 8.
        if (after.top() == caret.top() && after.left() > caret.left())
            width = after.left() - caret.left();
    }
    return QRect(v->viewport()->mapToGlobal(caret.topLeft()), QSize(width, caret.height()));
}

int TextViewAccessible::offsetAtPoint(const QPoint& point) const
{
    const TextView* v = view();
    const QPoint local = v->viewport()->mapFromGlobal(point);
    // offsetAt gives the nearest offset even for a point away from the text, so points outside the
    // viewport are turned down first.
    if (!v->viewport()->rect().contains(local))
        return -1;
    return int(v->offsetAt(local));
}

void TextViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The start goes last, so that it is the end left in view when the range is too big to show
    // whole.
    view()->ensureVisible(endIndex);
    view()->ensureVisible(startIndex);
}

QString TextViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One font and colour for the whole text.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void TextViewAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, {});
}

void TextViewAccessible::insertText(int offset, const QString& text)
{
    // An empty range makes the replacement a pure insertion.
    replaceText(offset, offset, text);
}

void TextViewAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    TextView* v = view();
    // Checked here because the view's own API still edits while read-only.
    if (v->isReadOnly())
        return;
    // replaceSelection acts on the current selection, so the range has to be selected first. The
    // change is one undo step and leaves the caret after the new text.
    v->setSelection(startOffset, endOffset);
    v->replaceSelection(text);
}
