#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <map>
#include <memory>
#include <vector>

class TextBuffer;
class TextLanguage;

// The lines of a TextBuffer laid out for the screen, built when asked for and kept until an edit touches
// them. A line is laid out in pieces of about PieceUnits units, cut after a space where there is one and
// never inside a surrogate pair or before a combining mark, so that an edit in a line of megabytes lays out
// its piece again and not the line. Each piece has its own QTextLayout, built when the piece is drawn or a
// position in it is asked for; only its measures (width, visual lines) are kept once it is no longer drawn, and
// a piece never laid out counts by an estimate from its length.
//
// Coordinates are in the text's own frame: x from the left edge of the laid-out width, y from the top of the
// line, every visual line (row) of the same height. Columns count UTF-16 units from the line's start.
class TextLayoutCache
{
public:
    static constexpr qsizetype PieceUnits = 4096;

    explicit TextLayoutCache(const TextBuffer* buffer);
    ~TextLayoutCache();

    void setBuffer(const TextBuffer* buffer);
    // Where pieces get their formats from when they are laid out; none for plain text.
    void setLanguage(TextLanguage* language);
    void setFont(const QFont& font);
    const QFont& font() const { return m_font; }
    void setTabStopDistance(qreal distance);
    qreal tabStopDistance() const { return m_tabStop; }
    void setAlignment(Qt::Alignment alignment);
    Qt::Alignment alignment() const { return m_alignment; }
    // The width lines are aligned in and, while wrapping, wrapped at.
    void setWidth(qreal width);
    qreal width() const { return m_width; }
    void setWrapping(bool on);
    bool wrapping() const { return m_wrap; }
    qreal rowHeight() const { return m_rowHeight; }

    // Text typed by an input method and not yet committed, shown at a column of a line; empty for none.
    void setPreedit(qsizetype line, qsizetype column, const QString& text, int cursor);
    bool hasPreedit() const { return !m_preedit.isEmpty(); }

    // Rows of a line: 1 unless wrapping.
    int rowCount(qsizetype line);
    // Natural width of a line without wrapping (its pieces side by side).
    qreal lineWidth(qsizetype line);
    struct Row
    {
        qsizetype start = 0; // column
        qsizetype length = 0;
        qreal x = 0;
        qreal width = 0;
    };
    Row row(qsizetype line, int row);
    // The row that shows a column; a column where a wrapped row ends belongs to the next row.
    int rowOf(qsizetype line, qsizetype column);
    qreal cursorToX(qsizetype line, qsizetype column);
    qsizetype xToColumn(qsizetype line, int row, qreal x);

    // A byte of the file that is no character of its encoding (see DocumentFile::isStrayByteChar): laid out
    // as a blank one column wide, over which the view draws the byte's value in a box.
    struct Stray
    {
        qsizetype column; // from the piece's start
        uchar byte;
    };

    // For painting: the pieces of a line whose rows or widths fall in a range, each with its layout and where
    // it goes. Rows [firstRow, lastRow] while wrapping; x in [left, right] while not.
    struct Placed
    {
        QTextLayout* layout;
        qsizetype start; // column of its first unit
        qsizetype length;
        qreal x; // where the layout's origin goes, in the line's frame
        int firstRow; // the row of the line its first visual line is
        qsizetype preeditColumn; // -1 when it shows no preedit text
        int preeditLength;
        const std::vector<Stray>* strays; // the stray bytes it shows
    };
    std::vector<Placed> pieces(qsizetype line, int firstRow, int lastRow, qreal left, qreal right);

    // An edit inside one line, no line break removed or added: only the pieces it touches are laid out again.
    void lineEdited(qsizetype line, qsizetype column, qsizetype removed, qsizetype inserted);
    // Lines [first, first + oldCount) became newCount lines: those are forgotten, the lines after move.
    void linesReplaced(qsizetype first, qsizetype oldCount, qsizetype newCount);
    void clear();
    // Forgets lines outside [first, last] other than keep, and the layouts of pieces not used since the last
    // call (measures stay).
    void retain(qsizetype first, qsizetype last, qsizetype keep);
    qsizetype cachedLines() const { return qsizetype(m_lines.size()); }

private:
    struct Piece
    {
        qsizetype start = 0;
        qsizetype length = 0;
        qreal width = -1; // natural width, -1 until measured
        int rows = -1;
        bool measured = false; // else width and rows are estimates
        quint32 used = 0;
        quint64 formatKey = 0; // the language's key for the formats the layout was given
        std::unique_ptr<QTextLayout> layout;
        std::vector<Stray> strays; // found when laid out
    };
    struct Line
    {
        std::vector<Piece> pieces;
        // Sums over the pieces, -1 until every piece is measured.
        qreal width = -1;
        int rows = -1;
    };

    Line& line(qsizetype index);
    void cut(Line& line, qsizetype lineIndex, size_t piece);
    void measure(qsizetype lineIndex, Line& line);
    size_t locateRow(qsizetype lineIndex, Line& line, int& rowIndex);
    size_t locateX(qsizetype lineIndex, Line& line, qreal& x);
    QTextLayout* layout(qsizetype lineIndex, Piece& piece);
    void layOut(qsizetype lineIndex, Piece& piece);
    size_t pieceAt(const Line& line, qsizetype column) const;
    qreal lineX(qsizetype lineIndex, Line& line);
    qreal pieceX(const Line& line, size_t piece) const;
    int pieceFirstRow(const Line& line, size_t piece) const;
    bool holdsPreedit(qsizetype lineIndex, const Piece& piece) const;
    int toLayout(qsizetype lineIndex, const Piece& piece, qsizetype column) const;
    qsizetype fromLayout(qsizetype lineIndex, const Piece& piece, int position) const;
    void dropPreeditPiece();

    const TextBuffer* m_buffer;
    TextLanguage* m_language = nullptr;
    QFont m_font;
    qreal m_tabStop = 80;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    qreal m_width = 100;
    bool m_wrap = false;
    qreal m_rowHeight = 1;
    qreal m_charWidth = 1;
    quint32 m_frame = 1;
    std::map<qsizetype, Line> m_lines;

    qsizetype m_preeditLine = -1;
    qsizetype m_preeditColumn = 0;
    int m_preeditCursor = 0;
    QString m_preedit;
};
