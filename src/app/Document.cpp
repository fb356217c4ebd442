/*
 * Keeps a document's text in a TextBuffer it owns and edits it through a TextView it only borrows.
 * Reads of the text and its lines go straight to the buffer, while selection, edits and undo go to
 * the control, which works on that same buffer. Changes come back on two paths: the buffer calls
 * bufferChanged(), and the control's signals are passed on, some of them held back while m_loading
 * or m_replacing is set. A load calls beginLoading(), then appendLoaded() for its pieces, then
 * endLoading().
 */
#include "Document.h"

#include "TextBuffer.h"
#include "TextSearch.h"
#include "TextView.h"

#include <QTimer>
#include <algorithm>

namespace {

// Every LF, CR LF and lone CR as CR LF, the document's line break; the same string when it has no other.
QString withCrLf(const QString& text)
{
    // Counts the breaks that are not CR LF yet. Each of them grows by one character, so size plus
    // lone is the exact length of the result: "a\nb\r\nc\r" has 7 characters and 2 such breaks,
    // and becomes 9.
    qsizetype lone = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        else if (c == u'\r' || c == u'\n')
            ++lone;
    }
    if (lone == 0)
        return text;
    QString out;
    out.reserve(text.size() + lone);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r' || c == u'\n') {
            out += QStringLiteral("\r\n");
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

Document::Document(TextView* control, QObject* parent)
    : QObject(parent)
    , m_buffer(std::make_unique<TextBuffer>())
    , m_control(control)
    , m_controlObject(control)
    , m_settle(new QTimer(this))
{
    m_control->setBuffer(m_buffer.get());
    m_buffer->addWatcher(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(ChangeSettleMs);
    connect(m_settle, &QTimer::timeout, this, &Document::changed);
    // Connected after setBuffer(), so nothing the control signals while it takes the buffer is
    // passed on. During setText() this stays quiet, because setText() reports the modified state
    // itself.
    connect(m_control, &TextView::modificationChanged, this, [this](bool modified) {
        if (!m_loading && !m_replacing)
            emit modificationChanged(modified);
    });
    connect(m_control, &TextView::textChanged, this, [this] {
        if (m_loading)
            return;
        // Starting a running timer begins its wait again: edits at 0, 200 and 400 ms give a single
        // changed() at 700 ms. Replacing the whole text starts it too, but does not count as
        // edited().
        m_settle->start();
        if (!m_replacing)
            emit edited();
    });
    connect(m_control, &TextView::selectionChanged, this, &Document::selectionChanged);
    connect(m_control, &TextView::undoAvailable, this, &Document::undoAvailable);
    connect(m_control, &TextView::redoAvailable, this, &Document::redoAvailable);
}

Document::~Document()
{
    // A control that stays is left showing a buffer of its own. One that owns the document is going
    // already, as is one the window took down before its other children.
    // The parent is compared first, by address: a control that is going has been a QWidget and no TextView for
    // a while, and reading the guard then would take it for one.
    if (parent() != m_controlObject && m_control)
        m_control->setBuffer(nullptr);
}

QString Document::text() const
{
    return m_buffer->text();
}

void Document::setText(const QString& text)
{
    // Read before the replacement, which leaves the text unmodified; afterwards it could not be
    // told whether the state had changed.
    const bool wasModified = isModified();
    m_replacing = true;
    m_control->setText(withCrLf(text));
    m_replacing = false;
    if (wasModified && !m_loading)
        emit modificationChanged(false);
}

qsizetype Document::length() const
{
    return m_buffer->length();
}

int Document::lineCount() const
{
    return int(m_buffer->lineCount());
}

QString Document::line(int index) const
{
    return m_buffer->lineText(index);
}

qsizetype Document::lineStart(int line) const
{
    // An index out of range gives the nearest line: -1 the first, one past the end the last.
    return m_buffer->lineStart(std::clamp<qsizetype>(line, 0, m_buffer->lineCount() - 1));
}

int Document::lineAt(qsizetype position) const
{
    // The length itself is allowed, as the caret can stand after the last character.
    return int(m_buffer->lineAt(std::clamp<qsizetype>(position, 0, m_buffer->length())));
}

qsizetype Document::find(const QString& what, qsizetype from) const
{
    from = std::clamp<qsizetype>(from, 0, length());
    // Empty text is found where the search starts, after clamping, so it never gives -1.
    if (what.isEmpty())
        return from;
    TextSearch::Options exact;
    exact.matchCase = true;
    // The text looked for gets CR LF breaks like the buffer's, or a plain LF in it would match no
    // line break.
    const std::optional<TextSearch::Match> found = TextSearch(withCrLf(what), exact).find(*m_buffer, {from, 0});
    return found ? found->range.from : -1;
}

qsizetype Document::caret() const
{
    return m_control->caret();
}

qsizetype Document::anchor() const
{
    return m_control->anchor();
}

bool Document::hasSelection() const
{
    return m_control->hasSelection();
}

bool Document::hasUserSelection() const
{
    return m_control->hasUserSelection();
}

QString Document::selectedText() const
{
    return m_control->selectedText();
}

void Document::select(qsizetype anchor, qsizetype position)
{
    m_control->setSelection(anchor, position);
    m_control->ensureCaretVisible();
}

void Document::selectChosen(qsizetype anchor, qsizetype position)
{
    m_control->setSelection(anchor, position, TextView::By::User);
    m_control->ensureCaretVisible();
}

void Document::setCaret(qsizetype position)
{
    select(position, position);
}

void Document::showCaret()
{
    m_control->ensureCaretVisible();
}

void Document::selectAll()
{
    m_control->selectAll();
}

void Document::insert(const QString& text)
{
    m_control->replaceSelection(text);
}

void Document::removeSelection()
{
    m_control->clear();
}

void Document::replace(qsizetype from, qsizetype length, const QString& text)
{
    // Opened before the selection moves, so that undo brings back the user's selection and not the
    // replaced range. For replace(10, 3, text) that range is 10 to 13.
    const UndoStep step(*this);
    m_control->setSelection(from, from + length);
    m_control->replaceSelection(text);
}

void Document::paste()
{
    m_control->paste();
}

void Document::bufferChanged(const TextBuffer::Change& change)
{
    emit textChanged(change);
}

void Document::changeText(const std::function<std::optional<TextBuffer::Range>(TextBuffer&)>& change)
{
    m_control->changeBuffer(change);
}

Document::UndoStep::UndoStep(Document& document)
    : m_document(document)
{
    // The step keeps a reference and closes the group in its destructor, so the document and its
    // control must outlive it.
    m_document.beginUndoStep();
}

Document::UndoStep::~UndoStep()
{
    m_document.endUndoStep();
}

void Document::beginUndoStep()
{
    m_control->beginUndoGroup();
}

void Document::endUndoStep()
{
    m_control->endUndoGroup();
}

bool Document::isUndoAvailable() const
{
    return m_control->isUndoAvailable();
}

void Document::undo()
{
    m_control->undo();
}

bool Document::isRedoAvailable() const
{
    return m_control->isRedoAvailable();
}

void Document::redo()
{
    m_control->redo();
}

bool Document::isModified() const
{
    // Loaded text is no change; the flag is cleared once at the end, not after every piece.
    return !m_loading && m_control->isModified();
}

void Document::setModified(bool modified)
{
    m_control->setModified(modified);
}

void Document::beginLoading()
{
    // From here on isModified() is false and the control's edit signals are held back, until
    // endLoading() lifts both.
    m_loading = true;
    m_control->setReadOnly(true);
}

void Document::appendLoaded(QString text, qsizetype from)
{
    m_control->appendChunk(std::move(text), from);
}

void Document::endLoading()
{
    m_control->setReadOnly(false);
    // Cleared while m_loading is still set, so the control's signal about it is not passed on.
    setModified(false);
    m_loading = false;
    // Started by hand, since the pieces loaded did not start the timer.
    m_settle->start();
}
