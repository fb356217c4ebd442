#pragma once

#include "TextBuffer.h"
#include "TextSearch.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Document;
class TEditForm;
class TFrameForm;

namespace Ui {
class FindDialog;
}

// Find and Replace: one dialog of the main window, not modal, that acts on the active document window and
// follows it when another becomes active. A match is selected and scrolled into view; what the dialog has
// to say (not found, a pattern that does not compile, how many were replaced) goes in its own label, never
// in a message box.
//
// In selection searches the range that was selected when the search began: while the selection is the
// match the dialog last selected (or replaced), the range stays, following the document's changes; any other
// selection starts a new one. After Replace and Replace All the selection is the last replacement.
//
// The matching runs on a worker (TextSearch::threadPool()) over a snapshot of the text, so that no pattern
// can stall the windows. Most searches end within milliseconds and their result is taken at once; a longer
// one shows its progress with a Cancel after a moment, application modal, and its result is used only if the
// text is as it was when it began (else the command runs again on the text as it is). Cancel takes effect at
// once: the worker is told to stop and forgotten. Replace All finds every replacement on the worker and makes
// them on this thread, as one undo step. A line the regular-expression engine gives up on is said as such
// (TextSearch::TooComplex), never as "Not found".
class FindDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FindDialog(TFrameForm* frame);
    ~FindDialog() override;

    // Find... and Replace...: shows the dialog, taking the text to find from a selection on one line.
    void showFind();
    void showReplace();
    // Find Next and Find Previous (F3, Shift+F3): the dialog's search again without the dialog, in its
    // direction or the other one; the dialog itself while there is nothing to repeat. True on a match found
    // at once (false too for a search still under way).
    bool findAgain(bool reverse);

    // The buttons' commands.
    bool findNext();
    void replace();
    void replaceAll();

    // The search under way: whether there is one, and its Cancel, which leaves the text and the selection
    // as they were.
    bool isSearching() const { return m_job != nullptr; }
    void cancelSearch();

private:
    struct Outcome;
    struct Job;
    // What a worker does, on a buffer of the snapshot; what is done with its outcome, with the document as
    // it was (true on a match); and the command again, for a text that changed under the search.
    using Work = std::function<Outcome(const TextBuffer& text, const TextSearch::Progress& progress)>;
    using Done = std::function<bool(TEditForm* form, const Outcome& outcome)>;
    using Again = std::function<bool()>;

    void present(bool replacing);
    TEditForm* target() const;
    bool usable(const TEditForm* form);
    std::optional<TextSearch> prepare(Document& document, bool reverse, TextBuffer::Range& start);
    bool findIn(TEditForm* form, bool reverse);
    // Starts work on the worker; the result of done when it ended at once, else false.
    bool runSearch(TEditForm* form, Work work, Done done, Again again, const QString& cancelled);
    bool finishSearch(const Outcome& outcome);
    void showProgress();
    QWidget* progressParent(TEditForm* form);
    void selectMatch(Document& document, TextBuffer::Range range);
    void say(const QString& text);
    void followActiveDocument();
    void followChange(const TextBuffer::Change& change);

    std::unique_ptr<Ui::FindDialog> ui;
    QPointer<TFrameForm> m_frame;
    QPointer<TEditForm> m_followed;
    // The In selection range, the document it lies in, and the match last selected there.
    std::optional<TextBuffer::Range> m_scope;
    QPointer<Document> m_scopeDocument;
    std::optional<TextBuffer::Range> m_lastMatch;
    QMetaObject::Connection m_following;
    std::unique_ptr<Job> m_job;
};
