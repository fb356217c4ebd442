#include "TextBuffer.h"

#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

// Offsets inside a buffer are 32-bit to halve the line index; a buffer never grows past this.
constexpr qsizetype MaxBufferUnits = std::numeric_limits<qint32>::max();

// The first index >= i of a CR or an LF, or end.
qsizetype nextBreakUnit(const char16_t* p, qsizetype i, qsizetype end)
{
#ifdef __SSE2__
    // Eight units at a time: lines run to dozens of units, so most of a text is skipped here.
    const __m128i lf = _mm_set1_epi16(short(LF));
    const __m128i cr = _mm_set1_epi16(short(CR));
    for (; i + 8 <= end; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, lf), _mm_cmpeq_epi16(v, cr)));
        if (mask)
            return i + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    for (; i < end; ++i) {
        if (p[i] == LF || p[i] == CR)
            return i;
    }
    return end;
}

} // namespace

TextBuffer::TextBuffer() = default;

TextBuffer::TextBuffer(QString text)
{
    setText(std::move(text));
}

TextBuffer::TextBuffer(const Snapshot& snapshot)
{
    for (size_t i = 0; i < snapshot.m_strings.size(); ++i)
        m_buffers.push_back({snapshot.m_strings[i], snapshot.m_breakEnds[i]});
    // The snapshot's spans are the pieces as they were, in order: the buffers' indexes are the strings'.
    for (const Snapshot::Span& span : snapshot.m_spans)
        m_root = join(m_root, newNode({int(span.string), quint32(span.from), quint32(span.length)}));
}

TextBuffer::~TextBuffer() = default;

void TextBuffer::setText(QString text)
{
    const qsizetype removed = length();
    m_buffers.clear();
    m_add = None;
    m_nodes.clear();
    m_free.clear();
    m_root = None;
    append(std::move(text), 0);
    m_history.clear();
    m_done = 0;
    m_clean = 0;
    m_groupOpen = false;
    notify({0, removed, length()});
}

void TextBuffer::appendChunk(QString chunk, qsizetype from)
{
    const qsizetype at = length();
    append(std::move(chunk), from);
    notify({at, 0, length() - at});
}

void TextBuffer::append(QString chunk, qsizetype from)
{
    from = std::clamp<qsizetype>(from, 0, chunk.size());
    if (chunk.size() > MaxBufferUnits) {
        // Only a text of gigabytes gets here; copying its slices is the lesser evil.
        for (; from < chunk.size(); from += MaxBufferUnits)
            append(chunk.mid(from, MaxBufferUnits), 0);
        return;
    }
    if (from == chunk.size())
        return;
    const auto size = quint32(chunk.size() - from);
    const int buffer = appendBuffer(std::move(chunk), from);
    m_root = join(m_root, newNode({buffer, quint32(from), size}));
}

int TextBuffer::appendBuffer(QString text, qsizetype from)
{
    Buffer buffer;
    buffer.text = std::move(text);
    indexBreaks(buffer, from, false);
    m_buffers.push_back(std::move(buffer));
    return int(m_buffers.size() - 1);
}

void TextBuffer::indexBreaks(Buffer& buffer, qsizetype from, bool appended) const
{
    const auto* p = reinterpret_cast<const char16_t*>(buffer.text.constData());
    const qsizetype end = buffer.text.size();
    std::vector<quint32>& ends = *buffer.breakEnds;
    // Text appended to the add buffer may complete a CR LF pair: that CR no longer ends a line of its own.
    if (appended && from > 0 && from < end && p[from - 1] == CR && p[from] == LF)
        ends.pop_back();
    if (!appended)
        ends.reserve(size_t((end - from) / 64));
    for (qsizetype i = nextBreakUnit(p, from, end); i < end; i = nextBreakUnit(p, i, end)) {
        i += p[i] == CR && i + 1 < end && p[i + 1] == LF ? 2 : 1;
        ends.push_back(quint32(i));
    }
}

const QChar* TextBuffer::data(const Piece& piece) const
{
    return m_buffers[size_t(piece.buffer)].text.constData() + piece.start;
}

// A piece's breaks are its buffer's, except for a CR at its very end that the buffer follows with an LF:
// in the text, no LF follows it (pieces are never left parting a CR LF pair, see join()), so it is a break.
quint32 TextBuffer::breaksBefore(const Piece& piece, quint32 units) const
{
    const Buffer& buffer = m_buffers[size_t(piece.buffer)];
    const auto& ends = *buffer.breakEnds;
    const auto first = std::upper_bound(ends.begin(), ends.end(), piece.start);
    const auto last = std::upper_bound(first, ends.end(), piece.start + units);
    auto count = quint32(last - first);
    const qsizetype end = qsizetype(piece.start) + piece.length;
    if (units == piece.length && end < buffer.text.size() && buffer.text[end - 1] == CR && buffer.text[end] == LF)
        ++count;
    return count;
}

quint32 TextBuffer::breaksIn(const Piece& piece) const
{
    return breaksBefore(piece, piece.length);
}

// Where the k-th break of a piece ends (1 <= k <= its breaks), counted from the piece's start.
quint32 TextBuffer::breakEnd(const Piece& piece, quint32 k) const
{
    const auto& ends = *m_buffers[size_t(piece.buffer)].breakEnds;
    const auto found = std::upper_bound(ends.begin(), ends.end(), piece.start) + (k - 1);
    // Past the breaks the buffer has inside the piece, only the piece's final CR can be left.
    if (found < ends.end() && *found <= piece.start + piece.length)
        return *found - piece.start;
    return piece.length;
}

int TextBuffer::newNode(const Piece& piece)
{
    // xorshift32: the priorities only need to look random to keep the tree balanced.
    m_seed ^= m_seed << 13;
    m_seed ^= m_seed >> 17;
    m_seed ^= m_seed << 5;
    Node node;
    node.piece = piece;
    node.pieceBreaks = breaksIn(piece);
    node.priority = m_seed;
    node.length = piece.length;
    node.breaks = node.pieceBreaks;
    if (!m_free.empty()) {
        const int index = m_free.back();
        m_free.pop_back();
        m_nodes[size_t(index)] = node;
        return index;
    }
    m_nodes.push_back(node);
    return int(m_nodes.size() - 1);
}

void TextBuffer::freeTree(int tree)
{
    if (tree == None)
        return;
    freeTree(m_nodes[size_t(tree)].left);
    freeTree(m_nodes[size_t(tree)].right);
    m_free.push_back(tree);
}

void TextBuffer::update(int node)
{
    Node& n = m_nodes[size_t(node)];
    n.length = n.piece.length;
    n.breaks = n.pieceBreaks;
    if (n.left != None) {
        n.length += m_nodes[size_t(n.left)].length;
        n.breaks += m_nodes[size_t(n.left)].breaks;
    }
    if (n.right != None) {
        n.length += m_nodes[size_t(n.right)].length;
        n.breaks += m_nodes[size_t(n.right)].breaks;
    }
}

qsizetype TextBuffer::lengthOf(int tree) const
{
    return tree == None ? 0 : m_nodes[size_t(tree)].length;
}

qsizetype TextBuffer::breaksOf(int tree) const
{
    return tree == None ? 0 : m_nodes[size_t(tree)].breaks;
}

// Cuts a tree into the first `offset` units and the rest, cutting a piece when the offset falls inside it.
std::pair<int, int> TextBuffer::split(int tree, qsizetype offset)
{
    if (tree == None)
        return {None, None};
    const qsizetype leftLength = lengthOf(m_nodes[size_t(tree)].left);
    const Piece piece = m_nodes[size_t(tree)].piece;
    if (offset <= leftLength) {
        const auto [a, b] = split(m_nodes[size_t(tree)].left, offset);
        m_nodes[size_t(tree)].left = b;
        update(tree);
        return {a, tree};
    }
    if (offset >= leftLength + piece.length) {
        const auto [a, b] = split(m_nodes[size_t(tree)].right, offset - leftLength - piece.length);
        m_nodes[size_t(tree)].right = a;
        update(tree);
        return {tree, b};
    }
    const auto cut = quint32(offset - leftLength);
    const int tail = newNode({piece.buffer, piece.start + cut, piece.length - cut});
    Node& head = m_nodes[size_t(tree)];
    head.piece.length = cut;
    head.pieceBreaks = breaksIn(head.piece);
    const int right = head.right;
    head.right = None;
    update(tree);
    return {tree, merge(tail, right)};
}

int TextBuffer::merge(int left, int right)
{
    if (left == None)
        return right;
    if (right == None)
        return left;
    if (m_nodes[size_t(left)].priority > m_nodes[size_t(right)].priority) {
        m_nodes[size_t(left)].right = merge(m_nodes[size_t(left)].right, right);
        update(left);
        return left;
    }
    m_nodes[size_t(right)].left = merge(left, m_nodes[size_t(right)].left);
    update(right);
    return right;
}

int TextBuffer::leftmost(int tree) const
{
    while (m_nodes[size_t(tree)].left != None)
        tree = m_nodes[size_t(tree)].left;
    return tree;
}

int TextBuffer::rightmost(int tree) const
{
    while (m_nodes[size_t(tree)].right != None)
        tree = m_nodes[size_t(tree)].right;
    return tree;
}

// Lengthens the last piece of a tree by `units` of its own buffer.
void TextBuffer::extendLast(int tree, quint32 units)
{
    Node& node = m_nodes[size_t(tree)];
    if (node.right != None) {
        extendLast(node.right, units);
    } else {
        node.piece.length += units;
        node.pieceBreaks = breaksIn(node.piece);
    }
    update(tree);
}

// Concatenates two trees. Where the left one ends with the very units that begin the right one's first
// piece, the two pieces become one. A CR ending the left and an LF beginning the right are replaced by one
// CR LF piece, so that no piece boundary parts a pair and every piece counts its breaks on its own.
int TextBuffer::join(int left, int right)
{
    if (left == None || right == None)
        return left == None ? right : left;
    const Piece last = m_nodes[size_t(rightmost(left))].piece;
    const Piece first = m_nodes[size_t(leftmost(right))].piece;
    if (last.buffer == first.buffer && last.start + last.length == first.start) {
        extendLast(left, first.length);
        const auto [dropped, rest] = split(right, first.length);
        freeTree(dropped);
        return merge(left, rest);
    }
    if (data(last)[last.length - 1] == CR && data(first)[0] == LF) {
        const auto [head, cr] = split(left, lengthOf(left) - 1);
        freeTree(cr);
        const auto [lf, tail] = split(right, 1);
        freeTree(lf);
        int pair = None;
        for (const Piece& piece : appendToAdd(u"\r\n"))
            pair = merge(pair, newNode(piece));
        return join(merge(head, pair), tail);
    }
    return merge(left, right);
}

std::vector<TextBuffer::Piece> TextBuffer::appendToAdd(QStringView text)
{
    std::vector<Piece> pieces;
    while (!text.isEmpty()) {
        if (m_add == None || m_buffers[size_t(m_add)].text.size() == MaxBufferUnits)
            m_add = appendBuffer(QString());
        Buffer& add = m_buffers[size_t(m_add)];
        const qsizetype from = add.text.size();
        const qsizetype units = std::min(text.size(), MaxBufferUnits - from);
        add.text.append(text.first(units));
        indexBreaks(add, from, true);
        pieces.push_back({m_add, quint32(from), quint32(units)});
        text = text.sliced(units);
    }
    return pieces;
}

void TextBuffer::collect(int tree, std::vector<Piece>& out) const
{
    while (tree != None) {
        collect(m_nodes[size_t(tree)].left, out);
        out.push_back(m_nodes[size_t(tree)].piece);
        tree = m_nodes[size_t(tree)].right;
    }
}

void TextBuffer::applyInsert(qsizetype offset, const std::vector<Piece>& pieces)
{
    auto [left, right] = split(m_root, offset);
    for (const Piece& piece : pieces)
        left = join(left, newNode(piece));
    m_root = join(left, right);
}

std::vector<TextBuffer::Piece> TextBuffer::applyRemove(qsizetype from, qsizetype length)
{
    const auto [left, rest] = split(m_root, from);
    const auto [middle, right] = split(rest, length);
    std::vector<Piece> removed;
    collect(middle, removed);
    freeTree(middle);
    m_root = join(left, right);
    return removed;
}

qsizetype TextBuffer::length() const
{
    return lengthOf(m_root);
}

QChar TextBuffer::at(qsizetype offset) const
{
    Q_ASSERT(offset >= 0 && offset < length());
    int node = m_root;
    while (node != None) {
        const Node& n = m_nodes[size_t(node)];
        const qsizetype leftLength = lengthOf(n.left);
        if (offset < leftLength) {
            node = n.left;
            continue;
        }
        offset -= leftLength;
        if (offset < n.piece.length)
            return data(n.piece)[offset];
        offset -= n.piece.length;
        node = n.right;
    }
    return {};
}

QString TextBuffer::text(qsizetype from, qsizetype length) const
{
    // A span that is a whole buffer, as a text just loaded is, is that very string: shared, not copied.
    if (m_root != None && from == 0 && length == this->length()) {
        const Node& root = m_nodes[size_t(m_root)];
        const Buffer& buffer = m_buffers[size_t(root.piece.buffer)];
        if (root.left == None && root.right == None && root.piece.start == 0 && root.piece.length == buffer.text.size())
            return buffer.text;
    }
    QString out;
    out.reserve(length);
    forEachSpan(from, length, [&](QStringView span) { out.append(span); });
    return out;
}

TextBuffer::Snapshot TextBuffer::snapshot()
{
    Snapshot snapshot;
    snapshot.m_length = length();
    std::vector<Piece> pieces;
    collect(m_root, pieces);
    // Each buffer once, in the order first met.
    std::vector<size_t> stringOf(m_buffers.size(), std::numeric_limits<size_t>::max());
    snapshot.m_spans.reserve(pieces.size());
    for (const Piece& piece : pieces) {
        size_t& string = stringOf[size_t(piece.buffer)];
        if (string == std::numeric_limits<size_t>::max()) {
            string = snapshot.m_strings.size();
            snapshot.m_strings.push_back(m_buffers[size_t(piece.buffer)].text);
            snapshot.m_breakEnds.push_back(m_buffers[size_t(piece.buffer)].breakEnds);
        }
        snapshot.m_spans.push_back({string, piece.start, piece.length});
    }
    // An append to a shared string would copy it all: typing goes on in a string of its own instead.
    if (m_add != None && stringOf[size_t(m_add)] != std::numeric_limits<size_t>::max())
        m_add = None;
    return snapshot;
}

QString TextBuffer::Snapshot::text() const
{
    if (m_spans.size() == 1 && m_spans.front().from == 0 && m_spans.front().length == m_strings.front().size())
        return m_strings.front();
    QString out;
    out.reserve(m_length);
    forEachSpan([&](QStringView span) { out.append(span); });
    return out;
}

bool TextBuffer::Snapshot::isSameAs(const Snapshot& other) const
{
    if (m_length != other.m_length || m_spans.size() != other.m_spans.size())
        return false;
    for (size_t i = 0; i < m_spans.size(); ++i) {
        const Span& a = m_spans[i];
        const Span& b = other.m_spans[i];
        if (a.from != b.from || a.length != b.length
            || m_strings[a.string].constData() != other.m_strings[b.string].constData())
            return false;
    }
    return true;
}

qsizetype TextBuffer::lineCount() const
{
    return breaksOf(m_root) + 1;
}

qsizetype TextBuffer::lineStart(qsizetype line) const
{
    Q_ASSERT(line >= 0 && line < lineCount());
    // Line k starts where the k-th break ends.
    qsizetype k = line;
    qsizetype base = 0;
    int node = m_root;
    while (k > 0 && node != None) {
        const Node& n = m_nodes[size_t(node)];
        const qsizetype leftBreaks = breaksOf(n.left);
        if (k <= leftBreaks) {
            node = n.left;
            continue;
        }
        k -= leftBreaks;
        base += lengthOf(n.left);
        if (k <= n.pieceBreaks)
            return base + breakEnd(n.piece, quint32(k));
        k -= n.pieceBreaks;
        base += n.piece.length;
        node = n.right;
    }
    return base;
}

qsizetype TextBuffer::lineLength(qsizetype line) const
{
    const qsizetype start = lineStart(line);
    if (line + 1 == lineCount())
        return length() - start;
    const qsizetype next = lineStart(line + 1);
    const bool pair = at(next - 1) == LF && next - 2 >= start && at(next - 2) == CR;
    return next - start - (pair ? 2 : 1);
}

QString TextBuffer::lineText(qsizetype line) const
{
    return text(lineStart(line), lineLength(line));
}

qsizetype TextBuffer::lineAt(qsizetype offset) const
{
    Q_ASSERT(offset >= 0 && offset <= length());
    // The breaks that end at or before the offset.
    qsizetype line = 0;
    int node = m_root;
    while (node != None) {
        const Node& n = m_nodes[size_t(node)];
        const qsizetype leftLength = lengthOf(n.left);
        if (offset <= leftLength) {
            node = n.left;
            continue;
        }
        line += breaksOf(n.left);
        offset -= leftLength;
        if (offset <= n.piece.length)
            return line + breaksBefore(n.piece, quint32(offset));
        line += n.pieceBreaks;
        offset -= n.piece.length;
        node = n.right;
    }
    return line;
}

TextBuffer::Position TextBuffer::position(qsizetype offset) const
{
    const qsizetype line = lineAt(offset);
    return {line, offset - lineStart(line)};
}

void TextBuffer::insert(qsizetype offset, QStringView text)
{
    insertPieces(offset, text);
    notify({offset, 0, text.size()});
}

void TextBuffer::remove(qsizetype from, qsizetype length)
{
    removePieces(from, length);
    notify({from, length, 0});
}

void TextBuffer::replace(qsizetype from, qsizetype length, QStringView text)
{
    // One change for watchers: a position at the end of what goes follows it to the end of what comes.
    beginGroup();
    removePieces(from, length);
    insertPieces(from, text);
    endGroup();
    notify({from, length, text.size()});
}

void TextBuffer::insertPieces(qsizetype offset, QStringView text)
{
    Q_ASSERT(offset >= 0 && offset <= length());
    if (text.isEmpty())
        return;
    std::vector<Piece> pieces = appendToAdd(text);
    applyInsert(offset, pieces);
    record({true, offset, text.size(), std::move(pieces)});
}

void TextBuffer::removePieces(qsizetype from, qsizetype length)
{
    Q_ASSERT(from >= 0 && length >= 0 && from + length <= this->length());
    if (length == 0)
        return;
    record({false, from, length, applyRemove(from, length)});
}

void TextBuffer::notify(const Change& change) const
{
    if (change.removed == 0 && change.inserted == 0)
        return;
    for (Watcher* watcher : m_watchers)
        watcher->bufferChanged(change);
}

void TextBuffer::beginGroup()
{
    ++m_groupDepth;
}

void TextBuffer::endGroup()
{
    Q_ASSERT(m_groupDepth > 0);
    if (m_groupDepth > 0 && --m_groupDepth == 0)
        m_groupOpen = false;
}

void TextBuffer::record(Edit edit)
{
    if (!m_groupOpen) {
        // A new step: what could have been redone is gone, and so is a clean point among it.
        m_history.resize(m_done);
        if (m_clean && *m_clean > m_done)
            m_clean.reset();
        m_history.emplace_back();
        ++m_done;
        m_groupOpen = m_groupDepth > 0;
    }
    m_history.back().push_back(std::move(edit));
}

bool TextBuffer::canUndo() const
{
    return m_groupDepth == 0 && m_done > 0;
}

bool TextBuffer::canRedo() const
{
    return m_groupDepth == 0 && m_done < m_history.size();
}

// Applies one primitive forwards or backwards and widens `range` to cover it, in the text as it now is.
TextBuffer::Range TextBuffer::apply(const Edit& edit, bool forward, std::optional<Range> range)
{
    const qsizetype at = edit.offset;
    const qsizetype n = edit.length;
    Range changed {at, 0};
    qsizetype from = range ? range->from : at;
    qsizetype to = range ? range->from + range->length : at;
    if (edit.insert == forward) {
        applyInsert(at, edit.pieces);
        notify({at, 0, n});
        changed.length = n;
        const auto shift = [&](qsizetype x) { return x >= at ? x + n : x; };
        from = shift(from);
        to = shift(to);
    } else {
        applyRemove(at, n);
        notify({at, n, 0});
        const auto shift = [&](qsizetype x) { return x <= at ? x : (x < at + n ? at : x - n); };
        from = shift(from);
        to = shift(to);
    }
    if (!range)
        return changed;
    from = std::min(from, changed.from);
    to = std::max(to, changed.from + changed.length);
    return {from, to - from};
}

std::optional<TextBuffer::Range> TextBuffer::undo()
{
    if (!canUndo())
        return std::nullopt;
    const Step& step = m_history[--m_done];
    std::optional<Range> range;
    for (auto it = step.rbegin(); it != step.rend(); ++it)
        range = apply(*it, false, range);
    return range;
}

std::optional<TextBuffer::Range> TextBuffer::redo()
{
    if (!canRedo())
        return std::nullopt;
    const Step& step = m_history[m_done++];
    std::optional<Range> range;
    for (const Edit& edit : step)
        range = apply(edit, true, range);
    return range;
}

void TextBuffer::clearHistory()
{
    if (isModified())
        m_clean.reset();
    else
        m_clean = 0;
    m_history.clear();
    m_done = 0;
    m_groupOpen = false;
}

bool TextBuffer::isModified() const
{
    return !m_clean || *m_clean != m_done;
}

void TextBuffer::setClean()
{
    m_clean = m_done;
}

qsizetype TextBuffer::pieceCount() const
{
    return qsizetype(m_nodes.size() - m_free.size());
}

qsizetype TextBuffer::memoryUsage() const
{
    qsizetype bytes = qsizetype(sizeof(*this));
    for (const Buffer& buffer : m_buffers)
        bytes += buffer.text.capacity() * qsizetype(sizeof(QChar))
            + qsizetype(buffer.breakEnds->capacity() * sizeof(quint32));
    bytes += qsizetype(m_nodes.capacity() * sizeof(Node) + m_free.capacity() * sizeof(int));
    for (const Step& step : m_history) {
        for (const Edit& edit : step)
            bytes += qsizetype(sizeof(Edit) + edit.pieces.capacity() * sizeof(Piece));
    }
    return bytes;
}
