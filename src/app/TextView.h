#pragma once

#include "TextBuffer.h"
#include "TextLayoutCache.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QMimeData;
class TextLanguage;

// The document's text control: shows a TextBuffer, lays out and paints only the lines in view (through a
// TextLayoutCache), and edits the buffer from keys, mouse, drops and input methods.
//
// The buffer belongs to whoever hands it over (the document), which outlives the view or hands over another;
// until one is given the view shows an empty buffer of its own. Positions are buffer offsets in UTF-16
// units; a CR LF pair is two units, and the caret never rests between them, nor inside a surrogate pair.
// Typing, Return (CR LF, the document's line break), paste and drops go into the buffer with their line
// breaks made CR LF; copy, cut and drags hand over the characters as they are, lines separated by LF.
// The caret and the anchor follow every change of the buffer, whoever makes it: a change before them moves
// them by its change in length, one around them takes them to its start.
class TextView : public QAbstractScrollArea, private TextBuffer::Watcher
{
    Q_OBJECT
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)
    Q_PROPERTY(ScrollBars scrollBars READ scrollBars WRITE setScrollBars)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    explicit TextView(QWidget* parent = nullptr);
    ~TextView() override;

    TextBuffer* buffer() const { return m_buffer; }
    // Shows another buffer (nullptr: the view's own empty one): caret at the start, nothing selected.
    void setBuffer(TextBuffer* buffer);
    // What the view knows of the text's language (colours, text added after typing), not owned; none (the
    // default) for plain text.
    TextLanguage* language() const { return m_language; }
    void setLanguage(TextLanguage* language);
    // The whole text, and replacing it: history forgotten, not modified, caret at the start.
    QString text() const;
    void setText(const QString& text);
    // Adds text (from a unit of it on) at the end without an undo step, leaving caret, selection and
    // scrolling alone: a loader's chunks. The string is kept, not copied.
    void appendChunk(QString chunk, qsizetype from = 0);

    enum class ScrollBars
    {
        None,
        Vertical,
        Horizontal,
        Both
    };
    Q_ENUM(ScrollBars)
    // Lines wrap on screen only while the wrap setting is on and no horizontal scroll bar is set: the two
    // settings are kept apart and combined here, as on the edit control the program was designed for.
    bool wordWrap() const { return m_wordWrap; }
    void setWordWrap(bool on);
    ScrollBars scrollBars() const { return m_scrollBars; }
    void setScrollBars(ScrollBars bars);
    bool wrapsOnScreen() const;

    Qt::Alignment alignment() const { return m_layout.alignment(); }
    void setAlignment(Qt::Alignment alignment);
    qreal tabStopDistance() const { return m_layout.tabStopDistance(); }
    void setTabStopDistance(qreal distance);

    // The area inside the frame and the scroll bars, origin 0, 0.
    QRect clientRect() const;
    // The rectangle the text is laid out and drawn in, in client coordinates; null until first set.
    QRect formatRect() const { return m_formatRect; }
    void setFormatRect(const QRect& rect);

    // While read-only (a file still loading) the text takes no edits from the user; the API still edits it.
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool on);

    qsizetype caret() const { return m_caret; }
    qsizetype anchor() const { return m_anchor; }
    bool hasSelection() const { return m_caret != m_anchor; }
    qsizetype selectionStart() const { return std::min(m_caret, m_anchor); }
    qsizetype selectionEnd() const { return std::max(m_caret, m_anchor); }
    // Who made a selection: the person (the mouse, Shift and a key, Select All, assistive technology) or the
    // program (a match found, a replacement, an undo, a command's result).
    enum class By
    {
        Program,
        User
    };
    // Selects from anchor to caret, both moved off the middle of a line break or a surrogate pair.
    void setSelection(qsizetype anchor, qsizetype caret, By by = By::Program);
    void setCaret(qsizetype offset) { setSelection(offset, offset); }
    void selectAll();
    // Whether there is a selection, the person made it and no edit has changed the text inside it since:
    // only such a selection is what they mean to search for.
    bool hasUserSelection() const { return hasSelection() && m_selectedBy == By::User; }
    // The selected characters as they are, lines separated by LF.
    QString selectedText() const;
    // Puts text over the selection (or at the caret) as one undo step, caret after it.
    void replaceSelection(const QString& text);
    // Lets a caller edit the buffer itself, as one undo step (a Replace All of many places at once); the view
    // then takes the whole text as changed and selects the range change returns (the selection stays, having
    // followed the changes, when it returns none).
    void changeBuffer(const std::function<std::optional<TextBuffer::Range>(TextBuffer&)>& change);

    void cut();
    void copy();
    void paste();
    // Removes the selection, leaving the clipboard alone.
    void clear();

    // Edits made between these form one undo step (nesting allowed), apart from the typing before them.
    // Undoing the step gives back the selection there was when the outermost group began.
    void beginUndoGroup();
    void endUndoGroup();
    bool isUndoAvailable() const;
    bool isRedoAvailable() const;
    void undo();
    void redo();
    bool isModified() const;
    void setModified(bool modified);

    // Where the caret at an offset is drawn, and the offset nearest a point, in viewport coordinates.
    QRect cursorRect(qsizetype offset) const;
    QRect cursorRect() const { return cursorRect(m_caret); }
    qsizetype offsetAt(const QPoint& point) const;
    void ensureCaretVisible();
    void ensureVisible(qsizetype offset);

    // The first line shown, and its first row shown.
    qsizetype firstVisibleLine() const { return m_topLine; }

    // The lines as shown: while lines wrap on screen, each screen line is one line. An empty last line is not
    // counted, so an empty text has no lines and a text ending in a line break has no blank line after it.
    // With starts, also where each shown line starts in the text.
    QStringList shownLines(QList<TextBuffer::Position>* starts = nullptr) const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    QMimeData* createMimeDataFromSelection() const;

signals:
    void selectionChanged();
    void cursorPositionChanged();
    void copyAvailable(bool available);
    void undoAvailable(bool available);
    void redoAvailable(bool available);
    void modificationChanged(bool modified);
    void textChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawStray(
        QPainter& painter, const QTextLayout& layout, QPointF at, int position, uchar byte, const QColor& colour) const;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class TextViewAccessible;

    // Where a row is: a line and a row of it.
    struct RowPos
    {
        qsizetype line = 0;
        int row = 0;
    };

    enum class Move
    {
        Keep,
        Extend
    };

    // Line breaks as the document keeps them: every LF, CR LF and lone CR becomes CR LF.
    static QString withDocumentBreaks(QString text);
    // Where an edit leaves the caret: after the text put in, or before it.
    enum class Caret
    {
        After,
        Before
    };
    void edit(qsizetype from, qsizetype length, QStringView text, Caret caret = Caret::After);
    void bufferChanged(const TextBuffer::Change& change) override;
    void afterChange(qsizetype oldLineCount, qsizetype from, qsizetype oldLength, qsizetype newLength);
    void typeText(const QString& text);
    bool typeOver(const QString& text);
    void stepHistory(bool forward);
    void closeTyping();
    void moveTo(qsizetype offset, Move move);
    void selectionMoved(qsizetype oldAnchor, qsizetype oldCaret);
    void updateHistorySignals();

    qsizetype snapped(qsizetype offset) const;
    qsizetype nextChar(qsizetype offset) const;
    qsizetype previousChar(qsizetype offset) const;
    qsizetype nextWord(qsizetype offset) const;
    qsizetype previousWord(qsizetype offset) const;
    std::pair<qsizetype, qsizetype> wordAt(qsizetype offset) const;
    std::pair<qsizetype, qsizetype> lineRange(qsizetype offset) const;
    RowPos rowOf(qsizetype offset) const;
    bool nextRow(RowPos& pos) const;
    bool previousRow(RowPos& pos) const;
    qsizetype offsetInRow(RowPos pos, qreal x) const;
    qsizetype rowEnd(RowPos pos) const;
    qreal caretX() const;
    qsizetype verticalMove(qsizetype offset, int rows) const;
    // Rows from the top of the view to a row (negative above it), bounded by about a screen past the view.
    int rowsFromTop(RowPos pos) const;
    int visibleRows() const;
    void scrollToRow(RowPos top);
    void scrollRows(int rows);
    void reveal(qsizetype offset);

    QPointF textOrigin() const;
    void updateScrollBars();
    void updateCaret();
    void resetBlink();
    void relayout();
    void startDrag();
    void extendMouseSelection(const QPoint& pos);
    void autoScroll();
    qsizetype insertFromMime(const QMimeData* data, qsizetype at);
    void setPrimarySelection();
    void notifyCaret();

    std::unique_ptr<TextBuffer> m_ownBuffer;
    TextBuffer* m_buffer = nullptr;
    TextLanguage* m_language = nullptr;
    mutable TextLayoutCache m_layout;

    qsizetype m_anchor = 0;
    qsizetype m_caret = 0;
    By m_selectedBy = By::Program;
    // Text the language added after the caret, [first, second): while the caret stays inside it and nothing
    // else is edited, typing the character the caret is before steps over it. Empty when there is none.
    std::pair<qsizetype, qsizetype> m_added;
    qreal m_desiredX = -1;
    qsizetype m_topLine = 0;
    int m_topRow = 0;
    // An offset to bring into view once the view has its size; -1 for none.
    qsizetype m_pendingReveal = -1;
    qreal m_widestLine = 0;

    bool m_wordWrap = true;
    ScrollBars m_scrollBars = ScrollBars::Both;
    QRect m_formatRect;
    bool m_readOnly = false;
    bool m_typing = false;
    bool m_wasModified = false;
    bool m_forcedModified = false;
    bool m_couldUndo = false;
    bool m_couldRedo = false;
    // The selection each undo step made by an undo group gives back, by the step's number in the history.
    int m_groupDepth = 0;
    size_t m_groupSteps = 0;
    std::pair<qsizetype, qsizetype> m_groupSelection;
    std::map<size_t, std::pair<qsizetype, qsizetype>> m_stepSelections;

    QBasicTimer m_blink;
    // While a mouse selection is dragged outside the viewport, the view scrolls towards the pointer.
    QBasicTimer m_autoScroll;
    QPoint m_mousePos;
    bool m_caretShown = false;
    QRect m_caretRect;

    QString m_preedit;

    // Mouse: what a press selects by (character, word, line), and the range a double or triple click chose.
    enum class Unit
    {
        Character,
        Word,
        Line
    };
    Unit m_mouseUnit = Unit::Character;
    std::pair<qsizetype, qsizetype> m_mouseOrigin;
    bool m_mouseSelecting = false;
    bool m_dragPending = false;
    QPoint m_pressPos;
    QElapsedTimer m_lastDoubleClick;
    QPoint m_doubleClickPos;
    qsizetype m_dropCaret = -1;
};
