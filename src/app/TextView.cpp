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
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        Q_UNUSED(type);
        if (mimeType != u"text/plain" || !m_view || m_view->anchor() != m_anchor || m_view->caret() != m_caret)
            return {};
        return m_view->selectedText();
    }

private:
    QPointer<TextView> m_view;
    qsizetype m_anchor;
    qsizetype m_caret;
};

} // namespace

// The view's selection, kept by its document: the view hears when the document moves it.
class TextView::ViewSelection : public Document::Selection
{
public:
    ViewSelection(Document& document, TextView* view)
        : Selection(document)
        , m_view(view)
    {
    }

protected:
    void moved(qsizetype oldAnchor, qsizetype oldCaret) override { m_view->selectionMoved(oldAnchor, oldCaret); }
    void reveal() override { m_view->ensureCaretVisible(); }
    // Called from the document's destructor, this selection already let go: the view goes back to a document
    // of its own at once, so that nothing it does after reaches the one going.
    void documentGone() override { m_view->attach(nullptr); }

private:
    TextView* m_view;
};

TextView::TextView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_layout(nullptr)
{
    attach(nullptr);
    TextViewAccessible::install();
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_layout.setFont(font());
    viewport()->setCursor(Qt::IBeamCursor);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setScrollBars(ScrollBars::Both);
}

TextView::~TextView()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_documentConnections))
        disconnect(connection);
    m_selection.reset();
    if (m_language)
        m_document->removeListener(m_language);
}

void TextView::setDocument(Document* document)
{
    attach(document);
}

void TextView::attach(Document* document)
{
    if (m_document && m_selection && m_selection->document())
        closeTyping();
    for (const QMetaObject::Connection& connection : std::as_const(m_documentConnections))
        disconnect(connection);
    m_documentConnections.clear();
    m_selection.reset();
    if (m_document && m_language)
        m_document->removeListener(m_language);
    std::unique_ptr<Document> old;
    if (!document) {
        old = std::move(m_ownDocument);
        m_ownDocument = std::make_unique<Document>();
        document = m_ownDocument.get();
    } else if (document != m_ownDocument.get()) {
        old = std::move(m_ownDocument);
    }
    m_document = document;
    m_buffer = &document->buffer();
    m_selection = std::make_unique<ViewSelection>(*document, this);
    // The view taking a document is the one the person works in until another takes the focus.
    document->setCurrentSelection(m_selection.get());
    m_documentConnections = {
        connect(document, &Document::contentsChanged, this, &TextView::contentsChanged),
        connect(document, &Document::textReset, this, &TextView::textReset),
        connect(document, &Document::undoAvailable, this, &TextView::undoAvailable),
        connect(document, &Document::redoAvailable, this, &TextView::redoAvailable),
        connect(document, &Document::modificationChanged, this, &TextView::modificationChanged),
        connect(document, &Document::loadingChanged, this, &TextView::setReadOnly),
    };
    m_layout.setBuffer(m_buffer);
    if (m_language) {
        document->addListener(m_language);
        m_language->reset(m_buffer);
    }
    m_preedit.clear();
    m_added = {};
    m_topLine = m_topRow = 0;
    m_widestLine = 0;
    m_desiredX = -1;
    updateScrollBars();
    updateCaret();
    viewport()->update();
    emit undoAvailable(document->isUndoAvailable());
    emit redoAvailable(document->isRedoAvailable());
    emit textChanged();
}

void TextView::setLanguage(TextLanguage* language)
{
    if (m_language)
        m_document->removeListener(m_language);
    m_language = language;
    if (m_language) {
        m_document->addListener(m_language);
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

void TextView::setText(const QString& text)
{
    m_document->setText(text, Document::Breaks::AsGiven);
}

void TextView::textReset()
{
    const bool announce = QAccessible::isActive();
    m_layout.clear();
    m_layout.setPreedit(-1, 0, {}, 0);
    m_preedit.clear();
    m_added = {};
    m_topLine = m_topRow = 0;
    m_widestLine = 0;
    m_desiredX = -1;
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    updateCaret();
    viewport()->update();
    if (announce) {
        QAccessibleTextUpdateEvent event(this, 0, QString(), m_buffer->text());
        QAccessible::updateAccessibility(&event);
    }
    emit textChanged();
}

void TextView::appendChunk(QString chunk, qsizetype from)
{
    m_document->appendLoaded(std::move(chunk), from);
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
    m_widestLine = 0;
    relayout();
}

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
    setViewportMargins(inside.left(), inside.top(), client.right() - inside.right(), client.bottom() - inside.bottom());
}

void TextView::setReadOnly(bool on)
{
    closeTyping();
    m_readOnly = on;
    setAttribute(Qt::WA_InputMethodEnabled, !on);
}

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
    return m_document->snapped(offset);
}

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

qsizetype TextView::previousChar(qsizetype offset) const
{
    if (offset <= 0)
        return 0;
    const qsizetype line = m_buffer->lineAt(offset);
    const qsizetype start = m_buffer->lineStart(line);
    if (offset <= start)
        return m_buffer->lineStart(line - 1) + m_buffer->lineLength(line - 1);
    --offset;
    if (offset > start && m_buffer->at(offset).isLowSurrogate() && m_buffer->at(offset - 1).isHighSurrogate())
        --offset;
    while (offset > start && m_buffer->at(offset).isMark())
        --offset;
    return offset;
}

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

std::pair<qsizetype, qsizetype> TextView::wordAt(qsizetype offset) const
{
    const auto [start, end] = lineRange(offset);
    if (start == end)
        return {start, end};
    // At the end of a word the word before counts.
    qsizetype at = offset < end ? offset : end - 1;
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

qsizetype TextView::offsetInRow(RowPos pos, qreal x) const
{
    return snapped(m_buffer->lineStart(pos.line) + m_layout.xToColumn(pos.line, pos.row, x));
}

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
    const qsizetype line = m_buffer->lineAt(caret());
    return m_layout.cursorToX(line, caret() - m_buffer->lineStart(line));
}

qsizetype TextView::verticalMove(qsizetype offset, int rows) const
{
    RowPos pos = rowOf(offset);
    const qreal x = m_desiredX >= 0 ? m_desiredX : caretX();
    int moved = 0;
    for (; moved < std::abs(rows); ++moved) {
        if (!(rows > 0 ? nextRow(pos) : previousRow(pos)))
            break;
    }
    if (moved == 0)
        return std::abs(rows) > 1 ? (rows > 0 ? m_buffer->length() : 0) : offset;
    return offsetInRow(pos, x);
}

int TextView::visibleRows() const
{
    return std::max(1, int((viewport()->height() - Margin) / m_layout.rowHeight()));
}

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
    QScrollBar* v = verticalScrollBar();
    const qsizetype lines = m_buffer->lineCount();
    const qsizetype maxTop = wrapsOnScreen() ? lines - 1 : std::max<qsizetype>(0, lines - visibleRows());
    {
        const QSignalBlocker block(v);
        v->setRange(0, int(std::min<qsizetype>(maxTop, INT_MAX)));
        v->setPageStep(visibleRows());
        v->setSingleStep(1);
        v->setValue(int(m_topLine));
    }
    QScrollBar* h = horizontalScrollBar();
    const int width = wrapsOnScreen() ? 0 : qCeil(m_widestLine) + 2 * Margin + 1;
    h->setRange(0, std::max(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(int(m_layout.rowHeight()));
}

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
    ensureVisible(caret());
    updateCaret();
}

void TextView::ensureVisible(qsizetype offset)
{
    // A view not yet shown has not had its size: it cannot tell which rows it will show, and scrolling by
    // its default size would leave the caret's row at the top. It scrolls once it has its size.
    if (testAttribute(Qt::WA_PendingResizeEvent)) {
        m_pendingReveal = offset;
        return;
    }
    reveal(offset);
}

void TextView::reveal(qsizetype offset)
{
    offset = std::clamp<qsizetype>(offset, 0, m_buffer->length());
    const RowPos caret = rowOf(offset);
    const int rows = visibleRows();
    const int distance = rowsFromTop(caret);
    if (distance < 0) {
        scrollToRow(caret);
    } else if (distance >= rows) {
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
        for (int i = 0; i < 3; ++i) {
            m_layout.xToColumn(caret.line, 0, std::max<qreal>(0, x - room));
            const qreal again = m_layout.cursorToX(caret.line, column);
            if (again == x)
                break;
            x = again;
        }
        m_widestLine = std::max(m_widestLine, m_layout.lineWidth(caret.line));
        updateScrollBars();
        QScrollBar* h = horizontalScrollBar();
        const int at = qFloor(x);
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

    QTextCharFormat selected;
    selected.setBackground(pal.brush(QPalette::Highlight));
    selected.setForeground(pal.brush(QPalette::HighlightedText));
    QTextCharFormat preedit;
    preedit.setFontUnderline(true);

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
                const auto toLayout = [&](qsizetype column) {
                    qsizetype position = column - piece.start;
                    if (piece.preeditColumn >= 0 && position > piece.preeditColumn)
                        position += piece.preeditLength;
                    return int(position);
                };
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
    if (m_caretShown && hasFocus() && m_caretRect.intersects(clip))
        painter.fillRect(m_caretRect, pal.color(QPalette::Text));

    if (clip.contains(viewport()->rect())) {
        m_layout.retain(m_topLine, lastLine, m_buffer->lineAt(caret()));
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
    const QRectF box(
        at.x() + left + 0.5, at.y() + row.y() + 1.5, std::max<qreal>(right - left, 2) - 1, row.height() - 3);
    QFont small = font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(std::max(4.0, small.pointSizeF() * 0.5));
    else
        small.setPixelSize(std::max(6, small.pixelSize() / 2));
    small.setStretch(QFont::Condensed);
    painter.save();
    painter.setPen(colour);
    painter.setFont(small);
    painter.drawRect(box);
    painter.drawText(box, Qt::AlignCenter, QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper());
    painter.restore();
}

void TextView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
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
    const QRect old = m_caretRect;
    m_caretRect = cursorRect();
    if (old != m_caretRect)
        viewport()->update(old.adjusted(-1, 0, 1, 0));
    viewport()->update(m_caretRect.adjusted(-1, 0, 1, 0));
}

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
    // The document's commands act where the person works.
    m_document->setCurrentSelection(m_selection.get());
    resetBlink();
}

void TextView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    closeTyping();
    m_blink.stop();
    m_caretShown = false;
    viewport()->update(m_caretRect.adjusted(-1, 0, 1, 0));
}

// --- Selection ---

void TextView::setSelection(qsizetype anchor, qsizetype caret, By by)
{
    m_document->setSelection(*m_selection, anchor, caret, by);
    m_desiredX = -1;
}

void TextView::moveTo(qsizetype offset, Move move)
{
    // A move up or down keeps the column it aims for.
    const qreal desiredX = m_desiredX;
    const qsizetype caret = snapped(offset);
    m_document->setSelection(*m_selection, move == Move::Keep ? caret : anchor(), caret, By::User);
    m_desiredX = desiredX;
}

void TextView::selectionMoved(qsizetype oldAnchor, qsizetype oldCaret)
{
    m_desiredX = -1;
    // Leaving the text the language added (or selecting) ends typing over it, for good.
    if (hasSelection() || caret() < m_added.first || caret() >= m_added.second)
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
    if (oldCaret != caret())
        emit cursorPositionChanged();
    notifyCaret();
}

void TextView::selectAll()
{
    setSelection(0, m_buffer->length(), By::User);
    setPrimarySelection();
}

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
            m_layout.retain(m_topLine, m_topLine + visibleRows(), m_buffer->lineAt(caret()));
    }
    if (wrapped)
        m_layout.retain(m_topLine, m_topLine + visibleRows(), m_buffer->lineAt(caret()));
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
        if (starts)
            starts->removeLast();
    }
    return lines;
}

QString TextView::selectedText() const
{
    return m_document->selectedText(*m_selection);
}

QMimeData* TextView::createMimeDataFromSelection() const
{
    auto* data = new QMimeData;
    data->setText(selectedText());
    return data;
}

void TextView::setPrimarySelection()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || !hasSelection())
        return;
    clipboard->setMimeData(new SelectionData(this, anchor(), caret()), QClipboard::Selection);
}

void TextView::notifyCaret()
{
    QAccessibleTextCursorEvent event(this, int(caret()));
    QAccessible::updateAccessibility(&event);
    if (hasSelection()) {
        QAccessibleTextSelectionEvent selection(this, int(selectionStart()), int(selectionEnd()));
        QAccessible::updateAccessibility(&selection);
    }
}

// --- Editing ---

void TextView::edit(qsizetype from, qsizetype length, QStringView text, Caret caret)
{
    // Assistive technology hears of every edit with its text; a large removal is read out of the buffer only
    // while some client listens.
    const bool announce = length <= SmallEdit || QAccessible::isActive();
    const QString removed = announce && length > 0 ? m_buffer->text(from, length) : QString();
    if (announce && !removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, int(from), removed);
        QAccessible::updateAccessibility(&event);
    }
    if (!text.isEmpty() && (text.size() <= SmallEdit || QAccessible::isActive())) {
        QAccessibleTextInsertEvent event(this, int(from), text.toString());
        QAccessible::updateAccessibility(&event);
    }
    m_announced = true;
    m_document->edit(*m_selection, from, length, text, caret);
    m_announced = false;
}

void TextView::contentsChanged(qsizetype from, qsizetype removed, qsizetype inserted, qsizetype linesBefore)
{
    // The text before `from` and after the changed span is as it was: only the lines the span touches are laid
    // out again, and the lines after it move. (An offset between a CR and its LF belongs to the line the pair
    // ends, so a CR meeting or leaving an LF is inside the span's first line.)
    // The language has heard of the change from the document already.
    const qsizetype lines = m_buffer->lineCount();
    const qsizetype first = m_buffer->lineAt(from);
    const qsizetype newLast = m_buffer->lineAt(from + inserted);
    const qsizetype lineStart = m_buffer->lineStart(first);
    const bool sameLine
        = first == newLast && lines == linesBefore && from + inserted <= lineStart + m_buffer->lineLength(first);
    if (sameLine) {
        m_layout.lineEdited(first, from - lineStart, removed, inserted);
    } else {
        const qsizetype oldLast = newLast - (lines - linesBefore);
        m_layout.linesReplaced(first, oldLast + 1 - first, newLast + 1 - first);
    }
    // Any edit ends typing over what the language added.
    m_added = {};
    m_topLine = std::min(m_topLine, lines - 1);
    if (m_topRow >= m_layout.rowCount(m_topLine))
        m_topRow = 0;
    m_desiredX = -1;
    updateScrollBars();
    updateCaret();
    viewport()->update();
    // What the span held before is gone from the buffer: assistive technology hears of the span as it is.
    if (!m_announced && (inserted + removed > 0) && (inserted <= SmallEdit || QAccessible::isActive())) {
        QAccessibleTextUpdateEvent event(this, int(from), QString(), m_buffer->text(from, inserted));
        QAccessible::updateAccessibility(&event);
    }
    emit textChanged();
}

void TextView::typeText(const QString& text)
{
    if (m_readOnly)
        return;
    if (typeOver(text))
        return;
    const qsizetype from = selectionStart();
    const qsizetype length = selectionEnd() - from;
    if (length > 0 && (length <= SmallEdit || QAccessible::isActive())) {
        QAccessibleTextRemoveEvent event(this, int(from), m_buffer->text(from, length));
        QAccessible::updateAccessibility(&event);
    }
    if (text.size() <= SmallEdit || QAccessible::isActive()) {
        QAccessibleTextInsertEvent event(this, int(from), text);
        QAccessible::updateAccessibility(&event);
    }
    m_announced = true;
    m_document->type(*m_selection, text);
    m_announced = false;
    // What the language adds (a closing tag's name) is part of the same typing, so one undo takes both. It
    // goes after the caret, so that typing it out steps over it rather than putting it in twice.
    if (m_language) {
        const QString more = m_language->completion(caret(), text);
        if (!more.isEmpty()) {
            const qsizetype at = caret();
            edit(at, 0, more, Caret::Before);
            m_added = {at, at + more.size()};
        }
    }
}

// A character typed in front of the same one in the text the language added moves the caret over it, in the
// same typing: nothing is put in.
bool TextView::typeOver(const QString& text)
{
    if (hasSelection() || caret() < m_added.first || caret() + text.size() > m_added.second
        || m_buffer->text(caret(), text.size()) != text)
        return false;
    const qsizetype at = caret() + text.size();
    const std::pair<qsizetype, qsizetype> added = m_added;
    m_document->setSelection(*m_selection, at, at, m_selection->by(), Document::Typing::GoesOn);
    m_added = added;
    return true;
}

void TextView::replaceSelection(const QString& text)
{
    closeTyping();
    replaceAnnounced(text);
}

void TextView::replaceAnnounced(const QString& text)
{
    const qsizetype from = selectionStart();
    const qsizetype length = selectionEnd() - from;
    if (length > 0 && (length <= SmallEdit || QAccessible::isActive())) {
        QAccessibleTextRemoveEvent event(this, int(from), m_buffer->text(from, length));
        QAccessible::updateAccessibility(&event);
    }
    m_announced = true;
    m_document->replaceSelection(*m_selection, text);
    m_announced = false;
    if (!text.isEmpty() && (text.size() <= SmallEdit || QAccessible::isActive())) {
        QAccessibleTextInsertEvent event(this, int(from), m_buffer->text(from, caret() - from));
        QAccessible::updateAccessibility(&event);
    }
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

void TextView::beginUndoGroup()
{
    m_document->beginUndoStep(*m_selection);
}

void TextView::endUndoGroup()
{
    m_document->endUndoStep();
}

bool TextView::isUndoAvailable() const
{
    return m_document->isUndoAvailable();
}

bool TextView::isRedoAvailable() const
{
    return m_document->isRedoAvailable();
}

void TextView::undo()
{
    m_document->undo(*m_selection);
}

void TextView::redo()
{
    m_document->redo(*m_selection);
}

bool TextView::isModified() const
{
    return m_document->isModified();
}

void TextView::setModified(bool modified)
{
    m_document->setModified(modified);
}
