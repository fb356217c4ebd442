#include "FindDialog.h"

#include "Application.h"
#include "Document.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"
#include "ui_FindDialog.h"

#include <QFutureWatcher>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPromise>
#include <QSemaphore>
#include <QShortcut>
#include <QTimer>
#include <QToolTip>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {

// A search that ends within this is taken on the spot, the windows waiting for it no longer than a frame or
// two: the keys typed after it then act on its result, as they would after any command.
constexpr int AtOnceMs = 20;
// A search that takes longer than this shows its progress with a Cancel.
constexpr int ProgressAfterMs = 300;
constexpr int ProgressSteps = 1000;

TextBuffer::Range selectionOf(const Document& document)
{
    const qsizetype from = std::min(document.anchor(), document.caret());
    return {from, std::max(document.anchor(), document.caret()) - from};
}

} // namespace

// What a worker found, in the text as it was when the search began.
struct FindDialog::Outcome
{
    std::optional<TextSearch::Match> match; // Find
    std::vector<TextSearch::Edit> edits; // Replace All; Replace's one, when the selection is a match
    std::optional<TextSearch::TooComplex> tooComplex;
};

// The search under way: its worker, and what its end does.
struct FindDialog::Job
{
    QPointer<TEditForm> form;
    Done done;
    Again again;
    QString cancelled; // what Cancel says
    bool changed = false; // the text changed after the snapshot was taken
    QMetaObject::Connection textChange;
    // Deleted later, with their signals cut at once: the job may end in one of their own signals.
    QFutureWatcher<Outcome>* watcher = new QFutureWatcher<Outcome>;
    QTimer* progressTimer = new QTimer;
    QPointer<QProgressDialog> progress;

    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job()
    {
        QObject::disconnect(textChange);
        // A worker still going stops after the line it is at, and its result is dropped.
        watcher->cancel();
        if (progress)
            progress->hide();
        for (QObject* part : {static_cast<QObject*>(watcher), static_cast<QObject*>(progressTimer),
                 static_cast<QObject*>(progress.data())}) {
            if (part) {
                part->disconnect();
                part->deleteLater();
            }
        }
    }
};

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
    if (isSearching())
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
    TextBuffer::Range start;
    const std::optional<TextSearch> search = prepare(*form->document(), reverse, start);
    if (!search)
        return false;
    return runSearch(
        form,
        [search = *search, start](const TextBuffer& text, const TextSearch::Progress& progress) {
            Outcome outcome;
            outcome.match = search.find(text, start, progress);
            return outcome;
        },
        [this, pattern = ui->FindText->text(), backwards = search->options().backwards](
            TEditForm* form, const Outcome& outcome) {
            if (!outcome.match) {
                say(tr("Not found: %1").arg(pattern));
                return false;
            }
            selectMatch(*form->document(), outcome.match->range);
            if (!outcome.match->wrapped)
                say({});
            else
                say(backwards ? tr("Passed the start; went on from the end.")
                              : tr("Passed the end; went on from the start."));
            return true;
        },
        [this, form, reverse] { return findIn(form, reverse); }, tr("Search cancelled."));
}

void FindDialog::replace()
{
    TEditForm* form = target();
    if (!usable(form))
        return;
    TextBuffer::Range start;
    const std::optional<TextSearch> search = prepare(*form->document(), false, start);
    if (!search)
        return;
    const TextBuffer::Range selected = selectionOf(*form->document());
    runSearch(
        form,
        [search = *search, selected, with = ui->ReplaceText->text()](
            const TextBuffer& text, const TextSearch::Progress&) {
            Outcome outcome;
            if (const std::optional<TextSearch::Match> match = search.matchAt(text, selected))
                outcome.edits.push_back({selected, search.replacement(*match, with)});
            return outcome;
        },
        // The selection is replaced only when it is a match; otherwise Replace finds the next one first.
        [this, search = *search](TEditForm* form, const Outcome& outcome) {
            Document& document = *form->document();
            if (!outcome.edits.empty()) {
                document.changeText([&](TextBuffer& buffer) { return search.apply(buffer, outcome.edits).last; });
                m_lastMatch = selectionOf(document);
            }
            return findIn(form, false);
        },
        [this] {
            replace();
            return false;
        },
        tr("Search cancelled."));
}

void FindDialog::replaceAll()
{
    TEditForm* form = target();
    if (!usable(form))
        return;
    TextBuffer::Range start;
    const std::optional<TextSearch> search = prepare(*form->document(), false, start);
    if (!search)
        return;
    runSearch(
        form,
        [search = *search, with = ui->ReplaceText->text()](
            const TextBuffer& text, const TextSearch::Progress& progress) {
            Outcome outcome;
            outcome.edits = search.replacements(text, with, progress);
            return outcome;
        },
        [this, search = *search, pattern = ui->FindText->text()](TEditForm* form, const Outcome& outcome) {
            // Nothing found, nothing changes: no undo step, the text not even touched.
            if (outcome.edits.empty()) {
                say(tr("Not found: %1").arg(pattern));
                return false;
            }
            std::optional<TextSearch::Replaced> replaced;
            // The last replacement is selected, as after Replace.
            form->document()->changeText([&](TextBuffer& buffer) {
                replaced = search.apply(buffer, outcome.edits);
                return replaced->last;
            });
            m_scope.reset();
            say(replaced->count == 1 ? tr("Replaced 1 match.") : tr("Replaced %1 matches.").arg(replaced->count));
            return true;
        },
        [this] {
            replaceAll();
            return false;
        },
        tr("Replace All cancelled; nothing was replaced."));
}

bool FindDialog::runSearch(TEditForm* form, Work work, Done done, Again again, const QString& cancelled)
{
    m_job = std::make_unique<Job>();
    m_job->form = form;
    m_job->done = std::move(done);
    m_job->again = std::move(again);
    m_job->cancelled = cancelled;
    Job* job = m_job.get();
    job->textChange = connect(form->document(), &Document::textChanged, this, [job] { job->changed = true; });
    // The worker reads the text as it is now, in strings it shares: the document goes on changing, they do
    // not, and they live as long as the worker does, however long after the window it ends.
    const auto ended = std::make_shared<QSemaphore>();
    const QFuture<Outcome> future = QtConcurrent::run(TextSearch::threadPool(),
        [snapshot = form->document()->snapshot(), work = std::move(work), ended](QPromise<Outcome>& promise) {
            promise.setProgressRange(0, ProgressSteps);
            Outcome outcome;
            qsizetype nextStep = 0; // the units done that show the next step
            try {
                // Told after every line: a step is worked out only once it is reached.
                outcome = work(TextBuffer(snapshot), [&](qsizetype done, qsizetype total) {
                    if (done >= nextStep) {
                        const double units = double(std::max<qsizetype>(total, 1));
                        const auto step = int(double(ProgressSteps) * double(done) / units);
                        promise.setProgressValue(step);
                        nextStep = qsizetype(double(step + 1) * units / ProgressSteps);
                    }
                    return !promise.isCanceled();
                });
            } catch (const TextSearch::Cancelled&) {
                // Left by the dialog, which wants no outcome.
            } catch (const TextSearch::TooComplex& gaveUp) {
                outcome.tooComplex = gaveUp;
            }
            promise.addResult(std::move(outcome));
            ended->release();
        });
    if (ended->tryAcquire(1, AtOnceMs))
        return finishSearch(future.result());
    // Cut when the job ends (see ~Job), so that only the job under way can finish.
    connect(job->watcher, &QFutureWatcherBase::finished, this, [this, job] { finishSearch(job->watcher->result()); });
    job->watcher->setFuture(future);
    job->progressTimer->setSingleShot(true);
    connect(job->progressTimer, &QTimer::timeout, this, &FindDialog::showProgress);
    job->progressTimer->start(ProgressAfterMs);
    return false;
}

bool FindDialog::finishSearch(const Outcome& outcome)
{
    // Idle from here on, whatever the outcome does.
    const std::unique_ptr<Job> job = std::move(m_job);
    if (job->progress)
        job->progress->hide();
    if (!job->form)
        return false;
    // Found in a text that is no more: the command again, on the text as it is.
    if (job->changed)
        return job->again();
    if (outcome.tooComplex) {
        say(outcome.tooComplex->message());
        return false;
    }
    return job->done(job->form, outcome);
}

void FindDialog::cancelSearch()
{
    if (!isSearching())
        return;
    // Told to stop and forgotten, so that Cancel takes effect at once: the worker may be in a match of one
    // long line, which nothing can interrupt.
    const std::unique_ptr<Job> job = std::move(m_job);
    say(job->cancelled);
}

void FindDialog::showProgress()
{
    if (!m_job || !m_job->form)
        return;
    // Application modal: the person waits for it or cancels, while every window goes on painting. Its bar
    // is set directly: QProgressDialog::setValue() of a modal dialog handles events, and the search could end
    // inside it.
    auto* progress
        = new QProgressDialog(tr("Searching..."), tr("Cancel"), 0, ProgressSteps, progressParent(m_job->form));
    m_job->progress = progress;
    auto* bar = new QProgressBar(progress);
    bar->setRange(0, ProgressSteps);
    bar->setValue(m_job->watcher->progressValue());
    progress->setBar(bar);
    progress->setObjectName(QStringLiteral("SearchProgress"));
    progress->setWindowTitle(Application::title());
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    connect(m_job->watcher, &QFutureWatcherBase::progressValueChanged, bar, &QProgressBar::setValue);
    connect(progress, &QProgressDialog::canceled, this, &FindDialog::cancelSearch);
    progress->show();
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
    // A search of the document left behind is not wanted any more.
    m_job.reset();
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
