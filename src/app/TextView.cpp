/*
 * Shows the text of a TextBuffer in a scroll area, paints it, and turns typing, pasting and undo
 * into edits of that buffer. Positions are UTF-16 offsets into the document; for layout they
 * become a line and a column, and for scrolling a line and a row within it. An edit runs through
 * edit(), which changes the buffer, then afterChange(), which tells the language and the layout
 * cache which lines to redo, then selectionMoved(), which scrolls to the caret and sends the
 * signals. As a watcher of the buffer, the view also has its anchor and caret follow changes.
 * Typing holds an undo group open in the buffer, so whatever ends a run of typing has to call
 * closeTyping() first.
 */
#include "TextView.h"

#include "TextBuffer.h"
#include "TextLanguage.h"
#include "TextViewAccessible.h"

#include <QAccessible>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QtMath>

namespace {

// The space between the text and the edges of the viewport, as the document margin of Qt's text controls.
constexpr int Margin = 4;

// Edits up to this many units are announced to assistive technology with their text even while no client is
// known to listen; larger ones only while one is.
constexpr qsizetype SmallEdit = 64 * 1024;

// Sorts a unit into space (0), word (1) or anything else (2); word moves stop where the class
// changes. Marks count as word units so that a combining accent does not split the word it stands
// in.
int wordClass(QChar c)
{
    if (c.isSpace())
        return 0;
    if (c.isLetterOrNumber() || c == u'_' || c.isMark())
        return 1;
    return 2;
}

// The selection handed over as PRIMARY: the text is read only when another program asks for it, and only
// while the view still shows that selection, so selecting a whole large page copies nothing.
class SelectionData : public QMimeData
{
public:
    SelectionData(TextView* view, qsizetype anchor, qsizetype caret)
        : m_view(view)
        , m_anchor(anchor)
        , m_caret(caret)
    {
    }

    QStringList formats() const override { return {QStringLiteral("text/plain")}; }

protected:
    // An invalid variant means there is nothing to hand over: the view is gone, or its anchor or
    // caret has moved since the selection was offered.
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        Q_UNUSED(type);
        if (mimeType != u"text/plain" || !m_view || m_view->anchor() != m_anchor || m_view->caret() != m_caret)
            return {};
        return m_view->selectedText();
    }

private:
    // The clipboard can hold this object longer than the view lives; QPointer turns null when the
    // view is destroyed.
    QPointer<TextView> m_view;
    qsizetype m_anchor;
    qsizetype m_caret;
};

} // namespace

// Line breaks as the document keeps them: every LF, CR LF and lone CR becomes CR LF.
QString TextView::withDocumentBreaks(QString text)
{
    if (!text.contains(u'\r') && !text.contains(u'\n'))
        return text;
    // CR LF has to shrink to LF before lone CRs are turned, or each pair would become two breaks.
    // "a\r\nb\rc" goes through "a\nb\nc" to "a\r\nb\r\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

TextView::TextView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_ownBuffer(std::make_unique<TextBuffer>())
    , m_buffer(m_ownBuffer.get())
    , m_layout(m_ownBuffer.get())
{
    TextViewAccessible::install();
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_layout.setFont(font());
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // This also runs the first relayout(), so the layout must have its font by now.
    setScrollBars(ScrollBars::Both);
    m_buffer->addWatcher(this);
}

TextView::~TextView()
{
    m_buffer->removeWatcher(this);
}

// Shows another buffer, which the view does not own, or a new empty one of its own when given
// null. Typing is closed first because its undo group is open in the old buffer and must be ended
// there.
void TextView::setBuffer(TextBuffer* buffer)
{
    closeTyping();
    m_buffer->removeWatcher(this);
    if (!buffer) {
        m_ownBuffer = std::make_unique<TextBuffer>();
        buffer = m_ownBuffer.get();
    } else if (buffer != m_ownBuffer.get()) {
        // The view's own buffer is let go only when a different one takes its place; handed its
        // own buffer again, the view keeps it.
        m_ownBuffer.reset();
    }
    m_buffer = buffer;
    m_buffer->addWatcher(this);
    m_layout.setBuffer(buffer);
    if (m_language)
        m_language->reset(m_buffer);
    // These are keyed by the old buffer's step counts and mean nothing in the new one.
    m_stepSelections.clear();
    m_preedit.clear();
    m_anchor = m_caret = 0;
    m_added = {};
    m_topLine = m_topRow = 0;
    m_widestLine = 0;
    m_desiredX = -1;
    updateScrollBars();
    updateCaret();
    updateHistorySignals();
    viewport()->update();
    emit textChanged();
}

// The language learns the buffer and the palette before the layout is given it. Null takes the
// language away.
void TextView::setLanguage(TextLanguage* language)
{
    m_language = language;
    if (m_language) {
        m_language->reset(m_buffer);
        m_language->setPalette(palette());
    }
    m_layout.setLanguage(language);
    viewport()->update();
}

QString TextView::text() const
{
    return m_buffer->text();
}

// Starts over with a new text: the caret goes to the start, the view to the top, and the
// selections kept for undo are dropped. textChanged comes last, so that its listeners find the
// view already settled.
void TextView::setText(const QString& text)
{
    closeTyping();
    const bool announce = QAccessible::isActive();
    // Copying out the whole old text is costly, so it is done only when an assistive client is
    // there to hear of it.
    const QString old = announce ? m_buffer->text() : QString();
    m_buffer->setText(text);
    m_stepSelections.clear();
    m_forcedModified = false;
    if (m_language)
        m_language->reset(m_buffer);
    m_layout.clear();
    m_layout.setPreedit(-1, 0, {}, 0);
    m_preedit.clear();
    m_anchor = m_caret = 0;
    m_topLine = m_topRow = 0;
    m_widestLine = 0;
    m_desiredX = -1;
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    updateCaret();
    updateHistorySignals();
    viewport()->update();
    if (announce) {
        QAccessibleTextUpdateEvent event(this, 0, old, text);
        QAccessible::updateAccessibility(&event);
    }
    emit textChanged();
}

// Adds the part of the chunk from `from` on to the end of the text. The view does not scroll to
// it; a chunk with nothing after `from` changes nothing and sends no signal.
void TextView::appendChunk(QString chunk, qsizetype from)
{
    from = std::clamp<qsizetype>(from, 0, chunk.size());
    if (from == chunk.size())
        return;
    closeTyping();
    // The last line may grow (or its CR meet an LF): it is laid out again, the lines after it are new.
    const qsizetype lastLine = m_buffer->lineCount() - 1;
    const qsizetype added = chunk.size() - from;
    // Copied before the chunk is moved into the buffer, since it cannot be read here afterwards.
    const QString appended = added <= SmallEdit || QAccessible::isActive() ? chunk.sliced(from) : QString();
    const qsizetype at = m_buffer->length();
    m_buffer->appendChunk(std::move(chunk), from);
    if (m_language)
        m_language->edited(at, 0, added, lastLine + 1);
    // With 10 lines that become 13, lastLine is 9: one old line gives way to 13 - 9 = 4.
    m_layout.linesReplaced(lastLine, 1, m_buffer->lineCount() - lastLine);
    updateScrollBars();
    viewport()->update();
    if (!appended.isEmpty()) {
        QAccessibleTextInsertEvent event(this, int(at), appended);
        QAccessible::updateAccessibility(&event);
    }
    emit textChanged();
}

void TextView::setWordWrap(bool on)
{
    m_wordWrap = on;
    relayout();
}

void TextView::setScrollBars(ScrollBars bars)
{
    m_scrollBars = bars;
    const bool horizontal = bars == ScrollBars::Horizontal || bars == ScrollBars::Both;
    const bool vertical = bars == ScrollBars::Vertical || bars == ScrollBars::Both;
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    relayout();
}

// A horizontal scroll bar overrules word wrap: lines then run on and are scrolled to. m_wordWrap
// keeps what was asked for, so wrapping returns when the bar goes.
bool TextView::wrapsOnScreen() const
{
    const bool horizontal = m_scrollBars == ScrollBars::Horizontal || m_scrollBars == ScrollBars::Both;
    return m_wordWrap && !horizontal;
}

void TextView::setAlignment(Qt::Alignment alignment)
{
    m_layout.setAlignment(alignment);
    updateCaret();
    viewport()->update();
}

void TextView::setTabStopDistance(qreal distance)
{
    m_layout.setTabStopDistance(distance);
    // Widths measured with the old tab stops no longer hold; the value grows again as lines are
    // painted or revealed.
    m_widestLine = 0;
    relayout();
}

// The viewport's size with its margins added back: the area that setFormatRect() cuts those
// margins from.
QRect TextView::clientRect() const
{
    return QRect(QPoint(0, 0), viewport()->size().grownBy(viewportMargins()));
}

void TextView::setFormatRect(const QRect& rect)
{
    // Text laid out beyond the client area could be neither seen nor reached by scrolling: keep it inside.
    const QRect client = clientRect();
    const QRect inside = rect.intersects(client) ? rect.intersected(client) : client;
    m_formatRect = inside;
    // The margins are what is left around the rectangle. In a client area of 200 by 100, a
    // rectangle at (10, 5) of 180 by 80 gives left 10, top 5, right 199 - 189 = 10 and bottom 99 -
    // 84 = 15.
    setViewportMargins(inside.left(), inside.top(), client.right() - inside.right(), client.bottom() - inside.bottom());
}

// A read-only view also refuses input methods, so no composition can begin in it.
void TextView::setReadOnly(bool on)
{
    closeTyping();
    m_readOnly = on;
    setAttribute(Qt::WA_InputMethodEnabled, !on);
}

// Run whenever the width, the font, the tab stops or the wrapping change. Wrapped rows fit the
// viewport, so any sideways scroll is taken back to 0.
void TextView::relayout()
{
    m_layout.setWrapping(wrapsOnScreen());
    m_layout.setWidth(viewport()->width() - 2 * Margin);
    if (wrapsOnScreen())
        horizontalScrollBar()->setValue(0);
    updateScrollBars();
    updateCaret();
    viewport()->update();
}

// --- Positions ---

qsizetype TextView::snapped(qsizetype offset) const
{
    // Brings any number into the text, then steps back from between a CR and its LF or the halves
    // of a surrogate pair, so the caret does not rest inside either. In "a\r\nb" offset 2 becomes
    // 1.
    offset = std::clamp<qsizetype>(offset, 0, m_buffer->length());
    if (offset > 0 && offset < m_buffer->length()) {
        const QChar before = m_buffer->at(offset - 1);
        const QChar after = m_buffer->at(offset);
        if ((before == u'\r' && after == u'\n') || (before.isHighSurrogate() && after.isLowSurrogate()))
            --offset;
    }
    return offset;
}

// One caret step forward. At the end of a line it crosses the whole break to the next line's
// start; within a line it takes a surrogate pair as one and the marks that follow with their
// letter, so "e" with a combining accent moves from 0 to 2.
qsizetype TextView::nextChar(qsizetype offset) const
{
    if (offset >= m_buffer->length())
        return m_buffer->length();
    const qsizetype line = m_buffer->lineAt(offset);
    const qsizetype end = m_buffer->lineStart(line) + m_buffer->lineLength(line);
    if (offset >= end)
        return line + 1 < m_buffer->lineCount() ? m_buffer->lineStart(line + 1) : m_buffer->length();
    ++offset;
    if (offset < end && m_buffer->at(offset).isLowSurrogate() && m_buffer->at(offset - 1).isHighSurrogate())
        ++offset;
    while (offset < end && m_buffer->at(offset).isMark())
        ++offset;
    return offset;
}

// The mirror of nextChar(): from a line's start it goes to the end of the line before, in front of
// the break, and within a line it steps back over marks to the letter that carries them.
qsizetype TextView::previousChar(qsizetype offset) const
{
    if (offset <= 0)
        return 0;
    const qsizetype line = m_buffer->lineAt(offset);
    const qsizetype start = m_buffer->lineStart(line);
    // The offset is above 0 here, so a line that starts there is not the first, and line - 1
    // exists.
    if (offset <= start)
        return m_buffer->lineStart(line - 1) + m_buffer->lineLength(line - 1);
    --offset;
    if (offset > start && m_buffer->at(offset).isLowSurrogate() && m_buffer->at(offset - 1).isHighSurrogate())
        --offset;
    while (offset > start && m_buffer->at(offset).isMark())
        --offset;
    return offset;
}

// Skips the rest of the current run, then the spaces after it, and stops at the line's end. In
// "foo  (bar" it goes from 0 to 5, the bracket, and from there to 6.
qsizetype TextView::nextWord(qsizetype offset) const
{
    const qsizetype line = m_buffer->lineAt(offset);
    const qsizetype end = m_buffer->lineStart(line) + m_buffer->lineLength(line);
    if (offset >= end)
        return nextChar(offset);
    const int cls = wordClass(m_buffer->at(offset));
    if (cls != 0) {
        while (offset < end && wordClass(m_buffer->at(offset)) == cls)
            ++offset;
    }
    while (offset < end && wordClass(m_buffer->at(offset)) == 0)
        ++offset;
    return offset;
}

// Works in the opposite order to nextWord(), spaces first and then the run before them, so it
// lands on the start of a word. In "foo  (bar" offset 5 goes to 0. At a line's start it crosses to
// the line before.
qsizetype TextView::previousWord(qsizetype offset) const
{
    const qsizetype start = m_buffer->lineStart(m_buffer->lineAt(offset));
    if (offset <= start)
        return previousChar(offset);
    while (offset > start && wordClass(m_buffer->at(offset - 1)) == 0)
        --offset;
    if (offset > start) {
        const int cls = wordClass(m_buffer->at(offset - 1));
        while (offset > start && wordClass(m_buffer->at(offset - 1)) == cls)
            --offset;
    }
    return offset;
}

// The run of one class around an offset, within its line. Spaces and punctuation form runs of
// their own: in "a   b" offset 2 gives 1 to 4. An empty line gives an empty range.
std::pair<qsizetype, qsizetype> TextView::wordAt(qsizetype offset) const
{
    const auto [start, end] = lineRange(offset);
    if (start == end)
        return {start, end};
    // At the end of a word the word before counts.
    qsizetype at = offset < end ? offset : end - 1;
    // In "foo bar" offset 3 is the space right after a word, so it moves to 2 and the result is 0
    // to 3.
    if (at > start && wordClass(m_buffer->at(at)) == 0 && wordClass(m_buffer->at(at - 1)) != 0)
        --at;
    const int cls = wordClass(m_buffer->at(at));
    qsizetype from = at;
    qsizetype to = at + 1;
    while (from > start && wordClass(m_buffer->at(from - 1)) == cls)
        --from;
    while (to < end && wordClass(m_buffer->at(to)) == cls)
        ++to;
    return {from, to};
}

std::pair<qsizetype, qsizetype> TextView::lineRange(qsizetype offset) const
{
    const qsizetype line = m_buffer->lineAt(offset);
    const qsizetype start = m_buffer->lineStart(line);
    return {start, start + m_buffer->lineLength(line)};
}

TextView::RowPos TextView::rowOf(qsizetype offset) const
{
    const qsizetype line = m_buffer->lineAt(offset);
    return {line, m_layout.rowOf(line, offset - m_buffer->lineStart(line))};
}

// Moves to the row below, into the next line when this one has no more rows. At the last row it
// returns false and leaves the position alone, which lets callers loop until it fails.
bool TextView::nextRow(RowPos& pos) const
{
    if (pos.row + 1 < m_layout.rowCount(pos.line)) {
        ++pos.row;
        return true;
    }
    if (pos.line + 1 >= m_buffer->lineCount())
        return false;
    ++pos.line;
    pos.row = 0;
    return true;
}

// As nextRow(), but upwards: it enters the line before at its last row.
bool TextView::previousRow(RowPos& pos) const
{
    if (pos.row > 0) {
        --pos.row;
        return true;
    }
    if (pos.line == 0)
        return false;
    --pos.line;
    pos.row = m_layout.rowCount(pos.line) - 1;
    return true;
}

// A place on screen can fall between units that belong together, so the result is snapped.
qsizetype TextView::offsetInRow(RowPos pos, qreal x) const
{
    return snapped(m_buffer->lineStart(pos.line) + m_layout.xToColumn(pos.line, pos.row, x));
}

// For a row from column 0 with 10 units, this gives column 9 if the line wraps on and column 10 if
// it is the line's last row.
qsizetype TextView::rowEnd(RowPos pos) const
{
    const TextLayoutCache::Row row = m_layout.row(pos.line, pos.row);
    qsizetype end = row.start + row.length;
    // The end of a wrapped row is the start of the next one: stop before the character the row breaks after.
    if (pos.row + 1 < m_layout.rowCount(pos.line) && row.length > 0)
        --end;
    return m_buffer->lineStart(pos.line) + end;
}

qreal TextView::caretX() const
{
    const qsizetype line = m_buffer->lineAt(m_caret);
    return m_layout.cursorToX(line, m_caret - m_buffer->lineStart(line));
}

// Keeps the wanted x in m_desiredX, if it is not negative, so that passing through a short line
// does not pull the caret left; otherwise it uses the caret's own x. Running out of rows stops at
// the last one reached.
qsizetype TextView::verticalMove(qsizetype offset, int rows) const
{
    RowPos pos = rowOf(offset);
    const qreal x = m_desiredX >= 0 ? m_desiredX : caretX();
    int moved = 0;
    for (; moved < std::abs(rows); ++moved) {
        if (!(rows > 0 ? nextRow(pos) : previousRow(pos)))
            break;
    }
    // No row to go to: a single step stays where it is, while a longer jump, such as a page, goes
    // to the very end or start of the text.
    if (moved == 0)
        return std::abs(rows) > 1 ? (rows > 0 ? m_buffer->length() : 0) : offset;
    return offsetInRow(pos, x);
}

// Counts whole rows and is never less than 1, as scrolling and paging need. A viewport 100 high
// with rows of 16 holds (100 - 4) / 16 = 6.
int TextView::visibleRows() const
{
    return std::max(1, int((viewport()->height() - Margin) / m_layout.rowHeight()));
}

// Distance in rows from the top row, negative above it. With wrapping, the rows have to be walked
// one by one, so the count stops a little beyond the viewport: with 20 visible rows it is never
// more than 23 either way. Such a result only says that the position is out of view.
int TextView::rowsFromTop(RowPos pos) const
{
    const int limit = visibleRows() + 2;
    if (!wrapsOnScreen())
        return int(pos.line - m_topLine);
    RowPos top {m_topLine, m_topRow};
    const bool above = pos.line < top.line || (pos.line == top.line && pos.row < top.row);
    int count = 0;
    while (count <= limit && (top.line != pos.line || top.row != pos.row)) {
        if (!(above ? previousRow(top) : nextRow(top)))
            break;
        ++count;
    }
    return above ? -count : count;
}

// Only the sideways scroll is in here; vertical scrolling is expressed by which row is on top.
QPointF TextView::textOrigin() const
{
    return QPointF(Margin - horizontalScrollBar()->value(), Margin);
}

QRect TextView::cursorRect(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, m_buffer->length());
    const RowPos pos = rowOf(offset);
    const qreal x = m_layout.cursorToX(pos.line, offset - m_buffer->lineStart(pos.line));
    const QPointF origin = textOrigin();
    const int h = int(m_layout.rowHeight());
    return QRect(qFloor(origin.x() + x), qFloor(origin.y()) + rowsFromTop(pos) * h, 1, h);
}

// A point above the text counts for the top row, and one below the last row gives the end of the
// text.
qsizetype TextView::offsetAt(const QPoint& point) const
{
    const QPointF origin = textOrigin();
    int rows = int(std::floor((point.y() - origin.y()) / m_layout.rowHeight()));
    RowPos pos {m_topLine, m_topRow};
    if (rows < 0)
        return offsetInRow(pos, point.x() - origin.x());
    for (; rows > 0; --rows) {
        if (!nextRow(pos))
            return m_buffer->length();
    }
    return offsetInRow(pos, point.x() - origin.x());
}

// --- Scrolling ---

void TextView::updateScrollBars()
{
    // The vertical bar counts lines, not rows. With wrapping, even the last line may come to the
    // top; without it scrolling ends with a full page, so 100 lines with 20 visible give a maximum
    // of 80.
    QScrollBar* v = verticalScrollBar();
    const qsizetype lines = m_buffer->lineCount();
    const qsizetype maxTop = wrapsOnScreen() ? lines - 1 : std::max<qsizetype>(0, lines - visibleRows());
    {
        // A value change would come back through scrollContentsBy(), which sets m_topRow to 0 and
        // would lose the place within a wrapped line.
        const QSignalBlocker block(v);
        v->setRange(0, int(std::min<qsizetype>(maxTop, INT_MAX)));
        v->setPageStep(visibleRows());
        v->setSingleStep(1);
        v->setValue(int(m_topLine));
    }
    QScrollBar* h = horizontalScrollBar();
    // m_widestLine knows only lines already painted or revealed, so the range can grow as more
    // come into view.
    const int width = wrapsOnScreen() ? 0 : qCeil(m_widestLine) + 2 * Margin + 1;
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(int(m_layout.rowHeight()));
}

// Without wrapping, the top is held back so that the last page stays full.
void TextView::scrollToRow(RowPos top)
{
    if (!wrapsOnScreen())
        top.line = std::min<qsizetype>(top.line, std::max<qsizetype>(0, m_buffer->lineCount() - visibleRows()));
    if (top.line == m_topLine && top.row == m_topRow)
        return;
    m_topLine = top.line;
    m_topRow = top.row;
    updateScrollBars();
    viewport()->update();
}

void TextView::scrollRows(int rows)
{
    RowPos top {m_topLine, m_topRow};
    for (int i = 0; i < std::abs(rows); ++i) {
        if (!(rows > 0 ? nextRow(top) : previousRow(top)))
            break;
    }
    scrollToRow(top);
}

void TextView::scrollContentsBy(int dx, int dy)
{
    // The bar has already moved, so its value is read and dy only tells that it did. It knows
    // whole lines only, hence row 0; a purely sideways scroll leaves the top row alone.
    if (dy != 0) {
        m_topLine = verticalScrollBar()->value();
        m_topRow = 0;
    }
    Q_UNUSED(dx);
    m_caretRect = cursorRect();
    viewport()->update();
}

void TextView::ensureCaretVisible()
{
    ensureVisible(m_caret);
    updateCaret();
}

void TextView::ensureVisible(qsizetype offset)
{
    // A view not yet shown has not had its size: it cannot tell which rows it will show, and scrolling by
    // its default size would leave the caret's row at the top. It scrolls once it has its size.
    if (testAttribute(Qt::WA_PendingResizeEvent)) {
        // A later request replaces an earlier one; resizeEvent() carries out the last.
        m_pendingReveal = offset;
        return;
    }
    reveal(offset);
}

// Scrolls no further than needed: a row above the view becomes the top row, and one below it
// becomes the last visible row. A row already in view causes no vertical scrolling.
void TextView::reveal(qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, m_buffer->length());
    const RowPos caret = rowOf(offset);
    const int rows = visibleRows();
    const int distance = rowsFromTop(caret);
    if (distance < 0) {
        scrollToRow(caret);
    } else if (distance >= rows) {
        // Going back rows - 1 rows puts the wanted one at the bottom: with 20 visible, the top is
        // 19 rows before it.
        RowPos top = caret;
        for (int i = 0; i + 1 < rows && previousRow(top); ++i) { }
        scrollToRow(top);
    }
    if (!wrapsOnScreen()) {
        const qsizetype column = offset - m_buffer->lineStart(caret.line);
        const int room = viewport()->width() - 2 * Margin;
        // Pieces of a long line count by an estimate until laid out. The caret's piece and the one that will
        // show left of it are laid out first, so that neither the caret's place nor the line's width changes
        // once the view has scrolled there.
        qreal x = m_layout.cursorToX(caret.line, column);
        // Laying out a piece can shift x and so bring another piece into the room left of it. This
        // repeats until x stands still, three times at most.
        for (int i = 0; i < 3; ++i) {
            m_layout.xToColumn(caret.line, 0, std::max<qreal>(0, x - room));
            const qreal again = m_layout.cursorToX(caret.line, column);
            if (again == x)
                break;
            x = again;
        }
        // The bar's range has to cover this line before its value is set, or the value would be
        // cut to the old maximum.
        m_widestLine = std::max(m_widestLine, m_layout.lineWidth(caret.line));
        updateScrollBars();
        QScrollBar* h = horizontalScrollBar();
        const int at = qFloor(x);
        // Scrolls a third of the room further than needed, so that the next few steps do not
        // scroll again. With room 300 and the bar at 0, x = 900 gives 900 - 300 + 100 = 700, which
        // puts the caret 200 into the room.
        if (at < h->value())
            h->setValue(std::max(0, at - room / 3));
        else if (at > h->value() + room)
            h->setValue(at - room + room / 3);
    }
}

// --- Painting ---

void TextView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect clip = event->rect();
    const QPointF origin = textOrigin();
    const qreal rowHeight = m_layout.rowHeight();
    const qsizetype lines = m_buffer->lineCount();
    const qsizetype selFrom = selectionStart();
    const qsizetype selTo = selectionEnd();
    const QPalette pal = palette();
    painter.setPen(pal.color(QPalette::Text));

    // The selection is handed to the drawing as extra formats and is not part of the cached
    // layouts, so selecting needs a repaint but no new layout.
    QTextCharFormat selected;
    selected.setBackground(pal.brush(QPalette::Highlight));
    selected.setForeground(pal.brush(QPalette::HighlightedText));
    QTextCharFormat preedit;
    preedit.setFontUnderline(true);

    // The top line may begin above the viewport. With two of its rows scrolled off and rows of 16,
    // y starts at 4 - 32 = -28.
    qreal y = origin.y() - m_topRow * rowHeight;
    qsizetype line = m_topLine;
    qsizetype lastLine = line;
    const bool wrap = wrapsOnScreen();
    while (line < lines && y <= clip.bottom()) {
        int rows = m_layout.rowCount(line);
        qreal bottom = y + rows * rowHeight;
        if (bottom > clip.top()) {
            const int firstRow = std::max(0, int((clip.top() - y) / rowHeight));
            const int lastRow = int((clip.bottom() - y) / rowHeight);
            const qsizetype lineStart = m_buffer->lineStart(line);
            const auto placed
                = m_layout.pieces(line, firstRow, lastRow, clip.left() - origin.x(), clip.right() - origin.x());
            for (const TextLayoutCache::Placed& piece : placed) {
                QList<QTextLayout::FormatRange> formats;
                // Turns a column of the line into a position in the piece's layout, which also
                // holds the input method's text. With piece.start 100, preeditColumn 5 and
                // preeditLength 3, column 105 stays at 5 and column 107 becomes 10.
                const auto toLayout = [&](qsizetype column) {
                    qsizetype position = column - piece.start;
                    if (piece.preeditColumn >= 0 && position > piece.preeditColumn)
                        position += piece.preeditLength;
                    return int(position);
                };
                // The part of the selection that falls in this piece, in document offsets; a is
                // not below b when they do not meet.
                const qsizetype a = std::max(selFrom, lineStart + piece.start);
                const qsizetype b = std::min(selTo, lineStart + piece.start + piece.length);
                if (a < b) {
                    const int from = toLayout(a - lineStart);
                    formats.append({from, toLayout(b - lineStart) - from, selected});
                }
                if (piece.preeditColumn >= 0)
                    formats.append({int(piece.preeditColumn), piece.preeditLength, preedit});
                const QPointF at(origin.x() + piece.x, y + piece.firstRow * rowHeight);
                piece.layout->draw(&painter, at, formats, clip);
                // A stray's column counts from its piece, so the starts of both line and piece are
                // added before comparing with the selection.
                for (const TextLayoutCache::Stray& stray : *piece.strays) {
                    const bool inSelection = lineStart + piece.start + stray.column >= selFrom
                        && lineStart + piece.start + stray.column < selTo;
                    drawStray(painter, *piece.layout, at, toLayout(piece.start + stray.column), stray.byte,
                        pal.color(inSelection ? QPalette::HighlightedText : QPalette::Text));
                }
            }
            // Pieces laid out just now replace their estimates.
            rows = m_layout.rowCount(line);
            bottom = y + rows * rowHeight;
            // A selected line break shows as a space's width of highlight after the line.
            const qsizetype lineEnd = lineStart + m_buffer->lineLength(line);
            if (selFrom <= lineEnd && selTo > lineEnd) {
                const TextLayoutCache::Row last = m_layout.row(line, rows - 1);
                const qreal x = wrap ? last.x + last.width : last.x + last.width;
                painter.fillRect(
                    QRectF(origin.x() + x, bottom - rowHeight, QFontMetricsF(font()).averageCharWidth(), rowHeight),
                    pal.brush(QPalette::Highlight));
            }
            if (!wrap)
                m_widestLine = std::max(m_widestLine, m_layout.lineWidth(line));
        }
        lastLine = line;
        y = bottom;
        ++line;
    }
    // Painted after the text so that it lies on top, and only in the shown half of the blink.
    if (m_caretShown && hasFocus() && m_caretRect.intersects(clip))
        painter.fillRect(m_caretRect, pal.color(QPalette::Text));

    // Only a paint of the whole viewport tells which lines are in view. After a partial one, such
    // as a caret blink, lastLine could be far too early and layouts still in use would be dropped.
    if (clip.contains(viewport()->rect())) {
        m_layout.retain(m_topLine, lastLine, m_buffer->lineAt(m_caret));
        // Painting may have found a wider line than the bar allows for. Testing for that first
        // avoids setting the bars on each paint.
        if (!wrap && horizontalScrollBar()->maximum() < qCeil(m_widestLine) + 2 * Margin + 1 - viewport()->width())
            updateScrollBars();
    }
}

// A stray byte shows as its value in hex, two small digits in a box the width of its column.
void TextView::drawStray(
    QPainter& painter, const QTextLayout& layout, QPointF at, int position, uchar byte, const QColor& colour) const
{
    const QTextLine row = layout.lineForTextPosition(position);
    if (!row.isValid())
        return;
    const qreal left = row.cursorToX(position);
    const qreal right = row.cursorToX(position + 1);
    // The half pixel and the smaller size keep the outline inside the column; a very narrow column
    // still gets a box one pixel wide.
    const QRectF box(
        at.x() + left + 0.5, at.y() + row.y() + 1.5, std::max<qreal>(right - left, 2) - 1, row.height() - 3);
    QFont small = font();
    // A font sized in pixels reports a point size of -1, so the pixel size is halved instead. Both
    // ways have a lower limit to keep the digits visible.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(std::max(4.0, small.pointSizeF() * 0.5));
    else
        small.setPixelSize(std::max(6, small.pixelSize() / 2));
    small.setStretch(QFont::Condensed);
    painter.save();
    painter.setPen(colour);
    painter.setFont(small);
    painter.drawRect(box);
    // Padded to two digits: 9 shows as 09 and 233 as E9.
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper());
    painter.restore();
}

void TextView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Rows depend on the width, so they are laid out anew before a reveal that was put off is
    // carried out. That calls reveal() directly, since ensureVisible() would only put it off
    // again.
    relayout();
    // Sent while the view is still marked as waiting for its size.
    if (m_pendingReveal >= 0)
        reveal(std::exchange(m_pendingReveal, -1));
}

void TextView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_layout.setFont(font());
        m_widestLine = 0;
        relayout();
    } else if (event->type() == QEvent::PaletteChange) {
        // Laid out text can carry the language's colours, so it is dropped. Without a language a
        // repaint is enough, because painting reads the palette each time.
        if (m_language) {
            m_language->setPalette(palette());
            m_layout.clear();
        }
        viewport()->update();
    }
}

// --- Caret ---

void TextView::updateCaret()
{
    // Both the old and the new place are repainted, each a pixel wider on either side.
    const QRect old = m_caretRect;
    m_caretRect = cursorRect();
    if (old != m_caretRect)
        viewport()->update(old.adjusted(-1, 0, 1, 0));
    viewport()->update(m_caretRect.adjusted(-1, 0, 1, 0));
}

// Starts the blink again with the caret showing, so that it stays visible while it moves. The
// flash time covers a whole cycle, hence the half: 1000 ms gives 500 shown and 500 hidden. Zero or
// less means a steady caret.
void TextView::resetBlink()
{
    m_caretShown = true;
    const int interval = QGuiApplication::styleHints()->cursorFlashTime() / 2;
    if (hasFocus() && interval > 0)
        m_blink.start(interval, this);
    else
        m_blink.stop();
    viewport()->update(m_caretRect.adjusted(-1, 0, 1, 0));
}

void TextView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_autoScroll.timerId()) {
        autoScroll();
        return;
    }
    if (event->timerId() != m_blink.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    // Only the caret's own rectangle is painted again: the rows under it are laid out already.
    m_caretShown = !m_caretShown;
    viewport()->update(m_caretRect.adjusted(-1, 0, 1, 0));
}

void TextView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    resetBlink();
}

void TextView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // Leaving the view ends the run of typing, so what is typed after coming back is a new undo
    // step.
    closeTyping();
    m_blink.stop();
    m_caretShown = false;
    viewport()->update(m_caretRect.adjusted(-1, 0, 1, 0));
}

// --- Selection ---

void TextView::setSelection(qsizetype anchor, qsizetype caret, By by)
{
    // Closed even if the selection turns out the same, so the next character typed begins a new
    // undo step.
    closeTyping();
    const qsizetype oldAnchor = m_anchor;
    const qsizetype oldCaret = m_caret;
    m_anchor = snapped(anchor);
    m_caret = snapped(caret);
    m_selectedBy = by;
    m_desiredX = -1;
    selectionMoved(oldAnchor, oldCaret);
}

// Move::Keep brings the anchor along and leaves nothing selected; otherwise the anchor stays and
// the selection stretches to the caret. Unlike setSelection(), this leaves m_desiredX alone, so a
// vertical move can hold its column.
void TextView::moveTo(qsizetype offset, Move move)
{
    closeTyping();
    const qsizetype oldAnchor = m_anchor;
    const qsizetype oldCaret = m_caret;
    m_caret = snapped(offset);
    if (move == Move::Keep)
        m_anchor = m_caret;
    m_selectedBy = By::User;
    selectionMoved(oldAnchor, oldCaret);
}

// Called after m_anchor and m_caret are set, with their old values, to do what follows from the
// move. Scrolling and the caret come before the signals, and each signal is sent only if its own
// part changed; an unmoved selection does nothing at all.
void TextView::selectionMoved(qsizetype oldAnchor, qsizetype oldCaret)
{
    if (oldAnchor == m_anchor && oldCaret == m_caret)
        return;
    // Leaving the text the language added (or selecting) ends typing over it, for good.
    if (hasSelection() || m_caret < m_added.first || m_caret >= m_added.second)
        m_added = {};
    const bool hadSelection = oldAnchor != oldCaret;
    if (hadSelection || hasSelection())
        viewport()->update();
    ensureCaretVisible();
    resetBlink();
    if (hadSelection || hasSelection())
        emit selectionChanged();
    if (hadSelection != hasSelection())
        emit copyAvailable(hasSelection());
    if (oldCaret != m_caret)
        emit cursorPositionChanged();
    notifyCaret();
}

void TextView::selectAll()
{
    setSelection(0, m_buffer->length(), By::User);
    setPrimarySelection();
}

// The text row by row as the view breaks it. If given, `starts` gets the line and column where
// each entry begins and stays the same length as the result.
QStringList TextView::shownLines(QList<TextBuffer::Position>* starts) const
{
    QStringList lines;
    if (starts)
        starts->clear();
    const qsizetype count = m_buffer->lineCount();
    lines.reserve(count);
    const bool wrapped = wrapsOnScreen();
    for (qsizetype line = 0; line < count; ++line) {
        const QString text = m_buffer->lineText(line);
        const int rows = wrapped ? m_layout.rowCount(line) : 1;
        if (rows <= 1) {
            lines.append(text);
            if (starts)
                starts->append({line, 0});
            continue;
        }
        for (int row = 0; row < rows; ++row) {
            const TextLayoutCache::Row shown = m_layout.row(line, row);
            lines.append(text.mid(shown.start, shown.length));
            if (starts)
                starts->append({line, shown.start});
        }
        // Only the lines in view keep their layouts.
        if (line % 256 == 255)
            m_layout.retain(m_topLine, m_topLine + visibleRows(), m_buffer->lineAt(m_caret));
    }
    if (wrapped)
        m_layout.retain(m_topLine, m_topLine + visibleRows(), m_buffer->lineAt(m_caret));
    // A text ending in a break has an empty last line, which is not reported: "a\r\n" gives just
    // "a", and an empty text gives an empty list.
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
        if (starts)
            starts->removeLast();
    }
    return lines;
}

// Text leaves the view with LF breaks, so it can be shorter than the selected range;
// withDocumentBreaks() restores CR LF on the way in.
QString TextView::selectedText() const
{
    QString text = m_buffer->text(selectionStart(), selectionEnd() - selectionStart());
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

QMimeData* TextView::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    data->setText(selectedText());
    return data;
}

// Does nothing where the platform has no such selection. An empty selection leaves what was
// offered before in place. The clipboard takes ownership of the data object.
void TextView::setPrimarySelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !hasSelection())
        return;
    clipboard->setMimeData(new SelectionData(this, m_anchor, m_caret), QClipboard::Selection);
}

void TextView::notifyCaret()
{
    QAccessibleTextCursorEvent event(this, int(m_caret));
    QAccessible::updateAccessibility(&event);
    if (hasSelection()) {
        QAccessibleTextSelectionEvent selection(this, int(selectionStart()), int(selectionEnd()));
        QAccessible::updateAccessibility(&selection);
    }
}

// --- Editing ---

void TextView::edit(qsizetype from, qsizetype length, QStringView text, Caret caret)
{
    // Read before the change, because afterChange() works out from the old line count which lines
    // are gone.
    const qsizetype oldLines = m_buffer->lineCount();
    const qsizetype oldAnchor = m_anchor;
    const qsizetype oldCaret = m_caret;
    // Assistive technology hears of every edit with its text; a large removal is read out of the buffer only
    // while some client listens.
    const bool announce = length <= SmallEdit || QAccessible::isActive();
    const QString removed = announce && length > 0 ? m_buffer->text(from, length) : QString();
    // An edit after an undo drops the steps that could have been redone, and with them their selections. Not
    // asked of canRedo(), which says no while typing or an undo group holds the history open.
    m_stepSelections.erase(m_stepSelections.upper_bound(m_buffer->stepsDone()), m_stepSelections.end());
    m_buffer->replace(from, length, text);
    // A replacement is announced as a removal and then an insertion, both at `from`.
    if (announce && !removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, int(from), removed);
        QAccessible::updateAccessibility(&event);
    }
    if (!text.isEmpty() && (text.size() <= SmallEdit || QAccessible::isActive())) {
        QAccessibleTextInsertEvent event(this, int(from), text.toString());
        QAccessible::updateAccessibility(&event);
    }
    // Sets the caret outright, whatever bufferChanged() made of it. Two units put in at 10 leave
    // it at 12 with Caret::After and at 10 otherwise.
    m_anchor = m_caret = caret == Caret::After ? from + text.size() : from;
    afterChange(oldLines, from, length, text.size());
    selectionMoved(oldAnchor, oldCaret);
}

// Brings language, layout, scroll bars and signals up to date after a change already made in the
// buffer. The caret is left to the caller, which sets it and calls selectionMoved().
void TextView::afterChange(qsizetype oldLineCount, qsizetype from, qsizetype oldLength, qsizetype newLength)
{
    // The text before `from` and after the changed span is as it was: only the lines the span touches are laid
    // out again, and the lines after it move. (An offset between a CR and its LF belongs to the line the pair
    // ends, so a CR meeting or leaving an LF is inside the span's first line.)
    if (m_language)
        m_language->edited(from, oldLength, newLength, oldLineCount);
    const qsizetype lines = m_buffer->lineCount();
    const qsizetype first = m_buffer->lineAt(from);
    const qsizetype newLast = m_buffer->lineAt(from + newLength);
    const qsizetype lineStart = m_buffer->lineStart(first);
    // The cheaper update of a single line is taken only if no line was added or lost and the new
    // text ends before the line's break.
    const bool sameLine
        = first == newLast && lines == oldLineCount && from + newLength <= lineStart + m_buffer->lineLength(first);
    if (sameLine) {
        m_layout.lineEdited(first, from - lineStart, oldLength, newLength);
    } else {
        const qsizetype oldLast = newLast - (lines - oldLineCount);
        m_layout.linesReplaced(first, oldLast + 1 - first, newLast + 1 - first);
    }
    // The line on top may have been removed, or may now have fewer rows than were scrolled off.
    m_topLine = std::min(m_topLine, lines - 1);
    if (m_topRow >= m_layout.rowCount(m_topLine))
        m_topRow = 0;
    m_desiredX = -1;
    updateScrollBars();
    viewport()->update();
    updateHistorySignals();
    emit textChanged();
}

// Only moves the view's own positions along with the change; layout, language and signals are left
// to the method that made it. Text put in exactly at either end of the selection counts as outside
// it.
void TextView::bufferChanged(const TextBuffer::Change& change)
{
    // Text changed inside the person's selection makes it no longer what they chose.
    const bool inside = change.removed > 0
        ? change.from < selectionEnd() && change.from + change.removed > selectionStart()
        : change.from > selectionStart() && change.from < selectionEnd();
    if (inside)
        m_selectedBy = By::Program;
    m_anchor = change.follow(m_anchor);
    m_caret = change.follow(m_caret);
    // Any edit ends typing over what the language added.
    m_added = {};
}

void TextView::typeText(const QString& text)
{
    if (m_readOnly)
        return;
    if (typeOver(text))
        return;
    // Consecutive typing is one undo step: the buffer's group stays open until something else happens.
    if (!m_typing) {
        m_buffer->beginGroup();
        m_typing = true;
    }
    // The text goes in as given, breaks included; converting them is done by replaceSelection().
    edit(selectionStart(), selectionEnd() - selectionStart(), text);
    // What the language adds (a closing tag's name) is part of the same typing, so one undo takes both. It
    // goes after the caret, so that typing it out steps over it rather than putting it in twice.
    if (m_language) {
        const QString more = m_language->completion(m_caret, text);
        if (!more.isEmpty()) {
            const qsizetype at = m_caret;
            edit(at, 0, more, Caret::Before);
            // Set after the edit, since bufferChanged() clears it. Four units added at 20 give 20
            // to 24.
            m_added = {at, at + more.size()};
        }
    }
}

// A character typed in front of the same one in the text the language added moves the caret over it, in the
// same typing: nothing is put in.
bool TextView::typeOver(const QString& text)
{
    if (hasSelection() || m_caret < m_added.first || m_caret + text.size() > m_added.second
        || m_buffer->text(m_caret, text.size()) != text)
        return false;
    const qsizetype old = m_caret;
    m_anchor = m_caret = old + text.size();
    m_desiredX = -1;
    // Nothing was selected, so the old caret was the anchor too. Once the caret reaches the end of
    // the added text, selectionMoved() forgets that text, and the next character is put in as
    // usual.
    selectionMoved(old, old);
    return true;
}

// Ends the group typeText() opened, which makes the run of typing one finished undo step. Costs
// nothing when no typing is open, so it can be called freely before moves, edits and history
// steps.
void TextView::closeTyping()
{
    if (!m_typing)
        return;
    m_typing = false;
    m_buffer->endGroup();
    updateHistorySignals();
}

// Typing is closed first, so the replacement is an undo step of its own. Whether the view is
// read-only is for the caller to ask, as paste() does.
void TextView::replaceSelection(const QString& text)
{
    closeTyping();
    edit(selectionStart(), selectionEnd() - selectionStart(), withDocumentBreaks(text));
}

// Lets a function change the buffer directly, as often as it likes, in one undo step. Since edit()
// is bypassed, nothing here knows which lines changed, so language and layout start afresh. A
// range it returns becomes the selection.
void TextView::changeBuffer(const std::function<std::optional<TextBuffer::Range>(TextBuffer&)>& change)
{
    const bool announce = QAccessible::isActive();
    const QString old = announce ? m_buffer->text() : QString();
    const qsizetype oldAnchor = m_anchor;
    const qsizetype oldCaret = m_caret;
    beginUndoGroup();
    const std::optional<TextBuffer::Range> selected = change(*m_buffer);
    endUndoGroup();
    if (m_language)
        m_language->reset(m_buffer);
    m_layout.clear();
    m_widestLine = 0;
    m_topLine = std::min(m_topLine, m_buffer->lineCount() - 1);
    m_topRow = 0;
    m_desiredX = -1;
    // The caret and anchor have followed every change; a range given is the program's selection.
    if (selected) {
        m_anchor = selected->from;
        m_caret = selected->from + selected->length;
        m_selectedBy = By::Program;
    }
    // A range from the function may lie beyond the text or split a pair, so both ends are snapped
    // before use.
    m_anchor = snapped(m_anchor);
    m_caret = snapped(m_caret);
    updateScrollBars();
    viewport()->update();
    updateHistorySignals();
    if (announce) {
        QAccessibleTextUpdateEvent event(this, 0, old, m_buffer->text());
        QAccessible::updateAccessibility(&event);
    }
    emit textChanged();
    selectionMoved(oldAnchor, oldCaret);
}

void TextView::cut()
{
    if (m_readOnly || !hasSelection())
        return;
    copy();
    clear();
}

void TextView::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void TextView::paste()
{
    if (m_readOnly)
        return;
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        replaceSelection(text);
}

void TextView::clear()
{
    closeTyping();
    if (hasSelection())
        edit(selectionStart(), selectionEnd() - selectionStart(), {});
}

// Groups may be nested; only the outermost notes the step count and the selection to return to.
// Typing is closed first so that it stays a step of its own and is counted already.
void TextView::beginUndoGroup()
{
    closeTyping();
    if (m_groupDepth++ == 0) {
        m_groupSteps = m_buffer->stepsDone();
        m_groupSelection = {m_anchor, m_caret};
    }
    m_buffer->beginGroup();
}

// Keeps the selection from before the group under the number of steps after it. A group that takes
// the count from 4 to 5 is stored under 5, which is what stepHistory() looks up before undoing it.
// A group that added no step stores nothing. Each call must match a beginUndoGroup().
void TextView::endUndoGroup()
{
    m_buffer->endGroup();
    if (--m_groupDepth == 0 && m_buffer->stepsDone() > m_groupSteps)
        m_stepSelections[m_buffer->stepsDone()] = m_groupSelection;
    updateHistorySignals();
}

// Typing still under way counts as well, because undo() closes it into a step first.
bool TextView::isUndoAvailable() const
{
    return m_buffer->canUndo() || m_typing;
}

bool TextView::isRedoAvailable() const
{
    return m_buffer->canRedo();
}

void TextView::undo()
{
    stepHistory(false);
}

void TextView::redo()
{
    stepHistory(true);
}

void TextView::stepHistory(bool forward)
{
    closeTyping();
    const qsizetype oldLines = m_buffer->lineCount();
    const qsizetype oldLength = m_buffer->length();
    const qsizetype oldAnchor = m_anchor;
    const qsizetype oldCaret = m_caret;
    // Read after typing is closed and before the step is taken, so it is the number under which
    // endUndoGroup() stored the selection.
    const size_t step = m_buffer->stepsDone();
    const std::optional<TextBuffer::Range> range = forward ? m_buffer->redo() : m_buffer->undo();
    if (!range)
        return;
    // The buffer names the changed span as it now is; the text before and after it is as it was.
    const qsizetype delta = m_buffer->length() - oldLength;
    // The span's old length follows from the change in total length. Undoing the insertion of 3
    // units leaves a span of 0 and a delta of -3, so the old length was 0 + 3 = 3.
    afterChange(oldLines, range->from, range->length - delta, range->length);
    const auto given = forward ? m_stepSelections.end() : m_stepSelections.find(step);
    const bool back = given != m_stepSelections.end();
    // Undoing a group restores the selection it began with; any other step, and each redo, selects
    // the span that changed.
    m_anchor = snapped(back ? given->second.first : range->from);
    m_caret = snapped(back ? given->second.second : range->from + range->length);
    m_selectedBy = By::Program;
    selectionMoved(oldAnchor, oldCaret);
    // What the span held before is gone from the buffer: assistive technology hears of the span as it is.
    if (range->length <= SmallEdit || QAccessible::isActive()) {
        QAccessibleTextUpdateEvent event(this, int(range->from), QString(), m_buffer->text(range->from, range->length));
        QAccessible::updateAccessibility(&event);
    }
}

bool TextView::isModified() const
{
    return m_forcedModified || m_buffer->isModified();
}

// Setting it true only raises the view's own flag, while false also marks the buffer clean. Typing
// is closed first, so that the clean mark falls on a finished step.
void TextView::setModified(bool modified)
{
    m_forcedModified = modified;
    if (!modified) {
        closeTyping();
        m_buffer->setClean();
    }
    updateHistorySignals();
}

// Compares with what was last announced, so it can be called after anything that might matter and
// sends only real changes. Each value is stored before its signal, so a listener that leads back
// here does not set off the same signal again.
void TextView::updateHistorySignals()
{
    const bool undo = isUndoAvailable();
    const bool redo = isRedoAvailable();
    const bool modified = isModified();
    if (undo != m_couldUndo) {
        m_couldUndo = undo;
        emit undoAvailable(undo);
    }
    if (redo != m_couldRedo) {
        m_couldRedo = redo;
        emit redoAvailable(redo);
    }
    if (modified != m_wasModified) {
        m_wasModified = modified;
        emit modificationChanged(modified);
    }
}
