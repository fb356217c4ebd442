#include "FindDialog.h"

#include "Application.h"
#include "Document.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"
#include "ui_FindDialog.h"

#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QToolTip>
#include <algorithm>

namespace {

// A search that takes longer than this shows its progress with a Cancel.
constexpr int ProgressAfterMs = 300;
// How often the progress is drawn and Cancel looked at meanwhile.
constexpr int ProgressEveryMs = 50;
constexpr int ProgressSteps = 1000;

// The progress of one long search. Until the dialog shows, no events are handled at all, so nothing can
// change the text under the search; once it shows it is application modal, so the events handled for its
// repaint and its Cancel bring no input to any other window.
class SearchProgress
{
public:
    explicit SearchProgress(QWidget* parent)
        : m_parent(parent)
    {
        m_clock.start();
    }

    bool operator()(qsizetype done, qsizetype total)
    {
        const qint64 now = m_clock.elapsed();
        if (now < ProgressAfterMs || now - m_shownAt < ProgressEveryMs)
            return true;
        m_shownAt = now;
        if (!m_dialog) {
            m_dialog = std::make_unique<QProgressDialog>(
                FindDialog::tr("Searching..."), FindDialog::tr("Cancel"), 0, ProgressSteps, m_parent);
            m_dialog->setObjectName(QStringLiteral("SearchProgress"));
            m_dialog->setWindowTitle(Application::title());
            m_dialog->setWindowModality(Qt::ApplicationModal);
            m_dialog->setAutoClose(false);
            m_dialog->setAutoReset(false);
            m_dialog->setMinimumDuration(0);
            m_dialog->show();
        }
        m_dialog->setValue(int(double(ProgressSteps) * double(done) / double(std::max<qsizetype>(total, 1))));
        QCoreApplication::processEvents();
        return !m_dialog->wasCanceled();
    }

private:
    QWidget* m_parent;
    QElapsedTimer m_clock;
    qint64 m_shownAt = 0;
    std::unique_ptr<QProgressDialog> m_dialog;
};

TextBuffer::Range selectionOf(const Document& document)
{
    const qsizetype from = std::min(document.anchor(), document.caret());
    return {from, std::max(document.anchor(), document.caret()) - from};
}

} // namespace

FindDialog::FindDialog(TFrameForm* frame)
    : QDialog(frame)
    , ui(std::make_unique<Ui::FindDialog>())
    , m_frame(frame)
{
    ui->setupUi(this);
    setObjectName(QStringLiteral("FindDialog"));
    connect(ui->FindNextButton, &QPushButton::clicked, this, &FindDialog::findNext);
    connect(ui->ReplaceButton, &QPushButton::clicked, this, &FindDialog::replace);
    connect(ui->ReplaceAllButton, &QPushButton::clicked, this, &FindDialog::replaceAll);
    // F3 and Shift+F3 search on from the dialog too, as they do from the text.
    auto* next = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(next, &QShortcut::activated, this, [this] { findAgain(false); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    connect(previous, &QShortcut::activated, this, [this] { findAgain(true); });
    // A range to search in is taken afresh each time the box is ticked.
    connect(ui->InSelection, &QCheckBox::toggled, this, [this] { m_scope.reset(); });
    connect(frame->mdiArea(), &QMdiArea::subWindowActivated, this, &FindDialog::followActiveDocument);
    followActiveDocument();
}

FindDialog::~FindDialog() = default;

void FindDialog::showFind()
{
    present(false);
}

void FindDialog::showReplace()
{
    present(true);
}

void FindDialog::present(bool replacing)
{
    setWindowTitle(replacing ? tr("Replace") : tr("Find"));
    for (QWidget* part : {static_cast<QWidget*>(ui->ReplaceLabel), static_cast<QWidget*>(ui->ReplaceText),
             static_cast<QWidget*>(ui->ReplaceButton), static_cast<QWidget*>(ui->ReplaceAllButton)})
        part->setVisible(replacing);
    // Only a selection the person made: a match found or a replacement is already what the field says, or
    // a piece of text the program chose.
    if (TEditForm* form = target(); form && form->document()->hasUserSelection()) {
        const QString selected = form->document()->selectedText();
        if (!selected.contains(QLatin1Char('\n')) && !selected.contains(QLatin1Char('\r')))
            ui->FindText->setText(selected);
    }
    say({});
    adjustSize();
    show();
    raise();
    activateWindow();
    ui->FindText->setFocus(Qt::OtherFocusReason);
    ui->FindText->selectAll();
}

bool FindDialog::findAgain(bool reverse)
{
    if (ui->FindText->text().isEmpty()) {
        showFind();
        return false;
    }
    return findIn(target(), reverse);
}

bool FindDialog::findNext()
{
    return findIn(target(), false);
}

TEditForm* FindDialog::target() const
{
    return m_frame ? m_frame->activeEditForm() : nullptr;
}

bool FindDialog::usable(const TEditForm* form)
{
    if (m_busy)
        return false;
    if (!form) {
        say(tr("There is no document to search."));
        return false;
    }
    // The text is still coming in: it would change under the search.
    if (form->isOpening()) {
        say(tr("The document is still opening."));
        return false;
    }
    return true;
}

std::optional<TextSearch> FindDialog::prepare(Document& document, bool reverse, TextBuffer::Range& start)
{
    const QString pattern = ui->FindText->text();
    if (pattern.isEmpty()) {
        say(tr("Type the text to find."));
        return std::nullopt;
    }
    TextSearch::Options options;
    options.matchCase = ui->MatchCase->isChecked();
    options.wholeWords = ui->WholeWords->isChecked();
    options.regularExpression = ui->RegularExpression->isChecked();
    options.wrapAround = ui->WrapAround->isChecked();
    options.backwards = ui->Backwards->isChecked() != reverse;
    start = selectionOf(document);
    if (ui->InSelection->isChecked()) {
        const bool sameRange = m_scope && m_scopeDocument == &document && m_lastMatch == start;
        if (!sameRange) {
            // A new range: the search starts at its edge, so that a match at its very start counts.
            m_scope = start;
            m_scopeDocument = &document;
            start = {options.backwards ? start.from + start.length : start.from, 0};
        }
        // The text may have changed since the range was taken.
        m_scope->from = std::min(m_scope->from, document.length());
        m_scope->length = std::min(m_scope->length, document.length() - m_scope->from);
        if (m_scope->length == 0) {
            say(tr("Select the text to search in."));
            return std::nullopt;
        }
        options.scope = *m_scope;
    }
    TextSearch search(pattern, options);
    if (!search.isValid()) {
        say(tr("The regular expression is not valid: %1.").arg(search.errorString()));
        return std::nullopt;
    }
    return search;
}

bool FindDialog::findIn(TEditForm* form, bool reverse)
{
    if (!usable(form))
        return false;
    Document& document = *form->document();
    TextBuffer::Range start;
    const std::optional<TextSearch> search = prepare(document, reverse, start);
    if (!search)
        return false;
    std::optional<TextSearch::Match> match;
    if (!runSearch(form,
            [&](const TextSearch::Progress& progress) { match = search->find(document.buffer(), start, progress); }))
        return false;
    if (!match) {
        say(tr("Not found: %1").arg(ui->FindText->text()));
        return false;
    }
    selectMatch(document, match->range);
    if (!match->wrapped)
        say({});
    else
        say(search->options().backwards ? tr("Passed the start; went on from the end.")
                                        : tr("Passed the end; went on from the start."));
    return true;
}

void FindDialog::replace()
{
    TEditForm* form = target();
    if (!usable(form))
        return;
    Document& document = *form->document();
    TextBuffer::Range start;
    const std::optional<TextSearch> search = prepare(document, false, start);
    if (!search)
        return;
    // The selection is replaced only when it is a match; otherwise Replace finds the next one first.
    const TextBuffer::Range selected = selectionOf(document);
    if (search->matchAt(document.buffer(), selected)) {
        const QString with = ui->ReplaceText->text();
        std::optional<TextBuffer::Range> put;
        document.changeText([&](TextBuffer& buffer) {
            put = search->replace(buffer, selected, with);
            return put;
        });
        if (put)
            m_lastMatch = selectionOf(document);
    }
    findIn(form, false);
}

void FindDialog::replaceAll()
{
    TEditForm* form = target();
    if (!usable(form))
        return;
    Document& document = *form->document();
    TextBuffer::Range start;
    const std::optional<TextSearch> search = prepare(document, false, start);
    if (!search)
        return;
    // Nothing found, nothing changes: no undo step, the text not even touched.
    bool any = false;
    if (!runSearch(form, [&](const TextSearch::Progress& progress) {
            search->forEachMatch(
                document.buffer(),
                [&](const TextSearch::Match&) {
                    any = true;
                    return false;
                },
                progress);
        }))
        return;
    if (!any) {
        say(tr("Not found: %1").arg(ui->FindText->text()));
        return;
    }
    const QString with = ui->ReplaceText->text();
    std::optional<TextSearch::Replaced> replaced;
    bool cancelled = false;
    {
        const QScopedValueRollback busy(m_busy, true);
        SearchProgress progress(progressParent(form));
        // Within the document's change, so a cancel must not leave it: a cancelled Replace All has changed
        // nothing.
        document.changeText([&](TextBuffer& buffer) -> std::optional<TextBuffer::Range> {
            try {
                replaced = search->replaceAll(
                    buffer, with, [&progress](qsizetype done, qsizetype total) { return progress(done, total); });
            } catch (const TextSearch::Cancelled&) {
                cancelled = true;
                return std::nullopt;
            }
            // The last replacement is selected, as after Replace.
            return replaced->last;
        });
    }
    if (cancelled) {
        say(tr("Replace All cancelled; nothing was replaced."));
        return;
    }
    m_scope.reset();
    say(replaced->count == 1 ? tr("Replaced 1 match.") : tr("Replaced %1 matches.").arg(replaced->count));
}

bool FindDialog::runSearch(TEditForm* form, const std::function<void(const TextSearch::Progress&)>& search)
{
    const QScopedValueRollback busy(m_busy, true);
    SearchProgress progress(progressParent(form));
    try {
        search([&progress](qsizetype done, qsizetype total) { return progress(done, total); });
    } catch (const TextSearch::Cancelled&) {
        say(tr("Search cancelled."));
        return false;
    }
    return true;
}

QWidget* FindDialog::progressParent(TEditForm* form)
{
    return isVisible() ? static_cast<QWidget*>(this) : form;
}

void FindDialog::selectMatch(Document& document, TextBuffer::Range range)
{
    document.select(range.from, range.from + range.length);
    m_lastMatch = selectionOf(document);
}

void FindDialog::say(const QString& text)
{
    ui->StatusLabel->setText(text);
    if (isVisible() || text.isEmpty())
        return;
    // Find Next without the dialog: said at the caret, where the eyes are, and gone with the next key.
    if (TEditForm* form = target()) {
        TextView* memo = form->memo();
        QToolTip::showText(memo->viewport()->mapToGlobal(memo->cursorRect().bottomLeft()), text, memo);
    }
}

void FindDialog::followActiveDocument()
{
    TEditForm* form = target();
    for (QWidget* button : {ui->FindNextButton, ui->ReplaceButton, ui->ReplaceAllButton})
        button->setEnabled(form != nullptr);
    if (form == m_followed)
        return;
    m_followed = form;
    m_scope.reset();
    m_lastMatch.reset();
    // Not clear(): the label is read by its text, and only setText() tells a screen reader it changed.
    ui->StatusLabel->setText(QString());
    // The range to search in keeps to its text while the document changes.
    disconnect(m_following);
    if (form)
        m_following = connect(form->document(), &Document::textChanged, this, &FindDialog::followChange);
}

void FindDialog::followChange(const TextBuffer::Change& change)
{
    if (!m_scope)
        return;
    const qsizetype from = change.follow(m_scope->from);
    m_scope->length = change.follow(m_scope->from + m_scope->length) - from;
    m_scope->from = from;
}
