#include "RecoveryDialog.h"

#include "Application.h"
#include "DocumentFile.h"
#include "ui_RecoveryDialog.h"

#include <QDir>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <functional>

namespace {

QString keptAt(const RecoveryJournal::Entry& entry)
{
    return QLocale().toString(entry.journaled.toLocalTime(), QLocale::ShortFormat);
}

// Gives each subject that more than one row shares what `more` makes of it, from the row's index and its
// place (1, 2, ...) among the rows that share it.
void distinguish(QStringList& subjects, const std::function<QString(const QString&, qsizetype, qsizetype)>& more)
{
    const QStringList before = subjects;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (before.count(before.at(i)) > 1)
            subjects[i] = more(before.at(i), i, before.first(i).count(before.at(i)) + 1);
    }
}

// What each row's buttons name: the file's name, or "new document"; where rows would read the same, the
// whole path, then when each was last kept, then its place among those still alike. A screen reader reads
// a button by its name alone, and a list of "Discard new document" says nothing of which one goes.
QStringList buttonSubjects(const QList<RecoveryJournal::Entry>& entries)
{
    QStringList subjects;
    for (const RecoveryJournal::Entry& entry : entries)
        subjects.append(entry.originalPath.isEmpty() ? TRecoveryDialog::documentName(entry)
                                                     : DocumentFile::fileNamePart(entry.originalPath));
    distinguish(subjects, [&](const QString& subject, qsizetype i, qsizetype) {
        const QString& path = entries.at(i).originalPath;
        return path.isEmpty() ? subject : QDir::toNativeSeparators(path);
    });
    distinguish(subjects, [&](const QString& subject, qsizetype i, qsizetype) {
        return TRecoveryDialog::tr("%1, last kept %2").arg(subject, keptAt(entries.at(i)));
    });
    distinguish(subjects, [](const QString& subject, qsizetype, qsizetype place) {
        return TRecoveryDialog::tr("%1 (%2)").arg(subject).arg(place);
    });
    return subjects;
}

} // namespace

TRecoveryDialog::TRecoveryDialog(const QList<RecoveryJournal::Entry>& entries, Recoverer recoverer, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TRecoveryDialog>())
    , m_recoverer(std::move(recoverer))
{
    ui->setupUi(this);
    for (QLabel* heading : {ui->DocumentHeading, ui->LastKeptHeading}) {
        QFont bold = heading->font();
        bold.setBold(true);
        heading->setFont(bold);
    }
    const QStringList subjects = buttonSubjects(entries);
    for (int i = 0; i < entries.size(); ++i)
        addRow(i + 1, entries.at(i), subjects.at(i));
    // The names take the width, and the rows keep to the top however tall the dialog is.
    ui->JournalRows->setColumnStretch(0, 1);
    ui->JournalRows->setRowStretch(int(entries.size()) + 1, 1);
    if (m_rows.isEmpty())
        return;
    // The rows first, then Close.
    QWidget::setTabOrder(m_rows.constLast().discard, ui->RecoveryButtons);
    giveKeys(m_rows.constFirst().journalPath);
    m_rows.constFirst().firstButton()->setFocus();
}

void TRecoveryDialog::addRow(int gridRow, const RecoveryJournal::Entry& entry, const QString& subject)
{
    QWidget* list = ui->JournalList;
    auto* name = new QLabel(documentName(entry), list);
    name->setObjectName(QStringLiteral("DocumentName"));
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setToolTip(entry.originalPath.isEmpty() ? QString() : QDir::toNativeSeparators(entry.originalPath));
    auto* time = new QLabel(keptAt(entry), list);
    time->setObjectName(QStringLiteral("LastKept"));

    auto* recover = new QPushButton(tr("Recover"), list);
    recover->setAccessibleName(tr("Recover %1").arg(subject));
    recover->setAccessibleDescription(tr("Open the unsaved text in a window of its own"));
    recover->setAutoDefault(false);
    // A torn or damaged journal holds nothing that can be trusted: it can only go.
    recover->setEnabled(entry.intact);
    auto* discard = new QPushButton(tr("Discard"), list);
    discard->setAccessibleName(tr("Discard %1").arg(subject));
    discard->setAccessibleDescription(tr("Delete the unsaved text for good, once confirmed"));
    discard->setAutoDefault(false);
    // The keys follow the focus from row to row.
    recover->installEventFilter(this);
    discard->installEventFilter(this);

    QGridLayout* grid = ui->JournalRows;
    grid->addWidget(name, gridRow, 0);
    grid->addWidget(time, gridRow, 1);
    grid->addWidget(recover, gridRow, 2);
    grid->addWidget(discard, gridRow, 3);
    const QString journal = entry.journalPath;
    connect(recover, &QPushButton::clicked, this, [this, journal] { recoverRow(journal); });
    connect(discard, &QPushButton::clicked, this, [this, journal] { discardRow(journal); });
    m_rows.append({journal, subject, name, time, recover, discard});
}

// Defined here, where the Ui class is complete, as the unique_ptr needs for deleting it.
TRecoveryDialog::~TRecoveryDialog() = default;

QPushButton* TRecoveryDialog::Row::firstButton() const
{
    // On a damaged journal's row Recover is disabled and could not take the focus, so Discard gets
    // it.
    return recover->isEnabled() ? recover : discard;
}

const TRecoveryDialog::Row* TRecoveryDialog::row(const QString& journalPath) const
{
    const auto found = std::find_if(
        m_rows.cbegin(), m_rows.cend(), [&](const Row& candidate) { return candidate.journalPath == journalPath; });
    return found == m_rows.cend() ? nullptr : &*found;
}

bool TRecoveryDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        for (const Row& candidate : std::as_const(m_rows)) {
            if (watched == candidate.recover || watched == candidate.discard) {
                giveKeys(candidate.journalPath);
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Every row with the same &Recover and &Discard made Alt+R and Alt+D ambiguous with several rows, and with
// one left Alt+D discarded it: one row at a time has them, the one the focus is in or was in last.
void TRecoveryDialog::giveKeys(const QString& journalPath)
{
    m_keyRow = journalPath;
    for (const Row& candidate : std::as_const(m_rows)) {
        const bool keys = candidate.journalPath == journalPath;
        candidate.recover->setText(keys ? tr("&Recover") : tr("Recover"));
        candidate.discard->setText(keys ? tr("&Discard") : tr("Discard"));
    }
}

QString TRecoveryDialog::documentName(const RecoveryJournal::Entry& entry)
{
    if (!entry.intact)
        return tr("%1 (damaged, cannot be recovered)")
            .arg(entry.originalPath.isEmpty() ? tr("a document") : QDir::toNativeSeparators(entry.originalPath));
    return entry.originalPath.isEmpty() ? tr("new document") : QDir::toNativeSeparators(entry.originalPath);
}

void TRecoveryDialog::offer(QWidget* parent, const Recoverer& recoverer)
{
    const QList<RecoveryJournal::Entry> entries = RecoveryJournal::leftOver();
    if (entries.isEmpty())
        return;
    TRecoveryDialog dialog(entries, recoverer, parent);
    dialog.setObjectName(QStringLiteral("RecoveryDialog"));
    dialog.exec();
}

// The text is read at the click, since the entry describes the journal and does not hand over its
// text. The row stays when the read fails or the recoverer returns false, so the user can try
// again or discard.
void TRecoveryDialog::recoverRow(const QString& journalPath)
{
    const std::optional<RecoveryJournal::Recovered> recovered = RecoveryJournal::read(journalPath);
    if (!recovered) {
        Application::showFailure(this, tr("The unsaved text in %1 cannot be read back; it is left where it is.")
                                           .arg(QDir::toNativeSeparators(journalPath)));
        return;
    }
    if (m_recoverer(*recovered))
        // From the event loop: the row's buttons go with it, and one of them is still in its click.
        QMetaObject::invokeMethod(this, [this, journalPath] { dropRow(journalPath); }, Qt::QueuedConnection);
}

void TRecoveryDialog::discardRow(const QString& journalPath)
{
    const Row* discarded = row(journalPath);
    if (!discarded)
        return;
    // Recovering loses nothing (the text comes back in a window of its own); discarding loses it for good.
    QMessageBox question(QMessageBox::Question, Application::title(),
        tr("Discard the unsaved text of %1? It cannot be recovered afterwards.").arg(discarded->subject),
        QMessageBox::Yes | QMessageBox::No, this);
    question.setObjectName(QStringLiteral("DiscardQuestion"));
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes)
        return;
    if (!RecoveryJournal::discard(journalPath)) {
        Application::showFailure(this, tr("The unsaved text in %1 cannot be deleted: another Quillery has it open.")
                                           .arg(QDir::toNativeSeparators(journalPath)));
        return;
    }
    QMetaObject::invokeMethod(this, [this, journalPath] { dropRow(journalPath); }, Qt::QueuedConnection);
}

void TRecoveryDialog::dropRow(const QString& journalPath)
{
    const auto dropped = std::find_if(
        m_rows.begin(), m_rows.end(), [&](const Row& candidate) { return candidate.journalPath == journalPath; });
    if (dropped == m_rows.end())
        return;
    QWidget* const widgets[] = {dropped->name, dropped->time, dropped->recover, dropped->discard};
    // The dialog's own focus child, not the application's: after a question the dialog may not be active
    // again yet, and the focus it gets back then must not be a deleted button's.
    const bool hadFocus = std::find(std::begin(widgets), std::end(widgets), focusWidget()) != std::end(widgets);
    for (QWidget* w : widgets)
        delete w;
    m_rows.erase(dropped);
    // Nothing left to decide.
    if (m_rows.isEmpty()) {
        accept();
        return;
    }
    // The keys stay in the list, on the next row's first button.
    if (m_keyRow == journalPath)
        giveKeys(m_rows.constFirst().journalPath);
    if (hadFocus)
        m_rows.constFirst().firstButton()->setFocus();
}
