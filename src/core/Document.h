#pragma once

#include "DocumentFile.h"
#include "TextBuffer.h"

#include <QObject>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

// The document a window edits, and the authority over its text: the edits and their undo steps, typing merged
// into one step, the selection each step gives back, the modified flag, the line-break rule of inserted text,
// and the selections of the views that show it, which follow every change. Windows, commands, printing and the
// loader go through it; views show it and ask it to edit. Qt Core only: it knows no widget.
// Positions are offsets in the text as text() gives it: every line break is CR LF, two positions, and no
// selection rests between the two.
class Document : public QObject, private TextBuffer::Watcher
{
    Q_OBJECT

public:
    // Who made a selection: the person (the mouse, Shift and a key, Select All, a search result they opened) or
    // the program (a match found, a replacement, an undo, a command's result).
    enum class By
    {
        Program,
        User
    };

    // A selection of one view, anchor and caret, kept by the document: both follow every change of the text,
    // whoever makes it (a change before them moves them by its change in length, one around them takes them to
    // its start). The view is told when the document moves them itself, and when the document goes.
    class Selection
    {
    public:
        explicit Selection(Document& document);
        virtual ~Selection();
        Selection(const Selection&) = delete;
        Selection& operator=(const Selection&) = delete;

        Document* document() const { return m_document; }
        qsizetype anchor() const { return m_anchor; }
        qsizetype caret() const { return m_caret; }
        bool isEmpty() const { return m_anchor == m_caret; }
        qsizetype start() const { return std::min(m_anchor, m_caret); }
        qsizetype end() const { return std::max(m_anchor, m_caret); }
        By by() const { return m_by; }

    protected:
        // The document set the anchor and the caret (not their following an edit).
        virtual void moved(qsizetype oldAnchor, qsizetype oldCaret);
        // The caret is to be brought into view.
        virtual void reveal() { }
        // The document is being destroyed; the selection is no longer registered with it.
        virtual void documentGone() { }

    private:
        friend class Document;
        Document* m_document;
        qsizetype m_anchor = 0;
        qsizetype m_caret = 0;
        By m_by = By::Program;
    };

    // Told of each change before contentsChanged() goes out, in the order registered, and of setText() before
    // textReset(): for what views ask about the text (a language's line states), up to date before any view lays
    // out a line again.
    class Listener
    {
    public:
        // Units [from, from + removed) became [from, from + inserted); the text had linesBefore lines.
        virtual void edited(qsizetype from, qsizetype removed, qsizetype inserted, qsizetype linesBefore) = 0;
        // The whole text was replaced.
        virtual void textReset() = 0;

    protected:
        ~Listener() = default;
    };
    void addListener(Listener* listener) { m_listeners.push_back(listener); }
    void removeListener(Listener* listener) { std::erase(m_listeners, listener); }

    explicit Document(QObject* parent = nullptr);
    ~Document() override;

    // The whole text with CR LF line breaks, as the file holds it.
    QString text() const;
    // The text as the buffer keeps it, for readers that walk it span by span (search, save, printing).
    const TextBuffer& buffer() const { return *m_buffer; }
    // The text as it is now, for a reader on another thread; no text is copied (see TextBuffer::snapshot()).
    TextBuffer::Snapshot snapshot() { return m_buffer->snapshot(); }
    // Replaces the whole text (its line breaks made CR LF, or as given): no undo step, every selection at the
    // start, not modified.
    enum class Breaks
    {
        MadeCrLf,
        AsGiven
    };
    void setText(const QString& text, Breaks breaks = Breaks::MadeCrLf);
    qsizetype length() const;
    // Lines as the text holds them, not as the window wraps them; a text ending in a line break has an
    // empty last line.
    int lineCount() const;
    QString line(int index) const;
    // Where a line starts, and the line a position is in.
    qsizetype lineStart(int line) const;
    int lineAt(qsizetype position) const;
    // The position of the first what at or after from; -1 when there is none. An LF in what matches a line
    // break.
    qsizetype find(const QString& what, qsizetype from = 0) const;

    // The selection the calls below act on: the one of the view last made current (the view the person works
    // in), else the document's own.
    Selection& currentSelection() const { return *m_current; }
    // nullptr: the document's own.
    void setCurrentSelection(Selection* selection);

    qsizetype caret() const { return m_current->caret(); }
    qsizetype anchor() const { return m_current->anchor(); }
    bool hasSelection() const { return !m_current->isEmpty(); }
    // A selection the person made (the mouse, Shift and a key, Select All, a search result they opened), not
    // one a command made (a match found, a replacement, an undo): only theirs is taken as the text to search
    // for. An edit inside it makes it the program's.
    bool hasUserSelection() const { return hasSelection() && m_current->by() == By::User; }
    // The selected characters, lines separated by LF as the clipboard carries them.
    QString selectedText() const { return selectedText(*m_current); }
    QString selectedText(const Selection& selection) const;
    // Selects from anchor to position (the caret) and brings the caret into view; positions past the end
    // are taken as the end.
    void select(qsizetype anchor, qsizetype position);
    // The same for a place the person chose themselves (a search result they opened): the selection is
    // theirs, as one made with the mouse.
    void selectChosen(qsizetype anchor, qsizetype position);
    void setCaret(qsizetype position);
    void selectAll();
    // Brings the caret into view.
    void showCaret();

    // Types text over the selection, or at the caret, as typing would; LF and CR LF break lines.
    void insert(const QString& text) { replaceSelection(*m_current, text); }
    void removeSelection() { replaceSelection(*m_current, {}); }
    // Puts text in place of length positions from `from`, as one undo step; the caret goes after it.
    void replace(qsizetype from, qsizetype length, const QString& text);
    // Edits the buffer itself, as one undo step, for changes of many places at once (Replace All); then
    // selects the range change returns, or keeps the selection, which has followed the changes.
    void changeText(const std::function<std::optional<TextBuffer::Range>(TextBuffer&)>& change);

    // The edits of a view, each on its own selection. Every LF, CR LF and lone CR of inserted text becomes
    // CR LF, the document's line break (edit() takes the text as it is).
    void replaceSelection(Selection& selection, const QString& text);
    // Where an edit leaves the caret: after the text put in, or before it.
    enum class Caret
    {
        After,
        Before
    };
    // Puts text in place of [from, from + length), nothing selected after it.
    void edit(Selection& selection, qsizetype from, qsizetype length, QStringView text, Caret caret = Caret::After);
    // Typing: consecutive calls, with edit()s between them, are one undo step, until anything else happens
    // (another edit, a selection set, an undo, endTyping()).
    void type(Selection& selection, const QString& text);
    void endTyping();
    bool isTyping() const { return m_typing; }
    // Whether a typing goes on after the selection moved: a caret stepping over text typed ahead of it.
    enum class Typing
    {
        Ends,
        GoesOn
    };
    void setSelection(
        Selection& selection, qsizetype anchor, qsizetype caret, By by = By::Program, Typing typing = Typing::Ends);
    // Every LF, CR LF and lone CR as CR LF, the document's line break; the same string when it has no other.
    static QString withCrLf(const QString& text);
    // A position moved off the middle of a CR LF pair or a surrogate pair (to its start), and within the text.
    qsizetype snapped(qsizetype position) const;

    // Everything edited while a step is alive is one undo step, which gives the current selection back as it
    // was when the step began. Steps may nest; the outermost one counts.
    class UndoStep
    {
    public:
        explicit UndoStep(Document& document);
        ~UndoStep();
        UndoStep(const UndoStep&) = delete;
        UndoStep& operator=(const UndoStep&) = delete;

    private:
        Document& m_document;
    };
    void beginUndoStep() { beginUndoStep(*m_current); }
    // The same for a view's edits: the step gives that view's selection back.
    void beginUndoStep(const Selection& selection);
    void endUndoStep();
    bool isUndoAvailable() const { return m_buffer->canUndo() || m_typing; }
    bool isRedoAvailable() const { return m_buffer->canRedo(); }
    // Undo and redo select what the step changed; undoing a step of an UndoStep gives back the selection it
    // began with.
    void undo() { stepHistory(*m_current, false); }
    void redo() { stepHistory(*m_current, true); }
    void undo(Selection& selection) { stepHistory(selection, false); }
    void redo(Selection& selection) { stepHistory(selection, true); }

    // Modified from the first edit after the last save (or setModified(false)) until an undo back to there, or
    // while set so.
    bool isModified() const;
    void setModified(bool modified);

    // The file the document is bound to; empty for a new document.
    QString path() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    DocumentFile::Encoding encoding() const { return m_encoding; }
    // Why the file was read in its encoding, as the encoding indicator tells it.
    DocumentFile::EncodingReason encodingReason() const { return m_encodingReason; }
    void setEncoding(DocumentFile::Encoding encoding, DocumentFile::EncodingReason reason)
    {
        m_encoding = encoding;
        m_encodingReason = reason;
    }
    // The file as opened or last saved; empty for a new document or another file. A save updates it.
    const DocumentFile::FileOrigin& origin() const { return m_origin; }
    DocumentFile::FileOrigin& origin() { return m_origin; }
    void setOrigin(const DocumentFile::FileOrigin& origin) { m_origin = origin; }

    // A load in slices: while it lasts the text takes no typing (its views are read-only), keeps no undo steps
    // and stays unmodified.
    bool isLoading() const { return m_loading; }
    void beginLoading();
    // Appends text (from a position of it on) at the end without moving the caret, the selection or the
    // view. The string is kept as it is, not copied.
    void appendLoaded(QString text, qsizetype from = 0);
    void endLoading();

    // How long the text must rest before changed() follows an edit.
    static constexpr int ChangeSettleMs = 300;

signals:
    void modificationChanged(bool modified);
    // The current selection changed, or the text selected in it.
    void selectionChanged();
    void undoAvailable(bool available);
    void redoAvailable(bool available);
    void loadingChanged(bool loading);
    // Once the text has rested ChangeSettleMs after a burst of edits: for clients that redo work on the
    // whole text. Not during a load; once after it.
    void changed();
    // At once after every edit of the text (not during a load), for clients that keep time with typing.
    void edited();
    // Once for each edit, undo, redo, change of many places and loaded chunk, after it, every selection having
    // followed it: units [from, from + removed) of the text as it was became [from, from + inserted), the
    // text around them unchanged, and the text had linesBefore lines. For views and languages, which update
    // only the lines it touched.
    void contentsChanged(qsizetype from, qsizetype removed, qsizetype inserted, qsizetype linesBefore);
    // setText() replaced the whole text: no contentsChanged() tells of it, views start over.
    void textReset();
    // Every change of the text as it is made, loads, undo and replacing the whole text included (an edit of
    // many places is many changes): for positions kept outside the document, which follow it with
    // TextBuffer::Change::follow().
    void textChanged(const TextBuffer::Change& change);

private:
    void bufferChanged(const TextBuffer::Change& change) override;
    void stepHistory(Selection& selection, bool forward);
    // The changes between these make one contentsChanged(), their span in the text as it now is.
    void beginChange();
    void endChange();
    void setQuietly(Selection& selection, qsizetype anchor, qsizetype caret, By by);
    void tellMoved(Selection& selection, qsizetype oldAnchor, qsizetype oldCaret);
    void updateHistorySignals();

    std::unique_ptr<TextBuffer> m_buffer;
    // Every selection registered, the document's own first.
    std::vector<Selection*> m_selections;
    std::vector<Listener*> m_listeners;
    Selection m_own;
    Selection* m_current = &m_own;
    QTimer* m_settle;
    QString m_path;
    DocumentFile::Encoding m_encoding = DocumentFile::Encoding::Utf8;
    DocumentFile::EncodingReason m_encodingReason = DocumentFile::EncodingReason::NewDocument;
    DocumentFile::FileOrigin m_origin;
    bool m_loading = false;
    bool m_replacing = false;

    // The line count after the last change, and the span of the changes since beginChange().
    qsizetype m_lines = 1;
    int m_changeDepth = 0;
    qsizetype m_linesBefore = 0;
    qsizetype m_spanFrom = -1;
    qsizetype m_spanTo = 0;
    qsizetype m_spanDelta = 0;

    bool m_typing = false;
    bool m_forcedModified = false;
    bool m_wasModified = false;
    bool m_couldUndo = false;
    bool m_couldRedo = false;
    // The selection each undo step made by an UndoStep gives back, by the step's number in the history.
    int m_groupDepth = 0;
    size_t m_groupSteps = 0;
    std::pair<qsizetype, qsizetype> m_groupSelection;
    std::map<size_t, std::pair<qsizetype, qsizetype>> m_stepSelections;
};
