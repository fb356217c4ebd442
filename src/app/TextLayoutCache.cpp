/*
 * Lays out a text buffer's lines on demand and answers where columns, rows and x positions fall in
 * them. A line is kept as one or more pieces, so that a very long line costs layouts for the
 * pieces in view and estimates for the rest. Queries go through line(), which makes the pieces,
 * measure(), which sums their sizes, and layout(), which makes a piece's QTextLayout when it is
 * missing. A negative width or row count on a line means its sums must be made again. Edits are
 * reported through lineEdited() and linesReplaced(), and retain() ends a frame by dropping what it
 * did not use.
 */
#include "TextLayoutCache.h"

#include "Encoding.h"
#include "TextBuffer.h"
#include "TextLanguage.h"

#include <QFontMetricsF>
#include <QTextLine>
#include <QtMath>
#include <algorithm>

namespace {

// Lines are laid out on one row while not wrapping; the width only has to exceed any piece's.
constexpr qreal UnwrappedWidth = 4e6;

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Where to end a piece that should end near `at`: after a space close before it, else at `at` moved back off a
// surrogate pair's second half and off combining marks, so no character is drawn in two pieces.
qsizetype snap(QStringView text, qsizetype from, qsizetype at)
{
    // The search for a space goes back an eighth of a piece at most. The bound from + 1 keeps the
    // piece from coming out empty, so cutPoints() moves on at each turn.
    for (qsizetype i = at; i > std::max(from + 1, at - TextLayoutCache::PieceUnits / 8); --i) {
        if (isSpace(text[i - 1]))
            return i;
    }
    qsizetype i = at;
    while (i > from + 1 && (text[i].isLowSurrogate() || text[i].isMark()))
        --i;
    return i;
}

// Piece lengths for a span of text.
std::vector<qsizetype> cutPoints(QStringView text)
{
    std::vector<qsizetype> lengths;
    qsizetype from = 0;
    const qsizetype size = text.size();
    // Text of up to two pieces' length stays whole, which spares a piece from being cut again at
    // each small edit. After a cut more than PieceUnits remain, so the last length is no tiny
    // scrap: 2.5 times PieceUnits gives one piece of about 1 and one of about 1.5.
    while (size - from > 2 * TextLayoutCache::PieceUnits) {
        const qsizetype to = snap(text, from, from + TextLayoutCache::PieceUnits);
        lengths.push_back(to - from);
        from = to;
    }
    lengths.push_back(size - from);
    return lengths;
}

// Formats of a piece's own units moved past the preedit text shown at `at`.
QList<QTextLayout::FormatRange> aroundPreedit(const QList<QTextLayout::FormatRange>& formats, int at, int size)
{
    QList<QTextLayout::FormatRange> out;
    for (QTextLayout::FormatRange range : formats) {
        if (range.start >= at) {
            range.start += size;
        } else if (range.start + range.length > at) {
            // A range across the preedit is split in two. Start 2, length 6, with a preedit of 3
            // units at 5, gives start 2, length 3 and start 8, length 3; the preedit's own units
            // get no format.
            QTextLayout::FormatRange after = range;
            range.length = at - range.start;
            after.start = at + size;
            after.length -= range.length;
            out.append(range);
            range = after;
        }
        out.append(range);
    }
    return out;
}

} // namespace

TextLayoutCache::TextLayoutCache(const TextBuffer* buffer)
    : m_buffer(buffer)
{
    // Sets the row height and the width of an x too, which the estimates in measure() need.
    setFont(QFont());
}

TextLayoutCache::~TextLayoutCache() = default;

void TextLayoutCache::setBuffer(const TextBuffer* buffer)
{
    m_buffer = buffer;
    // The preedit's line and column belong to the old buffer and mean nothing in the new one.
    m_preedit.clear();
    m_preeditLine = -1;
    clear();
}

void TextLayoutCache::setLanguage(TextLanguage* language)
{
    m_language = language;
    clear();
}

void TextLayoutCache::setFont(const QFont& font)
{
    m_font = font;
    // Rounded up to a whole number, so that rows stacked by this height start at whole positions.
    m_rowHeight = qCeil(QFontMetricsF(font).height());
    m_charWidth = QFontMetricsF(font).horizontalAdvance(u'x');
    clear();
}

void TextLayoutCache::setTabStopDistance(qreal distance)
{
    m_tabStop = distance;
    clear();
}

void TextLayoutCache::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    // Unwrapped lines are placed as a whole; wrapped rows are placed in their layouts.
    if (m_wrap)
        clear();
}

void TextLayoutCache::setWidth(qreal width)
{
    // At least 1, because measure() divides by it.
    width = std::max<qreal>(width, 1);
    if (qFuzzyCompare(width, m_width))
        return;
    m_width = width;
    // Unwrapped layouts do not depend on the view's width; lineX() reads it afresh at each call.
    if (m_wrap)
        clear();
}

void TextLayoutCache::setWrapping(bool on)
{
    if (on == m_wrap)
        return;
    m_wrap = on;
    clear();
}

// Drops sizes along with layouts; the lines come back through line() as they are asked for.
void TextLayoutCache::clear()
{
    m_lines.clear();
}

// Makes the piece at the preedit's place be laid out and measured anew. pieceAt() picks the same
// piece as holdsPreedit(): at a boundary the one after it, at the line's end the last one. A line
// not in the cache needs nothing.
void TextLayoutCache::dropPreeditPiece()
{
    if (m_preeditLine < 0)
        return;
    const auto it = m_lines.find(m_preeditLine);
    if (it == m_lines.end())
        return;
    Line& l = it->second;
    Piece& piece = l.pieces[pieceAt(l, m_preeditColumn)];
    piece.layout.reset();
    piece.width = -1;
    piece.rows = -1;
    piece.measured = false;
    l.width = -1;
    l.rows = -1;
}

void TextLayoutCache::setPreedit(qsizetype line, qsizetype column, const QString& text, int cursor)
{
    // Called once for the old place, before the members change, and once for the new. Without the
    // first call the old piece would go on showing the preedit; with an empty text the second does
    // nothing.
    dropPreeditPiece();
    m_preedit = text;
    m_preeditLine = text.isEmpty() ? -1 : line;
    m_preeditColumn = column;
    m_preeditCursor = std::clamp(cursor, 0, int(text.size()));
    dropPreeditPiece();
}

TextLayoutCache::Line& TextLayoutCache::line(qsizetype index)
{
    const auto it = m_lines.find(index);
    if (it != m_lines.end())
        return it->second;
    Line& l = m_lines[index];
    const qsizetype length = m_buffer->lineLength(index);
    // A short line needs just its length here; its text is first read when it is laid out.
    if (length <= 2 * PieceUnits) {
        l.pieces.emplace_back();
        l.pieces.back().length = length;
        return l;
    }
    const QString text = m_buffer->lineText(index);
    qsizetype start = 0;
    for (const qsizetype pieceLength : cutPoints(text)) {
        Piece& piece = l.pieces.emplace_back();
        piece.start = start;
        piece.length = pieceLength;
        start += pieceLength;
    }
    return l;
}

// Replaces a piece that has grown too long by several new ones without layouts. The text is read
// from the buffer, so the buffer must already hold the edit that made the piece grow.
void TextLayoutCache::cut(Line& l, qsizetype lineIndex, size_t index)
{
    const Piece& piece = l.pieces[index];
    const QString text = m_buffer->text(m_buffer->lineStart(lineIndex) + piece.start, piece.length);
    std::vector<Piece> parts;
    qsizetype start = piece.start;
    for (const qsizetype length : cutPoints(text)) {
        Piece& part = parts.emplace_back();
        part.start = start;
        part.length = length;
        start += length;
    }
    l.pieces.erase(l.pieces.begin() + qsizetype(index));
    l.pieces.insert(l.pieces.begin() + qsizetype(index), std::make_move_iterator(parts.begin()),
        std::make_move_iterator(parts.end()));
}

bool TextLayoutCache::holdsPreedit(qsizetype lineIndex, const Piece& piece) const
{
    if (lineIndex != m_preeditLine)
        return false;
    // A preedit at a piece boundary shows in the piece after it, as the caret there does.
    const auto& pieces = m_lines.at(lineIndex).pieces;
    // The last piece is told by its address, so the argument must be the piece inside m_lines, not
    // a copy of it.
    const bool last = &piece == &pieces.back();
    return m_preeditColumn >= piece.start
        && (m_preeditColumn < piece.start + piece.length || (last && m_preeditColumn == piece.start + piece.length));
}

// Turns a column of the line into a position in the piece's layout, which has the preedit's units
// in it as well. For a piece starting at 100 with a preedit of 3 units at 105 and its cursor at 2,
// column 104 gives 4, column 105 gives 7 and column 106 gives 9.
int TextLayoutCache::toLayout(qsizetype lineIndex, const Piece& piece, qsizetype column) const
{
    const qsizetype inPiece = column - piece.start;
    if (!holdsPreedit(lineIndex, piece) || column < m_preeditColumn)
        return int(inPiece);
    if (column == m_preeditColumn)
        return int(inPiece + m_preeditCursor);
    return int(inPiece + m_preedit.size());
}

// The way back from toLayout(). With the same numbers, positions 5 to 8 all give column 105, since
// the preedit is not in the buffer, and position 9 gives 106.
qsizetype TextLayoutCache::fromLayout(qsizetype lineIndex, const Piece& piece, int position) const
{
    if (!holdsPreedit(lineIndex, piece))
        return piece.start + position;
    const qsizetype preeditAt = m_preeditColumn - piece.start;
    if (position <= preeditAt)
        return piece.start + position;
    if (position <= preeditAt + m_preedit.size())
        return m_preeditColumn;
    return piece.start + position - m_preedit.size();
}

void TextLayoutCache::layOut(qsizetype lineIndex, Piece& piece)
{
    QString text = m_buffer->text(m_buffer->lineStart(lineIndex) + piece.start, piece.length);
    piece.strays.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A low surrogate after a high one is half of a real character, not a stray byte. The
        // stray's place and byte value are noted for pieces() to hand on; one unit replaces one
        // unit, so columns stay as they are.
        if (DocumentFile::isStrayByteChar(c) && (i == 0 || !text[i - 1].isHighSurrogate())) {
            piece.strays.push_back({i, uchar(c - DocumentFile::StrayByteBase)});
            text[i] = QChar(0x00A0); // a blank that does not end a word
        }
    }
    auto layout = std::make_unique<QTextLayout>(text, m_font);
    layout->setCacheEnabled(true);
    QTextOption option;
    option.setTabStopDistance(m_tabStop);
    option.setWrapMode(m_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    if (holdsPreedit(lineIndex, piece))
        layout->setPreeditArea(int(m_preeditColumn - piece.start), m_preedit);
    if (m_language) {
        // Formats go in before the layout is made: setting them later throws the layout away.
        piece.formatKey = m_language->formatKey(lineIndex, piece.start, piece.length);
        QList<QTextLayout::FormatRange> formats = m_language->formats(lineIndex, piece.start, piece.length);
        if (holdsPreedit(lineIndex, piece))
            formats = aroundPreedit(formats, int(m_preeditColumn - piece.start), int(m_preedit.size()));
        layout->setFormats(formats);
    }
    int rows = 0;
    qreal width = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        // Unwrapped, the first row takes the whole piece, and aligning is left to lineX().
        row.setLineWidth(m_wrap ? m_width : UnwrappedWidth);
        qreal x = 0;
        if (m_wrap) {
            const qreal room = std::max<qreal>(0, m_width - row.naturalTextWidth());
            if (m_alignment & Qt::AlignRight)
                x = room;
            else if (m_alignment & Qt::AlignHCenter)
                x = room / 2;
        }
        // Rows are set at multiples of the common row height, not of their own, so a fallback font
        // with taller glyphs does not shift the rows below.
        row.setPosition(QPointF(x, rows * m_rowHeight));
        width = std::max(width, row.naturalTextWidth());
        ++rows;
    }
    layout->endLayout();
    rows = std::max(rows, 1);
    // From here on a caller that needs the line's sums must call measure() again, as they may just
    // have been dropped.
    if (width != piece.width || rows != piece.rows) {
        // Its line's sums held an estimate (or an older measure) of this piece.
        Line& l = m_lines.at(lineIndex);
        l.width = -1;
        l.rows = -1;
    }
    piece.width = width;
    piece.rows = rows;
    piece.measured = true;
    piece.layout = std::move(layout);
}

QTextLayout* TextLayoutCache::layout(qsizetype lineIndex, Piece& piece)
{
    if (!piece.layout)
        layOut(lineIndex, piece);
    // Marks the piece as used in this frame; retain() throws away the layouts of pieces without
    // the mark.
    piece.used = m_frame;
    return piece.layout.get();
}

void TextLayoutCache::measure(qsizetype lineIndex, Line& l)
{
    if (l.width >= 0)
        return;
    // A line of one piece is laid out. In a longer one, a piece not laid out yet counts as its units times the
    // width of an x (exact for a fixed-pitch font and plain text), so that showing or editing one place of a
    // long line lays out only the pieces in view; a piece's true size replaces the estimate once laid out.
    if (l.pieces.size() == 1 && !l.pieces.front().measured)
        layOut(lineIndex, l.pieces.front());
    qreal width = 0;
    int rows = 0;
    for (Piece& piece : l.pieces) {
        // With 1200 units, an x 8 wide and a view 600 wide, the estimate is 9600 wide and 16 rows.
        // The piece stays unmeasured, so the estimate is made again whenever the line is summed.
        if (!piece.measured) {
            piece.width = qreal(piece.length) * m_charWidth;
            piece.rows = m_wrap ? std::max(1, qCeil(piece.width / m_width)) : 1;
        }
        width += piece.width;
        rows += piece.rows;
    }
    l.width = width;
    l.rows = rows;
}

// Takes rowIndex counted from the line's top and leaves it counted from the top of the piece
// returned, which is laid out by then. Say the first piece is estimated at 16 rows and row 15 is
// wanted: laid out, it has 14, so the next turn moves to the second piece with rowIndex 1.
size_t TextLayoutCache::locateRow(qsizetype lineIndex, Line& l, int& rowIndex)
{
    // Walks the pieces by their rows; the piece landed on is laid out, and if it has fewer rows than its
    // estimate said, the walk goes on from there.
    size_t p = 0;
    for (;;) {
        measure(lineIndex, l);
        while (p + 1 < l.pieces.size() && rowIndex >= l.pieces[p].rows) {
            rowIndex -= l.pieces[p].rows;
            ++p;
        }
        layout(lineIndex, l.pieces[p]);
        if (rowIndex < l.pieces[p].rows || p + 1 >= l.pieces.size())
            break;
    }
    // A row past the line's end becomes the last row of the last piece.
    rowIndex = std::clamp(rowIndex, 0, l.pieces[p].layout->lineCount() - 1);
    return p;
}

// The same walk as locateRow(), along x in an unwrapped line: x comes back counted from the left
// of the piece returned. An x before the line stays in the first piece, one past the end in the
// last.
size_t TextLayoutCache::locateX(qsizetype lineIndex, Line& l, qreal& x)
{
    size_t p = 0;
    for (;;) {
        measure(lineIndex, l);
        while (p + 1 < l.pieces.size() && x >= l.pieces[p].width) {
            x -= l.pieces[p].width;
            ++p;
        }
        layout(lineIndex, l.pieces[p]);
        if (x < l.pieces[p].width || p + 1 >= l.pieces.size())
            break;
    }
    return p;
}

size_t TextLayoutCache::pieceAt(const Line& l, qsizetype column) const
{
    // The last piece starting at or before the column.
    const auto it = std::upper_bound(
        l.pieces.begin(), l.pieces.end(), column, [](qsizetype c, const Piece& p) { return c < p.start; });
    // A column at a boundary belongs to the piece that starts there, and one past the line's end
    // to the last piece.
    return it == l.pieces.begin() ? 0 : size_t(it - l.pieces.begin() - 1);
}

// Adds up the widths of the pieces before this one. The line must have been measured, or a width
// may still be -1.
qreal TextLayoutCache::pieceX(const Line& l, size_t piece) const
{
    qreal x = 0;
    for (size_t i = 0; i < piece; ++i)
        x += l.pieces[i].width;
    return x;
}

int TextLayoutCache::pieceFirstRow(const Line& l, size_t piece) const
{
    int row = 0;
    for (size_t i = 0; i < piece; ++i)
        row += l.pieces[i].rows;
    return row;
}

qreal TextLayoutCache::lineX(qsizetype lineIndex, Line& l)
{
    if (m_wrap)
        return 0;
    measure(lineIndex, l);
    const qreal room = std::max<qreal>(0, m_width - l.width);
    if (m_alignment & Qt::AlignRight)
        return room;
    if (m_alignment & Qt::AlignHCenter)
        return room / 2;
    return 0;
}

// May be partly an estimate while pieces of a long wrapped line are not laid out, and may change
// once they are.
int TextLayoutCache::rowCount(qsizetype lineIndex)
{
    if (!m_wrap)
        return 1;
    Line& l = line(lineIndex);
    measure(lineIndex, l);
    return l.rows;
}

qreal TextLayoutCache::lineWidth(qsizetype lineIndex)
{
    Line& l = line(lineIndex);
    measure(lineIndex, l);
    return l.width;
}

namespace {

// The visual line of a layout that shows a position: the last one starting at or before it.
int layoutRowOf(const QTextLayout* layout, int position)
{
    int row = 0;
    for (int i = 1; i < layout->lineCount(); ++i) {
        // A position where one row ends and the next begins counts as the start of the next.
        if (layout->lineAt(i).textStart() <= position)
            row = i;
        else
            break;
    }
    return row;
}

} // namespace

TextLayoutCache::Row TextLayoutCache::row(qsizetype lineIndex, int rowIndex)
{
    Line& l = line(lineIndex);
    measure(lineIndex, l);
    if (!m_wrap) {
        const qsizetype length = l.pieces.back().start + l.pieces.back().length;
        return {0, length, lineX(lineIndex, l), l.width};
    }
    rowIndex = std::clamp(rowIndex, 0, l.rows - 1);
    const size_t p = locateRow(lineIndex, l, rowIndex);
    Piece& piece = l.pieces[p];
    const QTextLine tl = piece.layout->lineAt(rowIndex);
    // The bounds are turned back into buffer columns, so a row filled by the preedit alone has
    // length 0.
    const qsizetype start = fromLayout(lineIndex, piece, tl.textStart());
    const qsizetype end = fromLayout(lineIndex, piece, tl.textStart() + tl.textLength());
    return {start, end - start, tl.x(), tl.naturalTextWidth()};
}

int TextLayoutCache::rowOf(qsizetype lineIndex, qsizetype column)
{
    if (!m_wrap)
        return 0;
    Line& l = line(lineIndex);
    measure(lineIndex, l);
    const size_t p = pieceAt(l, column);
    Piece& piece = l.pieces[p];
    const int inPiece = layoutRowOf(layout(lineIndex, piece), toLayout(lineIndex, piece, column));
    // Laying out the piece may have dropped the line's sums; they are made again here.
    measure(lineIndex, l);
    return pieceFirstRow(l, p) + inPiece;
}

qreal TextLayoutCache::cursorToX(qsizetype lineIndex, qsizetype column)
{
    Line& l = line(lineIndex);
    measure(lineIndex, l);
    const size_t p = pieceAt(l, column);
    Piece& piece = l.pieces[p];
    const QTextLayout* lay = layout(lineIndex, piece);
    const int position = toLayout(lineIndex, piece, column);
    const qreal x = lay->lineAt(layoutRowOf(lay, position)).cursorToX(position);
    if (m_wrap)
        return x;
    // Asked after the piece is laid out, so that the line's width holds the piece's true size and
    // not its estimate.
    const qreal lineOffset = lineX(lineIndex, l);
    return lineOffset + pieceX(l, p) + x;
}

qsizetype TextLayoutCache::xToColumn(qsizetype lineIndex, int rowIndex, qreal x)
{
    Line& l = line(lineIndex);
    measure(lineIndex, l);
    size_t p = 0;
    int inPiece = 0;
    if (m_wrap) {
        // Goes in as a row of the line and comes out of locateRow() as a row of the piece.
        // Unwrapped, x is changed in that way instead and the row asked for plays no part.
        inPiece = std::clamp(rowIndex, 0, l.rows - 1);
        p = locateRow(lineIndex, l, inPiece);
    } else {
        x -= lineX(lineIndex, l);
        p = locateX(lineIndex, l, x);
    }
    Piece& piece = l.pieces[p];
    const QTextLine tl = piece.layout->lineAt(std::min(inPiece, piece.layout->lineCount() - 1));
    return fromLayout(lineIndex, piece, tl.xToCursor(x));
}

// Walks the line with a running x and row and lays out just the pieces that meet the view. The
// layout and stray pointers returned point into the cache, so they hold only until the piece is
// laid out again or dropped.
std::vector<TextLayoutCache::Placed> TextLayoutCache::pieces(
    qsizetype lineIndex, int firstRow, int lastRow, qreal left, qreal right)
{
    Line& l = line(lineIndex);
    measure(lineIndex, l);
    std::vector<Placed> out;
    const qreal x0 = lineX(lineIndex, l);
    qreal x = x0;
    int row = 0;
    for (Piece& piece : l.pieces) {
        const bool inView
            = m_wrap ? row + piece.rows > firstRow && row <= lastRow : x + piece.width >= left && x <= right;
        if (inView) {
            // An edit elsewhere may have changed how the piece reads (a comment opened above it).
            if (m_language && piece.layout
                && m_language->formatKey(lineIndex, piece.start, piece.length) != piece.formatKey)
                piece.layout.reset();
            layout(lineIndex, piece);
            const bool preedit = holdsPreedit(lineIndex, piece);
            // Unwrapped, every piece is on the line's one row.
            out.push_back({layout(lineIndex, piece), piece.start, piece.length, m_wrap ? 0 : x, m_wrap ? row : 0,
                preedit ? m_preeditColumn - piece.start : -1, preedit ? int(m_preedit.size()) : 0, &piece.strays});
        }
        // Taken after the layout, so the pieces that follow are placed by this one's true size.
        row += piece.rows;
        x += piece.width;
        if (m_wrap ? row > lastRow : x > right)
            break;
    }
    return out;
}

// Merges the pieces the edit touches into one without a layout and moves the starts of those after
// it; their layouts stay. With pieces of 1000, 1000 and 1200 units, removing 300 at column 900 and
// inserting 10 touches the first two: they become one of 1710, and the third now starts at 1710.
void TextLayoutCache::lineEdited(qsizetype lineIndex, qsizetype column, qsizetype removed, qsizetype inserted)
{
    const auto it = m_lines.find(lineIndex);
    if (it == m_lines.end())
        return;
    Line& l = it->second;
    const size_t first = pieceAt(l, column);
    const size_t last = pieceAt(l, column + removed);
    qsizetype length = 0;
    for (size_t i = first; i <= last; ++i)
        length += l.pieces[i].length;
    Piece merged;
    merged.start = l.pieces[first].start;
    merged.length = length - removed + inserted;
    l.pieces.erase(l.pieces.begin() + qsizetype(first) + 1, l.pieces.begin() + qsizetype(last) + 1);
    l.pieces[first] = std::move(merged);
    for (size_t i = first + 1; i < l.pieces.size(); ++i)
        l.pieces[i].start += inserted - removed;
    // An emptied piece goes unless it is the only one: an empty line still needs a piece to lay
    // out.
    if (l.pieces[first].length == 0 && l.pieces.size() > 1) {
        l.pieces.erase(l.pieces.begin() + qsizetype(first));
        l.pieces.front().start = 0;
    } else if (l.pieces[first].length > 2 * PieceUnits) {
        cut(l, lineIndex, first);
    }
    l.width = -1;
    l.rows = -1;
}

void TextLayoutCache::linesReplaced(qsizetype first, qsizetype oldCount, qsizetype newCount)
{
    const qsizetype delta = newCount - oldCount;
    auto it = m_lines.lower_bound(first);
    while (it != m_lines.end() && it->first < first + oldCount)
        it = m_lines.erase(it);
    if (delta == 0)
        return;
    // All are taken out before any is put back, so that a moved line cannot land on the number of
    // one still waiting.
    std::vector<std::pair<qsizetype, Line>> moved;
    while (it != m_lines.end()) {
        moved.emplace_back(it->first + delta, std::move(it->second));
        it = m_lines.erase(it);
    }
    for (auto& [index, l] : moved)
        m_lines.emplace(index, std::move(l));
    // A preedit below the replaced lines moves along with its line.
    if (m_preeditLine >= first + oldCount)
        m_preeditLine += delta;
}

// Call it after a frame's layouts have been asked for. Lines outside first to last go entirely,
// save for the line given as keep. In the lines that stay, pieces not used this frame lose their
// layouts but keep their measured sizes, so the line's sums remain true.
void TextLayoutCache::retain(qsizetype first, qsizetype last, qsizetype keep)
{
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        if ((it->first < first || it->first > last) && it->first != keep) {
            it = m_lines.erase(it);
            continue;
        }
        for (Piece& piece : it->second.pieces) {
            if (piece.used != m_frame)
                piece.layout.reset();
        }
        ++it;
    }
    // Starts the next frame: no piece counts as used until layout() is asked for it again.
    ++m_frame;
}
