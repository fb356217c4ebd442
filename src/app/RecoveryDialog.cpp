/*
 * Turns the left-over journals into a list of rows, reads or deletes a journal when its row's
 * button is clicked, and takes the row out once that has worked. offer() runs the dialog modally,
 * and the constructor builds a row per entry through addRow(). A click carries the journal's path
 * to recoverRow() or discardRow(), which on success queue dropRow() for the same path. A failure
 * is shown and leaves the row as it was. When the last row goes, the dialog accepts itself, which
 * ends offer().
 */
#include "RecoveryDialog.h"

#include "Application.h"
#include "DocumentFile.h"
#include "ui_RecoveryDialog.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <algorithm>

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
    // Grid rows count from 1, which leaves row 0 free. With three entries the rows are 1 to 3, and
    // the empty row 4 below them gets the stretch.
    for (int i = 0; i < entries.size(); ++i)
        addRow(i + 1, entries.at(i));
    // The names take the width, and the rows keep to the top however tall the dialog is.
    ui->JournalRows->setColumnStretch(0, 1);
    ui->JournalRows->setRowStretch(int(entries.size()) + 1, 1);
    if (m_rows.isEmpty())
        return;
    // The rows first, then Close.
    QWidget::setTabOrder(m_rows.constLast().discard, ui->RecoveryButtons);
    m_rows.constFirst().firstButton()->setFocus();
}

// The widgets are children of the list widget, which owns them; m_rows keeps plain pointers so
// that dropRow() can find and delete them.
void TRecoveryDialog::addRow(int gridRow, const RecoveryJournal::Entry& entry)
{
    QWidget* list = ui->JournalList;
    auto* name = new QLabel(documentName(entry), list);
    name->setObjectName(QStringLiteral("DocumentName"));
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    name->setToolTip(entry.originalPath.isEmpty() ? QString() : QDir::toNativeSeparators(entry.originalPath));
    auto* time = new QLabel(QLocale().toString(entry.journaled.toLocalTime(), QLocale::ShortFormat), list);
    time->setObjectName(QStringLiteral("LastKept"));

    // The buttons read the same on each row, so their accessible names carry the file: "Recover
    // index.html".
    const QString shown
        = entry.originalPath.isEmpty() ? documentName(entry) : DocumentFile::fileNamePart(entry.originalPath);
    auto* recover = new QPushButton(tr("&Recover"), list);
    recover->setAccessibleName(tr("Recover %1").arg(shown));
    recover->setAccessibleDescription(tr("Open the unsaved text in a window of its own"));
    // Keeps the button from becoming the dialog's default merely by getting the focus.
    recover->setAutoDefault(false);
    // A torn or damaged journal holds nothing that can be trusted: it can only go.
    recover->setEnabled(entry.intact);
    auto* discard = new QPushButton(tr("&Discard"), list);
    discard->setAccessibleName(tr("Discard %1").arg(shown));
    discard->setAccessibleDescription(tr("Delete the unsaved text for good"));
    discard->setAutoDefault(false);

    QGridLayout* grid = ui->JournalRows;
    grid->addWidget(name, gridRow, 0);
    grid->addWidget(time, gridRow, 1);
    grid->addWidget(recover, gridRow, 2);
    grid->addWidget(discard, gridRow, 3);
    // The lambdas take their own copy of the path: it is the row's key, and stays right when other
    // rows have gone and positions have shifted.
    const QString journal = entry.journalPath;
    connect(recover, &QPushButton::clicked, this, [this, journal] { recoverRow(journal); });
    connect(discard, &QPushButton::clicked, this, [this, journal] { discardRow(journal); });
    m_rows.append({journal, name, time, recover, discard});
}

// Defined here, where the Ui class is complete, as the unique_ptr needs for deleting it.
TRecoveryDialog::~TRecoveryDialog() = default;

QPushButton* TRecoveryDialog::Row::firstButton() const
{
    // On a damaged journal's row Recover is disabled and could not take the focus, so Discard gets
    // it.
    return recover->isEnabled() ? recover : discard;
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
    if (!RecoveryJournal::discard(journalPath)) {
        Application::showFailure(this, tr("The unsaved text in %1 cannot be deleted: another Quillery has it open.")
                                           .arg(QDir::toNativeSeparators(journalPath)));
        return;
    }
    // Queued for the same reason as in recoverRow(): the clicked button must not be deleted inside
    // its own signal.
    QMetaObject::invokeMethod(this, [this, journalPath] { dropRow(journalPath); }, Qt::QueuedConnection);
}

// Looks the row up by path, as it runs later than the click; a second call queued for the same
// journal finds nothing and returns.
void TRecoveryDialog::dropRow(const QString& journalPath)
{
    const auto row = std::find_if(
        m_rows.begin(), m_rows.end(), [&](const Row& candidate) { return candidate.journalPath == journalPath; });
    if (row == m_rows.end())
        return;
    QWidget* const widgets[] = {row->name, row->time, row->recover, row->discard};
    // Asked before the widgets are deleted, as afterwards there is nothing left to ask.
    const bool hadFocus = std::any_of(std::begin(widgets), std::end(widgets), [](QWidget* w) { return w->hasFocus(); });
    for (QWidget* w : widgets)
        delete w;
    m_rows.erase(row);
    // Nothing left to decide.
    if (m_rows.isEmpty()) {
        accept();
        return;
    }
    // The keys stay in the list, on the next row's first button.
    if (hadFocus)
        m_rows.constFirst().firstButton()->setFocus();
}
