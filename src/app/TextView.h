#pragma once

#include "Document.h"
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

// A view of a Document: lays out and paints only the lines in view (through a TextLayoutCache), and asks the
// document to edit from keys, mouse, drops and input methods. Its caret and anchor are a selection the
// document keeps, which follows every change of the text, whoever makes it; the view updates the lines each
// change touched.
//
// The document belongs to whoever hands it over, which may destroy it before the view; until one is given
// (and after it goes) the view shows an empty document of its own. Several views may show one document.
// Positions are offsets in UTF-16 units; a CR LF pair is two units, and the caret never rests between them,
// nor inside a surrogate pair. Typing, Return (CR LF, the document's line break), paste and drops go in with
// their line breaks made CR LF; copy, cut and drags hand over the characters as they are, lines separated by
// LF.
class TextView : public QAbstractScrollArea
{
    Q_OBJECT
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)
    Q_PROPERTY(ScrollBars scrollBars READ scrollBars WRITE setScrollBars)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    explicit TextView(QWidget* parent = nullptr);
    ~TextView() override;

    Document* document() const { return m_document; }
    const TextBuffer* buffer() const { return &m_document->buffer(); }
    // Shows another document (nullptr: an empty one of the view's own): caret at the start, nothing selected.
    void setDocument(Document* document);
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

    qsizetype caret() const { return m_selection->caret(); }
    qsizetype anchor() const { return m_selection->anchor(); }
    bool hasSelection() const { return !m_selection->isEmpty(); }
    qsizetype selectionStart() const { return m_selection->start(); }
    qsizetype selectionEnd() const { return m_selection->end(); }
    // Who made a selection: the person (the mouse, Shift and a key, Select All, assistive technology) or the
    // program (a match found, a replacement, an undo, a command's result).
    using By = Document::By;
    // Selects from anchor to caret, both moved off the middle of a line break or a surrogate pair.
    void setSelection(qsizetype anchor, qsizetype caret, By by = By::Program);
    void setCaret(qsizetype offset) { setSelection(offset, offset); }
    void selectAll();
    // Whether there is a selection, the person made it and no edit has changed the text inside it since:
    // only such a selection is what they mean to search for.
    bool hasUserSelection() const { return hasSelection() && m_selection->by() == By::User; }
    // The selected characters as they are, lines separated by LF.
    QString selectedText() const;
    // Puts text over the selection (or at the caret) as one undo step, caret after it.
    void replaceSelection(const QString& text);

    void cut();
    void copy();
    void paste();
    // Removes the selection, leaving the clipboard alone.
    void clear();

    // Edits made between these form one undo step of the document (nesting allowed), apart from the typing
    // before them. Undoing the step gives back this view's selection as it was when the outermost group began.
    void beginUndoGroup();
    void endUndoGroup();
    bool isUndoAvailable() const;
    bool isRedoAvailable() const;
    // The document's history, one for all its views: undo takes back its last step, whichever view made it, and
    // selects what it changed (or the selection its group gives back) in this view.
    void undo();
    void redo();
    bool isModified() const;
    void setModified(bool modified);

    // Where the caret at an offset is drawn, and the offset nearest a point, in viewport coordinates.
    QRect cursorRect(qsizetype offset) const;
    QRect cursorRect() const { return cursorRect(caret()); }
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

    class ViewSelection;
    using Caret = Document::Caret;
    // Edits through the document, telling assistive technology what went and what came.
    void edit(qsizetype from, qsizetype length, QStringView text, Caret caret = Caret::After);
    void replaceAnnounced(const QString& text);
    void contentsChanged(qsizetype from, qsizetype removed, qsizetype inserted, qsizetype linesBefore);
    void textReset();
    void typeText(const QString& text);
    bool typeOver(const QString& text);
    void closeTyping() { m_document->endTyping(); }
    void moveTo(qsizetype offset, Move move);
    void selectionMoved(qsizetype oldAnchor, qsizetype oldCaret);
    void attach(Document* document);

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

    std::unique_ptr<Document> m_ownDocument;
    Document* m_document = nullptr;
    const TextBuffer* m_buffer = nullptr;
    std::unique_ptr<Document::Selection> m_selection;
    QList<QMetaObject::Connection> m_documentConnections;
    // While the view makes an edit itself, which it has announced to assistive technology with its text.
    bool m_announced = false;
    TextLanguage* m_language = nullptr;
    mutable TextLayoutCache m_layout;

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
