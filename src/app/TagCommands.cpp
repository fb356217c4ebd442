#include "TagCommands.h"

#include <QAbstractUndoItem>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace TagCommands {

namespace {

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

// Undone together with the rest of the command, it gives the selection back. The text control sets a bare
// caret after every undo, once all items have run, so the selection is made from the event loop.
class SelectionUndoItem : public QAbstractUndoItem
{
public:
    explicit SelectionUndoItem(QPlainTextEdit* memo)
        : m_memo(memo)
        , m_anchor(memo->textCursor().anchor())
        , m_position(memo->textCursor().position())
    {
    }

    void undo() override
    {
        if (!m_memo)
            return;
        QMetaObject::invokeMethod(
            m_memo,
            [memo = m_memo, anchor = m_anchor, position = m_position] {
                if (!memo || std::max(anchor, position) >= memo->document()->characterCount())
                    return;
                QTextCursor selection(memo->document());
                selection.setPosition(anchor);
                selection.setPosition(position, QTextCursor::KeepAnchor);
                memo->setTextCursor(selection);
            },
            Qt::QueuedConnection);
    }

    void redo() override { }

private:
    QPointer<QPlainTextEdit> m_memo;
    int m_anchor;
    int m_position;
};

// Everything between construction and destruction is one undo step.
class OneUndoStep
{
public:
    explicit OneUndoStep(QPlainTextEdit* memo)
        : m_cursor(memo->textCursor())
    {
        m_cursor.beginEditBlock();
        memo->document()->appendUndoItem(new SelectionUndoItem(memo));
    }
    ~OneUndoStep() { m_cursor.endEditBlock(); }
    OneUndoStep(const OneUndoStep&) = delete;
    OneUndoStep& operator=(const OneUndoStep&) = delete;

private:
    QTextCursor m_cursor;
};

void cutSelection(QPlainTextEdit* memo)
{
    QTextCursor selection = memo->textCursor();
    if (!selection.hasSelection())
        return;
    // Not the control's own cut: it exports through toPlainText(), which makes a space of every no-break space
    // and a line break of every line separator, and the wrapped text must come back as it was.
    clipboard()->setText(selection.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    selection.removeSelectedText();
}

void pasteThenEmptyClipboard(QPlainTextEdit* memo, const QString& text)
{
    clipboard()->setText(text);
    memo->paste();
    // An empty text, not nothing: Paste stays enabled.
    clipboard()->setText(QString());
}

} // namespace

void wrapSelection(QPlainTextEdit* memo, const QString& openingTag, const QString& closingTag)
{
    const OneUndoStep step(memo);
    cutSelection(memo);
    pasteThenEmptyClipboard(memo, openingTag + clipboard()->text() + closingTag);
}

void insertSnippet(QPlainTextEdit* memo, const QString& snippet)
{
    const OneUndoStep step(memo);
    pasteThenEmptyClipboard(memo, snippet);
}

} // namespace TagCommands
