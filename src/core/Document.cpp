/*
 * Holds one text in a TextBuffer along with the selections on it, and tells listeners what
 * changed. An edit runs between beginChange and endChange: the buffer calls bufferChanged for each
 * change, which moves the selections and widens one span, and the outermost endChange reports that
 * span once. Undo steps are groups of the buffer, held open by typing or by beginUndoStep, and
 * m_stepSelections keeps the selection to return to. Loading takes the same path but holds back
 * the signals of modification until its end.
 */
#include "Document.h"

#include "TextBuffer.h"
#include "TextSearch.h"

#include <QTimer>
#include <algorithm>

// The first pass only counts the lone CRs and LFs, so text that has none is returned without
// building a copy, and the reserve is exact: "a\nb\r\nc" has 6 units and one lone break, and
// becomes 7.
QString Document::withCrLf(const QString& text)
{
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

// The document keeps a bare pointer to each selection, so the constructor enters it and the
// destructor must take it out.
Document::Selection::Selection(Document& document)
    : m_document(&document)
{
    document.m_selections.push_back(this);
}

Document::Selection::~Selection()
{
    // Null when the document went first; there is then no list to leave.
    if (!m_document)
        return;
    std::erase(m_document->m_selections, this);
    // m_current must not be left pointing at a dead selection.
    if (m_document->m_current == this)
        m_document->m_current = &m_document->m_own;
}

void Document::Selection::moved(qsizetype oldAnchor, qsizetype oldCaret)
{
    Q_UNUSED(oldAnchor);
    Q_UNUSED(oldCaret);
}

// Constructing m_own enters it in m_selections, so that list has to be constructed before it.
Document::Document(QObject* parent)
    : QObject(parent)
    , m_buffer(std::make_unique<TextBuffer>())
    , m_own(*this)
    , m_settle(new QTimer(this))
{
    m_buffer->addWatcher(this);
    // Each start() begins the wait anew, so changed comes once the text has rested for
    // ChangeSettleMs, not after every edit.
    m_settle->setSingleShot(true);
    m_settle->setInterval(ChangeSettleMs);
    connect(m_settle, &QTimer::timeout, this, &Document::changed);
}

Document::~Document()
{
    // The views' selections outlive it: they are let go, and their views told.
    const std::vector<Selection*> selections = m_selections;
    // Runs over a copy because entries are erased on the way. m_document is nulled before
    // documentGone(), so that a selection destroyed later leaves this document alone.
    for (Selection* selection : selections) {
        if (selection == &m_own)
            continue;
        selection->m_document = nullptr;
        std::erase(m_selections, selection);
        selection->documentGone();
    }
    m_current = &m_own;
}

QString Document::text() const
{
    return m_buffer->text();
}

void Document::setText(const QString& text, Breaks breaks)
{
    endTyping();
    const bool wasModified = isModified();
    // While this is set, bufferChanged reports no edit of its own and updateHistorySignals holds
    // modificationChanged back; the signal is sent once below, if the old text was modified. That
    // is why wasModified is read before anything is reset.
    m_replacing = true;
    m_buffer->setText(breaks == Breaks::MadeCrLf ? withCrLf(text) : text);
    // The kept selections belong to undo steps of the old text.
    m_stepSelections.clear();
    m_forcedModified = false;
    for (Selection* selection : m_selections)
        setQuietly(*selection, 0, 0, By::Program);
    for (Listener* listener : m_listeners)
        listener->textReset();
    emit textReset();
    updateHistorySignals();
    m_replacing = false;
    if (!m_loading) {
        m_settle->start();
        if (wasModified)
            emit modificationChanged(false);
    }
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
    // A line out of range gives the start of the first or the last line.
    return m_buffer->lineStart(std::clamp<qsizetype>(line, 0, m_buffer->lineCount() - 1));
}

int Document::lineAt(qsizetype position) const
{
    return int(m_buffer->lineAt(std::clamp<qsizetype>(position, 0, m_buffer->length())));
}

qsizetype Document::find(const QString& what, qsizetype from) const
{
    from = std::clamp<qsizetype>(from, 0, length());
    // An empty string is found right where the search starts.
    if (what.isEmpty())
        return from;
    TextSearch::Options exact;
    exact.matchCase = true;
    // The wanted text gets CR LF breaks too, so that a "\n" in it can match a break of the buffer.
    const std::optional<TextSearch::Match> found = TextSearch(withCrLf(what), exact).find(*m_buffer, {from, 0});
    return found ? found->range.from : -1;
}

void Document::setCurrentSelection(Selection* selection)
{
    // Null or a selection of another document falls back to m_own, so m_current can be used
    // without a test.
    m_current = selection && selection->m_document == this ? selection : &m_own;
}

// Moves a position that would split a CR LF or a surrogate pair back to before it: in "a\r\nb", 2
// becomes 1. The ends of the text are not examined, which keeps both reads in range.
qsizetype Document::snapped(qsizetype position) const
{
    position = std::clamp<qsizetype>(position, 0, m_buffer->length());
    if (position > 0 && position < m_buffer->length()) {
        const QChar before = m_buffer->at(position - 1);
        const QChar after = m_buffer->at(position);
        if ((before == u'\r' && after == u'\n') || (before.isHighSurrogate() && after.isLowSurrogate()))
            --position;
    }
    return position;
}

QString Document::selectedText(const Selection& selection) const
{
    QString text = m_buffer->text(selection.start(), selection.end() - selection.start());
    if (text.contains(u'\r')) {
        // Pairs are replaced before lone CRs; the other way round, each pair would turn into two
        // breaks.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

// Neither snaps the positions nor tells anyone; callers do that themselves once the text is
// settled.
void Document::setQuietly(Selection& selection, qsizetype anchor, qsizetype caret, By by)
{
    selection.m_anchor = anchor;
    selection.m_caret = caret;
    selection.m_by = by;
}

void Document::tellMoved(Selection& selection, qsizetype oldAnchor, qsizetype oldCaret)
{
    if (oldAnchor == selection.m_anchor && oldCaret == selection.m_caret)
        return;
    selection.moved(oldAnchor, oldCaret);
    // A caret that merely moves, say from 5 to 6 with nothing selected, is no change of selection.
    // One that ends a selection is, hence the test of the old positions too.
    if (&selection == m_current && (oldAnchor != oldCaret || !selection.isEmpty()))
        emit selectionChanged();
}

void Document::setSelection(Selection& selection, qsizetype anchor, qsizetype caret, By by, Typing typing)
{
    if (typing == Typing::Ends)
        endTyping();
    const qsizetype oldAnchor = selection.m_anchor;
    const qsizetype oldCaret = selection.m_caret;
    setQuietly(selection, snapped(anchor), snapped(caret), by);
    tellMoved(selection, oldAnchor, oldCaret);
}

void Document::select(qsizetype anchor, qsizetype position)
{
    setSelection(*m_current, anchor, position);
    m_current->reveal();
}

// Marks the selection as the person's own; bufferChanged takes the mark away once the text inside
// it changes.
void Document::selectChosen(qsizetype anchor, qsizetype position)
{
    setSelection(*m_current, anchor, position, By::User);
    m_current->reveal();
}

void Document::setCaret(qsizetype position)
{
    select(position, position);
}

void Document::showCaret()
{
    m_current->reveal();
}

void Document::selectAll()
{
    setSelection(*m_current, 0, m_buffer->length(), By::User);
}

// --- Edits ---

void Document::beginChange()
{
    // Changes nest, and only the outermost starts a new span. A start of -1 means that nothing has
    // changed yet.
    if (m_changeDepth++ == 0) {
        m_linesBefore = m_lines;
        m_spanFrom = -1;
        m_spanDelta = 0;
    }
}

void Document::bufferChanged(const TextBuffer::Change& change)
{
    // The test uses the positions from before the change, so it comes ahead of follow(). With 5 to
    // 9 selected, an insertion at 7 is inside, one at 5 or 9 is not.
    for (Selection* selection : m_selections) {
        // Text changed inside the person's selection makes it no longer what they chose.
        const bool inside = change.removed > 0
            ? change.from < selection->end() && change.from + change.removed > selection->start()
            : change.from > selection->start() && change.from < selection->end();
        if (inside)
            selection->m_by = By::Program;
        selection->m_anchor = change.follow(selection->m_anchor);
        selection->m_caret = change.follow(selection->m_caret);
    }
    // The span of the changes so far, in the text as it now is: the text before and after it is as it was.
    if (m_spanFrom < 0) {
        m_spanFrom = change.from;
        m_spanTo = change.from + change.inserted;
    } else {
        // An end at or behind the removed part moves with the difference in length. For a span of
        // 10 to 15, replacing 3 units at 2 by 1 gives the end 15 + 1 - 3 = 13, and the start
        // becomes 2.
        m_spanTo = m_spanTo >= change.from + change.removed ? m_spanTo + change.inserted - change.removed
                                                            : change.from + change.inserted;
        m_spanFrom = std::min(m_spanFrom, change.from);
        m_spanTo = std::max(m_spanTo, change.from + change.inserted);
    }
    m_spanDelta += change.inserted - change.removed;
    const qsizetype before = m_lines;
    m_lines = m_buffer->lineCount();
    emit textChanged(change);
    // A change made on the buffer itself, outside any edit of the document, is told of at once.
    if (m_changeDepth == 0 && !m_replacing) {
        // The depth is raised by hand, because beginChange would wipe the span just recorded and
        // take the new line count for the old one.
        m_linesBefore = before;
        ++m_changeDepth;
        endChange();
    }
}

void Document::endChange()
{
    // Inner changes leave the report to the outermost, and a change that touched nothing reports
    // nothing.
    if (--m_changeDepth > 0 || m_spanFrom < 0)
        return;
    const qsizetype from = m_spanFrom;
    const qsizetype inserted = m_spanTo - m_spanFrom;
    // The old length follows from the new one. If 5 units were inserted at 10 and then 3 at 2
    // replaced by 1, the span 2 to 13 holds 11 units, the delta is 3, and so 8 stood there before.
    const qsizetype removed = inserted - m_spanDelta;
    m_spanFrom = -1;
    // A CR and an LF brought together by the change take no selection between them.
    for (Selection* selection : m_selections) {
        selection->m_anchor = snapped(selection->m_anchor);
        selection->m_caret = snapped(selection->m_caret);
    }
    for (Listener* listener : m_listeners)
        listener->edited(from, removed, inserted, m_linesBefore);
    emit contentsChanged(from, removed, inserted, m_linesBefore);
    updateHistorySignals();
    if (m_loading)
        return;
    m_settle->start();
    emit edited();
}

void Document::edit(Selection& selection, qsizetype from, qsizetype length, QStringView text, Caret caret)
{
    // Saved first, because bufferChanged moves the selection during the replacement and tellMoved
    // must compare with where it stood.
    const qsizetype oldAnchor = selection.m_anchor;
    const qsizetype oldCaret = selection.m_caret;
    // An edit after an undo drops the steps that could have been redone, and with them their selections. (Not
    // only while the buffer can redo: a typing's group, opened first, has dropped them from the buffer already.)
    m_stepSelections.erase(m_stepSelections.upper_bound(m_buffer->stepsDone()), m_stepSelections.end());
    beginChange();
    m_buffer->replace(from, length, text);
    const qsizetype at = caret == Caret::After ? from + text.size() : from;
    setQuietly(selection, at, at, selection.m_by);
    endChange();
    tellMoved(selection, oldAnchor, oldCaret);
}

void Document::replaceSelection(Selection& selection, const QString& text)
{
    endTyping();
    edit(selection, selection.start(), selection.end() - selection.start(), withCrLf(text));
}

void Document::replace(qsizetype from, qsizetype length, const QString& text)
{
    // Opened before the selection is moved, since a step records the selection when it opens.
    const UndoStep step(*this);
    setSelection(*m_current, from, from + length);
    replaceSelection(*m_current, text);
}

void Document::type(Selection& selection, const QString& text)
{
    // Consecutive typing is one undo step: the buffer's group stays open until something else happens.
    if (!m_typing) {
        m_buffer->beginGroup();
        m_typing = true;
    }
    edit(selection, selection.start(), selection.end() - selection.start(), text);
}

// Does nothing when no typing is open, so it can be called ahead of anything that must not join
// the typed step.
void Document::endTyping()
{
    if (!m_typing)
        return;
    m_typing = false;
    m_buffer->endGroup();
    updateHistorySignals();
}

void Document::changeText(const std::function<std::optional<TextBuffer::Range>(TextBuffer&)>& change)
{
    Selection& selection = *m_current;
    const qsizetype oldAnchor = selection.m_anchor;
    const qsizetype oldCaret = selection.m_caret;
    beginUndoStep();
    beginChange();
    const std::optional<TextBuffer::Range> selected = change(*m_buffer);
    // The caret and anchor have followed every change; a range given is the program's selection.
    if (selected)
        setQuietly(selection, selected->from, selected->from + selected->length, By::Program);
    endChange();
    endUndoStep();
    // endChange snaps only when the text changed, so a range returned without any edit is snapped
    // here.
    selection.m_anchor = snapped(selection.m_anchor);
    selection.m_caret = snapped(selection.m_caret);
    tellMoved(selection, oldAnchor, oldCaret);
}

// --- Undo ---

Document::UndoStep::UndoStep(Document& document)
    : m_document(document)
{
    m_document.beginUndoStep();
}

// The step lasts as long as the object, so it is closed on every way out, an exception included.
Document::UndoStep::~UndoStep()
{
    m_document.endUndoStep();
}

void Document::beginUndoStep(const Selection& selection)
{
    // Typing must be closed first, or its open group would swallow the new step.
    endTyping();
    if (m_groupDepth++ == 0) {
        m_groupSteps = m_buffer->stepsDone();
        m_groupSelection = {selection.m_anchor, selection.m_caret};
    }
    m_buffer->beginGroup();
}

void Document::endUndoStep()
{
    m_buffer->endGroup();
    // A step that changed nothing adds none to the buffer and stores nothing. If the count goes
    // from 4 to 5, the selection is kept under 5, which is the count stepHistory reads before
    // undoing that step.
    if (--m_groupDepth == 0 && m_buffer->stepsDone() > m_groupSteps)
        m_stepSelections[m_buffer->stepsDone()] = m_groupSelection;
    updateHistorySignals();
}

void Document::stepHistory(Selection& selection, bool forward)
{
    endTyping();
    const qsizetype oldAnchor = selection.m_anchor;
    const qsizetype oldCaret = selection.m_caret;
    const size_t step = m_buffer->stepsDone();
    beginChange();
    const std::optional<TextBuffer::Range> range = forward ? m_buffer->redo() : m_buffer->undo();
    if (range) {
        // Only an undo looks for a kept selection. A redo, or a step without an entry such as
        // typing, selects the range that the buffer returns.
        const auto given = forward ? m_stepSelections.end() : m_stepSelections.find(step);
        const bool back = given != m_stepSelections.end();
        setQuietly(selection, snapped(back ? given->second.first : range->from),
            snapped(back ? given->second.second : range->from + range->length), By::Program);
    }
    endChange();
    tellMoved(selection, oldAnchor, oldCaret);
}

bool Document::isModified() const
{
    // Loaded text is no change; the flag is cleared once at the end, not after every piece.
    return !m_loading && (m_forcedModified || m_buffer->isModified());
}

void Document::setModified(bool modified)
{
    m_forcedModified = modified;
    if (!modified) {
        // Typing is closed first, so that the clean point falls after the typed step and not
        // within an open group.
        endTyping();
        m_buffer->setClean();
    }
    updateHistorySignals();
}

void Document::updateHistorySignals()
{
    const bool undo = isUndoAvailable();
    const bool redo = isRedoAvailable();
    const bool modified = m_forcedModified || m_buffer->isModified();
    if (undo != m_couldUndo) {
        m_couldUndo = undo;
        emit undoAvailable(undo);
    }
    if (redo != m_couldRedo) {
        m_couldRedo = redo;
        emit redoAvailable(redo);
    }
    if (modified != m_wasModified) {
        // Recorded even when the signal is held back, so the next call compares with the present
        // state.
        m_wasModified = modified;
        if (!m_loading && !m_replacing)
            emit modificationChanged(modified);
    }
}

// --- Loading ---

void Document::beginLoading()
{
    m_loading = true;
    emit loadingChanged(true);
}

void Document::appendLoaded(QString text, qsizetype from)
{
    // This is an offset in the piece, not in the document; a piece with nothing after it makes no
    // change.
    from = std::clamp<qsizetype>(from, 0, text.size());
    if (from == text.size())
        return;
    endTyping();
    beginChange();
    m_buffer->appendChunk(std::move(text), from);
    endChange();
}

void Document::endLoading()
{
    emit loadingChanged(false);
    // Runs while m_loading is still set, so clearing the flag sends no modificationChanged. The
    // timer that every piece skipped is then started once for the whole load.
    setModified(false);
    m_loading = false;
    m_settle->start();
}
