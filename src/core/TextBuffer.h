#pragma once

#include <QString>
#include <QStringView>
#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

// The text of a document, kept as a piece table: the text is a sequence of pieces, each a span of one of
// a few read-only buffers (the text it was built from, the chunks appended while loading) or of the
// append-only add buffer that receives everything inserted. The pieces sit in a balanced tree (a treap)
// whose nodes carry the length and the line-break count of their subtree, so that finding an offset or a
// line walks one path from the root. Nothing is ever copied out of a buffer: an edit only splits, joins and
// drops pieces, and the undo records hold pieces too, never copies of the text.
//
// Units are UTF-16 code units, as in QString. Every unit is stored exactly as given: NUL, lone surrogates,
// U+2029, U+FDD0, U+FDD1 and the like are ordinary characters.
//
// Lines: LF, CR LF and a lone CR each end a line, the way the document file format and the edit control
// see them. A CR LF pair is one break of two units. The line count is the number of breaks plus one, so an
// empty text has one (empty) line and a text that ends in a break has an empty last line. An edit that
// parts a CR from its LF leaves two breaks; one that brings a CR and an LF together leaves one. An offset
// between the CR and the LF of a pair belongs to the line that the pair ends (its column is then the line's
// length plus one).
//
// Costs, with n pieces and L lines (expected, the tree being randomised): insert, remove, at() and
// lineCount() O(log n); every line and offset lookup O(log n + log L), the second for a binary search in one
// buffer's line index; text(from, length) and forEachSpan() O(log n) plus the pieces and units visited; a
// remove that spans k pieces O(k + log n); undo and redo O(log n) for each piece the step put in or took
// out. Building from one text, or appending a chunk, is one pass over it for its line index.
class TextBuffer
{
public:
    struct Range
    {
        qsizetype from = 0;
        qsizetype length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };

    struct Position
    {
        qsizetype line = 0;
        qsizetype column = 0;
        friend bool operator==(const Position&, const Position&) = default;
    };

    // One change of the text: units [from, from + removed) became [from, from + inserted).
    struct Change
    {
        qsizetype from = 0;
        qsizetype removed = 0;
        qsizetype inserted = 0;
        friend bool operator==(const Change&, const Change&) = default;

        // Where a position goes: one at or before the change stays (text put in right at it comes after it),
        // one at or after the end of what went moves by the change in length, one inside that goes to the
        // change's start.
        qsizetype follow(qsizetype position) const
        {
            if (position <= from)
                return position;
            if (position >= from + removed)
                return position + inserted - removed;
            return from;
        }
    };

    // Told of every change of the text as it is made, by whoever makes it: each edit, each primitive change
    // of an undo or a redo, setText() and appendChunk(); always with the text as it is after the change.
    class Watcher
    {
    public:
        virtual void bufferChanged(const Change& change) = 0;

    protected:
        ~Watcher() = default;
    };
    void addWatcher(Watcher* watcher) { m_watchers.push_back(watcher); }
    void removeWatcher(Watcher* watcher) { std::erase(m_watchers, watcher); }

    // The text as it was at one moment, for a reader on another thread while the buffer goes on changing.
    // It holds the strings the pieces lie in and their line indexes, shared: none of the text is copied, and
    // nothing it holds is ever written again.
    class Snapshot
    {
    public:
        qsizetype length() const { return m_length; }
        // Calls visit(QStringView) for each contiguous span of the text, in order.
        template <typename Visit> void forEachSpan(Visit&& visit) const;
        // The whole text: shared when it is one whole string (a text just built or loaded), else a copy.
        QString text() const;
        // The same spans of the same strings, and so the same text; O(pieces). A text that became the same
        // again by other edits is not seen to be.
        bool isSameAs(const Snapshot& other) const;

    private:
        friend class TextBuffer;
        struct Span
        {
            size_t string = 0;
            qsizetype from = 0;
            qsizetype length = 0;
        };
        std::vector<QString> m_strings;
        std::vector<std::shared_ptr<std::vector<quint32>>> m_breakEnds; // each string's Buffer::breakEnds
        std::vector<Span> m_spans;
        qsizetype m_length = 0;
    };

    TextBuffer();
    explicit TextBuffer(QString text);
    // The text of a snapshot, for a reader on another thread (a search): its strings and their line indexes
    // are shared, not copied; O(pieces). The history is empty.
    explicit TextBuffer(const Snapshot& snapshot);
    ~TextBuffer();
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Replaces the whole text (one piece, no copy of the string) and forgets the history; the result is clean.
    void setText(QString text);
    // Adds a chunk, from a unit of it on, at the end without recording it in the history, for a loader that
    // decodes in chunks. The string is kept whole (the units before `from` too), not copied.
    void appendChunk(QString chunk, qsizetype from = 0);

    qsizetype length() const;
    bool isEmpty() const { return length() == 0; }
    QChar at(qsizetype offset) const;
    // The whole text, a copy unless it is one string as given (a text just built or loaded): that one is shared.
    QString text() const { return text(0, length()); }
    QString text(qsizetype from, qsizetype length) const;

    // Calls visit(QStringView) for each contiguous span of [from, from + length), in order. When visit
    // returns bool, returning false stops the walk. The views are valid until the next change.
    template <typename Visit> void forEachSpan(qsizetype from, qsizetype length, Visit&& visit) const;
    template <typename Visit> void forEachSpan(Visit&& visit) const { forEachSpan(0, length(), visit); }
    // O(pieces), no text copied. The string typing goes to is closed by it (later typing starts a new one),
    // so that the snapshot may share it; the text and the history are as they were.
    Snapshot snapshot();

    qsizetype lineCount() const;
    // Offset of the first unit of a line, 0 <= line < lineCount().
    qsizetype lineStart(qsizetype line) const;
    // Units in a line, its break not counted.
    qsizetype lineLength(qsizetype line) const;
    QString lineText(qsizetype line) const;
    // The line holding an offset, 0 <= offset <= length().
    qsizetype lineAt(qsizetype offset) const;
    Position position(qsizetype offset) const;
    qsizetype offset(Position position) const { return lineStart(position.line) + position.column; }

    // Edits, each recorded for undo. Offsets must lie within the text; an empty edit records nothing.
    void insert(qsizetype offset, QStringView text);
    void remove(qsizetype from, qsizetype length);
    void replace(qsizetype from, qsizetype length, QStringView text);

    // The edits between the outermost begin and end form one undo step; nested pairs change nothing.
    void beginGroup();
    void endGroup();

    bool canUndo() const;
    bool canRedo() const;
    // The steps applied, counted from the start of the history: the number of the step undo() would take
    // back. It names a step until that step is taken back and another edit replaces it.
    size_t stepsDone() const { return m_done; }
    // Takes back (or puts back) one step and returns the range to select: the smallest one covering every
    // place the step changed, in the text as it now is. Nothing while a group is open or nothing is there.
    std::optional<Range> undo();
    std::optional<Range> redo();
    void clearHistory();

    // Modified exactly when the history is not at the point marked clean; an edit made after undoing past
    // that point makes it unreachable, so the text stays modified until marked clean again.
    bool isModified() const;
    void setClean();

    // Pieces in the tree, and the memory the buffer holds for text, line index, pieces and history.
    qsizetype pieceCount() const;
    qsizetype memoryUsage() const;

private:
    struct Piece
    {
        int buffer = 0;
        quint32 start = 0;
        quint32 length = 0;
    };

    struct Buffer
    {
        QString text;
        // Where each line ends, counted in this buffer alone: after an LF, after a CR LF pair, after a CR
        // not followed by LF. Sorted. Shared with snapshots, and so written only while this is the buffer
        // typing goes to, which no snapshot shares (see snapshot()).
        std::shared_ptr<std::vector<quint32>> breakEnds = std::make_shared<std::vector<quint32>>();
    };

    struct Node
    {
        Piece piece;
        quint32 pieceBreaks = 0;
        quint32 priority = 0;
        int left = -1;
        int right = -1;
        qsizetype length = 0; // of the subtree
        qsizetype breaks = 0; // of the subtree
    };

    // One primitive change: at `offset`, the pieces removed or inserted.
    struct Edit
    {
        bool insert = true;
        qsizetype offset = 0;
        qsizetype length = 0;
        std::vector<Piece> pieces;
    };
    using Step = std::vector<Edit>;

    static constexpr int None = -1;

    const QChar* data(const Piece& piece) const;
    quint32 breaksIn(const Piece& piece) const;
    quint32 breaksBefore(const Piece& piece, quint32 units) const;
    quint32 breakEnd(const Piece& piece, quint32 k) const;

    int newNode(const Piece& piece);
    void freeTree(int tree);
    void update(int node);
    qsizetype lengthOf(int tree) const;
    qsizetype breaksOf(int tree) const;
    std::pair<int, int> split(int tree, qsizetype offset);
    int merge(int left, int right);
    int join(int left, int right);
    int leftmost(int tree) const;
    int rightmost(int tree) const;
    void extendLast(int tree, quint32 units);
    void collect(int tree, std::vector<Piece>& out) const;
    std::vector<Piece> appendToAdd(QStringView text);
    int appendBuffer(QString text, qsizetype from = 0);
    // Indexes the breaks from `from` on; appended says the units before it were indexed already.
    void indexBreaks(Buffer& buffer, qsizetype from, bool appended) const;

    void append(QString chunk, qsizetype from);
    void insertPieces(qsizetype offset, QStringView text);
    void removePieces(qsizetype from, qsizetype length);
    void notify(const Change& change) const;
    void applyInsert(qsizetype offset, const std::vector<Piece>& pieces);
    std::vector<Piece> applyRemove(qsizetype from, qsizetype length);
    void record(Edit edit);
    Range apply(const Edit& edit, bool forward, std::optional<Range> range);

    template <typename Visit>
    bool visitSpans(int node, qsizetype base, qsizetype from, qsizetype to, Visit& visit) const;

    std::vector<Buffer> m_buffers;
    int m_add = None; // the buffer inserts go to
    std::vector<Node> m_nodes;
    std::vector<int> m_free;
    int m_root = None;
    quint32 m_seed = 0x9E3779B9u;

    std::vector<Step> m_history;
    size_t m_done = 0; // steps applied, from the start of m_history
    std::optional<size_t> m_clean = 0;
    int m_groupDepth = 0;
    bool m_groupOpen = false; // the open group has a step in m_history already
    std::vector<Watcher*> m_watchers;
};

template <typename Visit>
bool TextBuffer::visitSpans(int node, qsizetype base, qsizetype from, qsizetype to, Visit& visit) const
{
    // In order, entering only subtrees that overlap [from, to).
    while (node != None) {
        const Node& n = m_nodes[size_t(node)];
        const qsizetype leftLength = n.left == None ? 0 : m_nodes[size_t(n.left)].length;
        const qsizetype pieceFrom = base + leftLength;
        const qsizetype pieceTo = pieceFrom + n.piece.length;
        if (from < pieceFrom && !visitSpans(n.left, base, from, to, visit))
            return false;
        if (from < pieceTo && to > pieceFrom) {
            const qsizetype a = std::max(from, pieceFrom);
            const qsizetype b = std::min(to, pieceTo);
            const QStringView span(data(n.piece) + (a - pieceFrom), b - a);
            if constexpr (std::is_same_v<std::invoke_result_t<Visit&, QStringView>, bool>) {
                if (!visit(span))
                    return false;
            } else {
                visit(span);
            }
        }
        if (to <= pieceTo)
            return true;
        base = pieceTo;
        node = n.right;
    }
    return true;
}

template <typename Visit> void TextBuffer::Snapshot::forEachSpan(Visit&& visit) const
{
    for (const Span& span : m_spans)
        visit(QStringView(m_strings[span.string]).sliced(span.from, span.length));
}

template <typename Visit> void TextBuffer::forEachSpan(qsizetype from, qsizetype length, Visit&& visit) const
{
    if (length > 0)
        visitSpans(m_root, 0, from, from + length, visit);
}
