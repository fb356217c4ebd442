/*
 * Turns Qt input events into caret moves, selections and edits. A shortcut override first decides
 * whether a key goes to the window's shortcuts or arrives as a key press, and keyPressEvent then
 * tries motions, commands and plain text in that order. The mouse handlers share one state: a
 * press chooses the unit and origin of the selection or arms a drag, moves and the auto-scroll
 * extend it, and the release ends it. A drop reports to startDrag through m_dropCaret, so that
 * text moved within the view is not removed twice.
 */
#include "TextBuffer.h"
#include "TextView.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QStyleHints>

// The view's input: keys, input methods, the mouse, drags and drops. Each ends in a caret move or an edit
// of TextView.cpp.

// --- Keys ---

bool TextView::event(QEvent* event)
{
    // Qt sends this before it looks for a matching shortcut: accepting it makes the key arrive as
    // an ordinary key press, ignoring it leaves the key to the shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Cut, Copy, Paste, Delete, Undo and Redo belong to the window's menu items that carry them as
        // shortcuts, so they follow the items' state and act once; when an item is disabled (or there is none)
        // the key comes back here as a key press.
        const QKeySequence seq(key->keyCombination());
        for (const auto* shortcut : {"Ctrl+X", "Ctrl+C", "Ctrl+V", "Del", "Ctrl+Z", "Ctrl+Shift+Z", "Ctrl+Y"}) {
            // The whole combination is compared, so Shift+Del does not equal Del and goes on to
            // the tests below.
            if (seq == QKeySequence(QLatin1String(shortcut))) {
                event->ignore();
                return false;
            }
        }
        // Typing and the keys the text moves and edits by are the text's, whatever shortcuts the window has.
        const Qt::KeyboardModifiers mods = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier);
        const bool typed = !key->text().isEmpty() && key->text().front().isPrint();
        // Shift is not in mods, so a capital letter still counts as typing. The movement keys are
        // taken with any modifiers, Ctrl+Left included.
        if ((mods == Qt::NoModifier && typed) || key->matches(QKeySequence::SelectAll) || key->key() == Qt::Key_Home
            || key->key() == Qt::Key_End || key->key() == Qt::Key_Left || key->key() == Qt::Key_Right
            || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down || key->key() == Qt::Key_PageUp
            || key->key() == Qt::Key_PageDown || key->key() == Qt::Key_Backspace) {
            event->accept();
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab types a tab: it does not move the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event() would turn these keys into a focus change before keyPressEvent saw
        // them, so they are handed over here. With Ctrl or Alt they stay with the base class.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// Motions, Select All and Copy come first because they also work in a read-only view; what follows
// the m_readOnly test changes the text. A key that no branch takes is ignored, so Qt can offer it
// to the parent widget.
void TextView::keyPressEvent(QKeyEvent* event)
{
    // Pairs the plain and the selecting key of one motion, so that both share a single computation
    // of the target.
    struct Motion
    {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        int kind;
    };
    enum
    {
        NextChar,
        PreviousChar,
        NextWord,
        PreviousWord,
        LineStart,
        LineEnd,
        DocumentStart,
        DocumentEnd,
        NextLine,
        PreviousLine,
        NextPage,
        PreviousPage
    };
    static const Motion motions[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, NextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, PreviousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, NextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, PreviousWord},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, LineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, LineEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, DocumentStart},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, DocumentEnd},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, NextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, PreviousLine},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, NextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, PreviousPage},
    };
    for (const Motion& motion : motions) {
        const bool extend = event->matches(motion.select);
        if (!extend && !event->matches(motion.move))
            continue;
        const Move move = extend ? Move::Extend : Move::Keep;
        // A negative m_desiredX means that no x is being kept, so the caret's own is taken. It is
        // read before the move, because afterwards caretX() would give the x on the new row, which
        // may be shorter.
        const qreal keepX = m_desiredX >= 0 ? m_desiredX : caretX();
        // One row less than is visible, so a page step keeps a row in common: 30 rows give 29. At
        // least 1, so that a very low view still moves.
        const int page = std::max(1, visibleRows() - 1);
        qsizetype to = caret();
        switch (motion.kind) {
        case NextChar:
            to = nextChar(caret());
            break;
        case PreviousChar:
            to = previousChar(caret());
            break;
        case NextWord:
            to = nextWord(caret());
            break;
        case PreviousWord:
            to = previousWord(caret());
            break;
        // This is the start of the laid-out row, not of the buffer's line. The row's start counts
        // from the line's, so a row at 80 in a line at 200 gives 280.
        case LineStart: {
            const RowPos pos = rowOf(caret());
            to = m_buffer->lineStart(pos.line) + m_layout.row(pos.line, pos.row).start;
            break;
        }
        case LineEnd:
            to = rowEnd(rowOf(caret()));
            break;
        case DocumentStart:
            to = 0;
            break;
        case DocumentEnd:
            to = m_buffer->length();
            break;
        case NextLine:
        case PreviousLine:
        case NextPage:
        case PreviousPage: {
            const bool pageMove = motion.kind == NextPage || motion.kind == PreviousPage;
            // The sign carries the direction: with a page of 29, PreviousPage gives -29 and
            // NextLine gives 1.
            const int rows = (pageMove ? page : 1) * (motion.kind == NextLine || motion.kind == NextPage ? 1 : -1);
            to = verticalMove(caret(), rows);
            // The view scrolls by as many rows as the caret moves, which keeps the caret at about
            // the same height in it.
            if (pageMove)
                scrollRows(rows);
            moveTo(to, move);
            // Stored again after the move, so that a run of vertical moves aims at one x even
            // across short rows. The other motions skip this and use the shared moveTo() below.
            m_desiredX = keepX;
            if (extend)
                setPrimarySelection();
            return;
        }
        }
        moveTo(to, move);
        if (extend)
            setPrimarySelection();
        return;
    }

    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (m_readOnly) {
        event->ignore();
        return;
    }
    if (event->matches(QKeySequence::Undo)) {
        undo();
        return;
    }
    if (event->matches(QKeySequence::Redo)) {
        redo();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        cut();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        paste();
        return;
    }
    // Shift+Backspace counts as Backspace; with any other modifier the key goes on to the branches
    // below.
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        closeTyping();
        if (hasSelection()) {
            clear();
        } else if (caret() > 0) {
            const auto [start, end] = lineRange(caret());
            Q_UNUSED(end);
            // One code point back, or the whole line break before the line.
            qsizetype from = caret() - 1;
            // For a surrogate pair at 10 and 11 and the caret at 12, from starts at 11, finds the
            // low half there and the high half at 10, and steps back to 10, so both units go.
            // Testing from > start first keeps the look back within the line.
            if (caret() == start)
                from = previousChar(caret());
            else if (from > start && m_buffer->at(from).isLowSurrogate() && m_buffer->at(from - 1).isHighSurrogate())
                --from;
            edit(from, caret() - from, {});
        }
        return;
    }
    if (event->matches(QKeySequence::Delete)) {
        closeTyping();
        if (hasSelection()) {
            clear();
        } else if (caret() < m_buffer->length()) {
            const auto [start, end] = lineRange(caret());
            Q_UNUSED(start);
            qsizetype to = caret() + 1;
            // The mirror of Backspace: nextChar() steps over the break at a line's end, and
            // elsewhere one unit goes, or two when the caret stands before a surrogate pair.
            // Testing to < end first keeps the look ahead within the line.
            if (caret() == end)
                to = nextChar(caret());
            else if (to < end && m_buffer->at(to).isLowSurrogate() && m_buffer->at(caret()).isHighSurrogate())
                ++to;
            edit(caret(), to - caret(), {});
        }
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A typed break is CR LF, the form Document::withCrLf gives to text from elsewhere.
        typeText(QStringLiteral("\r\n"));
        return;
    }
    if (event->key() == Qt::Key_Tab && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        typeText(QStringLiteral("\t"));
        return;
    }
    const QString text = event->text();
    // A character beyond the BMP comes as two surrogates, neither of which isPrint() accepts
    // alone, hence the second test. Empty text is ruled out first because all_of is true for it.
    const bool printable = !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint() || c.isSurrogate(); });
    if (printable && !(event->modifiers() & Qt::ControlModifier)) {
        typeText(text);
        return;
    }
    event->ignore();
}

// --- Input methods ---

void TextView::inputMethodEvent(QInputMethodEvent* event)
{
    if (m_readOnly) {
        event->ignore();
        return;
    }
    // The commit comes before the preedit: it moves the caret, and the preedit has to be placed
    // where the caret then stands.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        closeTyping();
        qsizetype from = selectionStart();
        qsizetype length = selectionEnd() - from;
        // The replacement is counted from the caret and may start before it: with the caret at 10,
        // a start of -3 and a length of 3 replace 7 to 10. Without a replacement, the commit takes
        // the place of the selection. Both values are clamped to the text.
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            from = std::clamp<qsizetype>(caret() + event->replacementStart(), 0, m_buffer->length());
            length = std::min<qsizetype>(event->replacementLength(), m_buffer->length() - from);
        }
        edit(from, length, Document::withCrLf(event->commitString()));
    }
    // The preedit is given to the layout alone and never enters the buffer, so it makes no undo
    // step. Its cursor stands at its end unless an attribute places it.
    m_preedit = event->preeditString();
    int cursor = int(m_preedit.size());
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor)
            cursor = attribute.start;
    }
    const qsizetype line = m_buffer->lineAt(caret());
    m_layout.setPreedit(line, caret() - m_buffer->lineStart(line), m_preedit, cursor);
    updateCaret();
    viewport()->update();
    event->accept();
}

// The cursor, the anchor and the surrounding text must all count from the same windowStart, or the
// input method would read the wrong place. For a line from 1000 to 9000 and the caret at 5000, the
// window is 4000 to 6000 and the cursor position 1000.
QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const qsizetype line = m_buffer->lineAt(caret());
    const qsizetype lineStart = m_buffer->lineStart(line);
    // Around the caret, at most this many units each side: the surrounding text of a long line is a window.
    constexpr qsizetype Around = 1000;
    const qsizetype windowStart = std::max(lineStart, caret() - Around);
    const qsizetype windowEnd = std::min(lineStart + m_buffer->lineLength(line), caret() + Around);
    switch (query) {
    case Qt::ImEnabled:
        return !m_readOnly;
    case Qt::ImCursorRectangle:
        // cursorRect() is in the viewport's coordinates, while the query is answered in those of
        // the whole widget.
        return QRectF(cursorRect().translated(viewport()->pos()));
    case Qt::ImAnchorRectangle:
        return QRectF(cursorRect(anchor()).translated(viewport()->pos()));
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return int(caret() - windowStart);
    case Qt::ImAnchorPosition:
        // The anchor may lie on another line or outside the window; it is then reported at the
        // nearer edge.
        return int(std::clamp(anchor(), windowStart, windowEnd) - windowStart);
    case Qt::ImSurroundingText:
        return m_buffer->text(windowStart, windowEnd - windowStart);
    case Qt::ImCurrentSelection:
        // A selection longer than Around is reported as empty, so that selecting a huge text does
        // not copy it for each query.
        return selectionEnd() - selectionStart() <= Around ? selectedText() : QString();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    case Qt::ImMaximumTextLength:
        return QVariant();
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// --- Mouse ---

void TextView::mousePressEvent(QMouseEvent* event)
{
    closeTyping();
    const QPoint pos = event->position().toPoint();
    // Middle click pastes the primary selection on platforms that have one. The caret moves to the
    // click first, so the text goes in there.
    if (event->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection() && !m_readOnly) {
            const QString text = clipboard->text(QClipboard::Selection);
            moveTo(offsetAt(pos), Move::Keep);
            if (!text.isEmpty())
                replaceSelection(text);
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Qt has no event for a triple click, so it is recognised as a press soon after a double click
    // and close to it.
    const bool triple = m_lastDoubleClick.isValid()
        && m_lastDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()
        && (pos - m_doubleClickPos).manhattanLength() < QApplication::startDragDistance();
    // Any left press uses the double click up, so it can lead to one triple click at most.
    m_lastDoubleClick.invalidate();
    const qsizetype offset = offsetAt(pos);
    m_mouseSelecting = true;
    if (triple) {
        m_mouseUnit = Unit::Line;
        m_mouseOrigin = lineRange(offset);
        setSelection(m_mouseOrigin.first, m_mouseOrigin.second, By::User);
        setPrimarySelection();
        return;
    }
    m_mouseUnit = Unit::Character;
    if (event->modifiers() & Qt::ShiftModifier) {
        moveTo(offset, Move::Extend);
        setPrimarySelection();
        return;
    }
    // A press on selected text may begin a drag, so the selection has to stay until a move or the
    // release decides. The end is exclusive: with 5 to 9 selected, a press at 9 starts a new
    // selection.
    if (hasSelection() && offset >= selectionStart() && offset < selectionEnd()) {
        m_dragPending = true;
        m_mouseSelecting = false;
        m_pressPos = pos;
        return;
    }
    moveTo(offset, Move::Keep);
}

void TextView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (m_dragPending && (event->buttons() & Qt::LeftButton)) {
        if ((pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before startDrag(), which returns only when the drag is over; a later
            // release then does not move the caret away from the drop.
            m_dragPending = false;
            startDrag();
        }
        return;
    }
    if (!m_mouseSelecting || !(event->buttons() & Qt::LeftButton))
        return;
    // Kept for autoScroll(): a pointer held still outside the viewport sends no more moves, so the
    // timer has to go on from the last position.
    m_mousePos = pos;
    if (viewport()->rect().contains(pos))
        m_autoScroll.stop();
    else if (!m_autoScroll.isActive())
        m_autoScroll.start(50, this);
    extendMouseSelection(pos);
}

void TextView::autoScroll()
{
    const QRect area = viewport()->rect();
    if (m_mousePos.y() < area.top())
        scrollRows(-1);
    else if (m_mousePos.y() > area.bottom())
        scrollRows(1);
    QScrollBar* h = horizontalScrollBar();
    if (m_mousePos.x() < area.left())
        h->setValue(h->value() - h->singleStep());
    else if (m_mousePos.x() > area.right())
        h->setValue(h->value() + h->singleStep());
    // After scrolling, the point is brought back to the nearest edge, where the newly shown text
    // is, and the selection grows to it. In an area of 0 to 399, a y of 450 becomes 399.
    const QPoint inside(
        std::clamp(m_mousePos.x(), area.left(), area.right()), std::clamp(m_mousePos.y(), area.top(), area.bottom()));
    extendMouseSelection(inside);
}

void TextView::extendMouseSelection(const QPoint& pos)
{
    const qsizetype offset = offsetAt(pos);
    switch (m_mouseUnit) {
    case Unit::Character:
        moveTo(offset, Move::Extend);
        break;
    case Unit::Word:
    case Unit::Line: {
        // The selection grows by whole words or lines and keeps the first one covered. With an
        // origin of 10 to 15, reaching the word 3 to 7 gives anchor 15 and caret 3; reaching 20 to
        // 24 gives anchor 10 and caret 24.
        const auto range = m_mouseUnit == Unit::Word ? wordAt(offset) : lineRange(offset);
        if (range.first < m_mouseOrigin.first)
            setSelection(m_mouseOrigin.second, range.first, By::User);
        else
            setSelection(m_mouseOrigin.first, std::max(range.second, m_mouseOrigin.second), By::User);
        break;
    }
    }
}

void TextView::mouseReleaseEvent(QMouseEvent* event)
{
    m_autoScroll.stop();
    // The press on the selection never became a drag, so it was a plain click and the caret goes
    // there now.
    if (m_dragPending) {
        m_dragPending = false;
        moveTo(offsetAt(event->position().toPoint()), Move::Keep);
    }
    if (m_mouseSelecting && event->button() == Qt::LeftButton) {
        m_mouseSelecting = false;
        setPrimarySelection();
    }
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    // Selecting stays on after the double click, so dragging further extends by words. The time
    // and place stored below let the next press be seen as a triple click.
    m_mouseUnit = Unit::Word;
    m_mouseOrigin = wordAt(offsetAt(pos));
    m_mouseSelecting = true;
    setSelection(m_mouseOrigin.first, m_mouseOrigin.second, By::User);
    m_lastDoubleClick.start();
    m_doubleClickPos = pos;
    setPrimarySelection();
}

// --- Drag and drop ---

void TextView::startDrag()
{
    auto* drag = new QDrag(this);
    drag->setMimeData(createMimeDataFromSelection());
    // Read before exec(), since a drop onto this view changes the selection while exec() is still
    // running.
    const qsizetype from = selectionStart();
    const qsizetype to = selectionEnd();
    m_dropCaret = -2; // set by a drop onto this view
    const Qt::DropAction action = drag->exec(m_readOnly ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction);
    // A move to another place takes the text from here; a move within the view is done by its drop.
    if (action == Qt::MoveAction && m_dropCaret == -2 && !m_readOnly) {
        setSelection(from, to);
        clear();
    }
    m_dropCaret = -1;
}

void TextView::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_readOnly || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void TextView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_readOnly || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const qsizetype offset = offsetAt(event->position().toPoint());
    // Only the drawn caret follows the drag; the document's caret stays. The old and the new place
    // are both repainted, each a pixel wider on either side.
    const QRect old = m_caretRect;
    m_caretRect = cursorRect(offset);
    viewport()->update(old.adjusted(-1, 0, 1, 0));
    viewport()->update(m_caretRect.adjusted(-1, 0, 1, 0));
    event->acceptProposedAction();
}

// Returns the end of the inserted text, measured after its breaks became CR LF: "a\nb" put in at
// 10 ends at 14.
qsizetype TextView::insertFromMime(const QMimeData* data, qsizetype at)
{
    const QString text = Document::withCrLf(data->text());
    edit(at, 0, text);
    return at + text.size();
}

void TextView::dropEvent(QDropEvent* event)
{
    if (m_readOnly || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    qsizetype at = offsetAt(event->position().toPoint());
    const bool inside = event->source() == this;
    const qsizetype from = selectionStart();
    const qsizetype to = selectionEnd();
    // Both edges count as the selection itself. The action is set to copy so that startDrag() does
    // not take it for a move and remove the text.
    if (inside && at >= from && at <= to) {
        // Dropped onto itself: nothing moves.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        setCaret(at);
        m_dropCaret = at;
        return;
    }
    // Removal and insertion share one group, so a single undo takes back the whole move.
    beginUndoGroup();
    if (inside && event->dropAction() == Qt::MoveAction) {
        // The removal shifts what lies behind it: with 5 to 9 moved to 20, the text goes in at 16,
        // while a drop at 2 stays at 2.
        edit(from, to - from, {});
        if (at > to)
            at -= to - from;
    }
    const qsizetype end = insertFromMime(event->mimeData(), at);
    endUndoGroup();
    setSelection(at, end);
    m_dropCaret = end;
    event->acceptProposedAction();
}
