#include "Document.h"

#include "EditorBreaks.h"
#include "MemoEdit.h"

#include <QAbstractTextDocumentLayout>
#include <QAbstractUndoItem>
#include <QPointer>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

namespace {

// Undone together with the rest of its step, it gives the selection back. The text control sets a bare
// caret after every undo, once all items have run, so the selection is made from the event loop.
class SelectionUndoItem : public QAbstractUndoItem
{
public:
    explicit SelectionUndoItem(MemoEdit* control)
        : m_control(control)
        , m_anchor(control->textCursor().anchor())
        , m_position(control->textCursor().position())
    {
    }

    void undo() override
    {
        if (!m_control)
            return;
        QMetaObject::invokeMethod(
            m_control,
            [control = m_control, anchor = m_anchor, position = m_position] {
                if (!control || std::max(anchor, position) >= control->document()->characterCount())
                    return;
                QTextCursor selection(control->document());
                selection.setPosition(anchor);
                selection.setPosition(position, QTextCursor::KeepAnchor);
                control->setTextCursor(selection);
            },
            Qt::QueuedConnection);
    }

    void redo() override { }

private:
    QPointer<MemoEdit> m_control;
    int m_anchor;
    int m_position;
};

} // namespace

struct Document::Private
{
    QTextCursor undoGroup;
    int undoDepth = 0;
    bool undoWasEnabled = true;
};

Document::Document(MemoEdit* control, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
    , m_control(control)
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(ChangeSettleMs);
    connect(m_settle, &QTimer::timeout, this, &Document::changed);
    QTextDocument* doc = m_control->document();
    connect(doc, &QTextDocument::modificationChanged, this, [this](bool modified) {
        if (!m_loading && !m_replacing)
            emit modificationChanged(modified);
    });
    connect(doc, &QTextDocument::contentsChanged, this, [this] {
        if (!m_loading)
            m_settle->start();
    });
    connect(m_control, &QPlainTextEdit::selectionChanged, this, &Document::selectionChanged);
}

Document::~Document() = default;

QString Document::text() const
{
    return m_control->rawText();
}

void Document::setText(const QString& text)
{
    // The control passes through a modified state on the way: only the end state is news.
    const bool wasModified = isModified();
    m_replacing = true;
    m_control->setRawText(text);
    m_control->moveCursor(QTextCursor::Start);
    setModified(false);
    m_replacing = false;
    if (wasModified && !m_loading)
        emit modificationChanged(false);
}

qsizetype Document::length() const
{
    return m_control->document()->characterCount() - 1;
}

int Document::lineCount() const
{
    return m_control->document()->blockCount();
}

QString Document::line(int index) const
{
    return m_control->document()->findBlockByNumber(index).text();
}

qsizetype Document::lineStart(int line) const
{
    const QTextBlock block = m_control->document()->findBlockByNumber(line);
    return block.isValid() ? block.position() : length();
}

qsizetype Document::find(const QString& what, qsizetype from) const
{
    if (what.isEmpty())
        return from <= length() ? from : -1;
    // The control's own search finds nothing across a line break: look in the text as the caret sees it.
    QString plain = m_control->document()->toRawText();
    for (QChar& c : plain) {
        if (EditorBreaks::isBreak(c))
            c = u'\n';
    }
    QString wanted = what;
    wanted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return plain.indexOf(wanted, from);
}

qsizetype Document::caret() const
{
    return m_control->textCursor().position();
}

qsizetype Document::anchor() const
{
    return m_control->textCursor().anchor();
}

bool Document::hasSelection() const
{
    return m_control->textCursor().hasSelection();
}

QString Document::selectedText() const
{
    return m_control->textCursor().selectedText().replace(EditorBreaks::BlockSeparator, u'\n');
}

void Document::select(qsizetype anchor, qsizetype position)
{
    const qsizetype end = length();
    QTextCursor cursor(m_control->document());
    cursor.setPosition(int(std::clamp<qsizetype>(anchor, 0, end)));
    cursor.setPosition(int(std::clamp<qsizetype>(position, 0, end)), QTextCursor::KeepAnchor);
    m_control->setTextCursor(cursor);
}

void Document::setCaret(qsizetype position)
{
    select(position, position);
}

void Document::selectAll()
{
    m_control->selectAll();
}

void Document::insert(const QString& text)
{
    QTextCursor cursor = m_control->textCursor();
    cursor.insertText(text);
    m_control->setTextCursor(cursor);
}

void Document::removeSelection()
{
    m_control->textCursor().removeSelectedText();
}

void Document::paste()
{
    m_control->paste();
}

Document::UndoStep::UndoStep(Document& document)
    : m_document(document)
{
    m_document.beginUndoStep();
}

Document::UndoStep::~UndoStep()
{
    m_document.endUndoStep();
}

void Document::beginUndoStep()
{
    if (d->undoDepth++ > 0)
        return;
    d->undoGroup = m_control->textCursor();
    d->undoGroup.beginEditBlock();
    m_control->document()->appendUndoItem(new SelectionUndoItem(m_control));
}

void Document::endUndoStep()
{
    if (--d->undoDepth > 0)
        return;
    d->undoGroup.endEditBlock();
    d->undoGroup = QTextCursor();
}

bool Document::isUndoAvailable() const
{
    return m_control->document()->isUndoAvailable();
}

void Document::undo()
{
    m_control->undo();
}

bool Document::isModified() const
{
    // Loaded text is no change; the flag is cleared once at the end, not after every piece.
    return !m_loading && m_control->document()->isModified();
}

void Document::setModified(bool modified)
{
    m_control->document()->setModified(modified);
}

void Document::beginLoading()
{
    m_loading = true;
    QTextDocument* doc = m_control->document();
    // No undo step for the loaded text, as with a whole replacement.
    d->undoWasEnabled = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    m_control->setReadOnly(true);
}

void Document::appendLoaded(QStringView text)
{
    // A caret at the end would move along with the text.
    const qsizetype before = length();
    const qsizetype keptAnchor = anchor();
    const qsizetype keptCaret = caret();
    QTextDocument* doc = m_control->document();
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    // The control repaints its whole view after every change, even one below it, and a load of many
    // pieces would repaint it for each: text added below the view only moves the scroll bar.
    const bool inView = m_control->showsEnd();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QSignalBlocker quiet(layout);
    // A view of the caller's text, not a copy: the control copies it into its own buffer.
    end.insertText(QString::fromRawData(text.constData(), text.size()));
    emit layout->documentSizeChanged(layout->documentSize());
    if (inView)
        m_control->viewport()->update();
    if (keptAnchor == before || keptCaret == before)
        select(keptAnchor, keptCaret);
}

void Document::endLoading()
{
    m_control->viewport()->update();
    m_control->document()->setUndoRedoEnabled(d->undoWasEnabled);
    m_control->setReadOnly(false);
    setModified(false);
    m_loading = false;
    m_settle->start();
}
