#pragma once

#include "TextBuffer.h"
#include "TextSearch.h"

#include <QDialog>
#include <QPointer>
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
    // direction or the other one; the dialog itself while there is nothing to repeat. True on a match.
    bool findAgain(bool reverse);

    // The buttons' commands.
    bool findNext();
    void replace();
    void replaceAll();

private:
    void present(bool replacing);
    TEditForm* target() const;
    bool usable(const TEditForm* form);
    std::optional<TextSearch> prepare(Document& document, bool reverse, TextBuffer::Range& start);
    bool findIn(TEditForm* form, bool reverse);
    // Runs a search that may take long, with progress and Cancel; false when it was cancelled.
    bool runSearch(TEditForm* form, const std::function<void(const TextSearch::Progress&)>& search);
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
    bool m_busy = false;
};
