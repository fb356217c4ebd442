#include "RecoveryDialog.h"

#include "Application.h"
#include "DocumentFile.h"
#include "ui_RecoveryDialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidgetItem>

namespace {

constexpr int JournalRole = Qt::UserRole;

} // namespace

TRecoveryDialog::TRecoveryDialog(const QList<RecoveryJournal::Entry>& entries, Recoverer recoverer, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TRecoveryDialog>())
    , m_recoverer(std::move(recoverer))
{
    ui->setupUi(this);
    QTableWidget* list = ui->JournalList;
    list->setRowCount(int(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
        const RecoveryJournal::Entry& entry = entries.at(row);
        auto* name = new QTableWidgetItem(documentName(entry));
        name->setData(JournalRole, entry.journalPath);
        name->setToolTip(entry.originalPath.isEmpty() ? QString() : QDir::toNativeSeparators(entry.originalPath));
        list->setItem(row, 0, name);
        list->setItem(row, 1,
            new QTableWidgetItem(QLocale().toString(entry.journaled.toLocalTime(), QLocale::ShortFormat)));

        auto* buttons = new QWidget(list);
        auto* layout = new QHBoxLayout(buttons);
        layout->setContentsMargins(2, 0, 2, 0);
        const QString shown = entry.originalPath.isEmpty() ? documentName(entry)
                                                           : DocumentFile::fileNamePart(entry.originalPath);
        auto* recover = new QPushButton(tr("&Recover"), buttons);
        recover->setAccessibleName(tr("Recover %1").arg(shown));
        recover->setAccessibleDescription(tr("Open the unsaved text in a window of its own"));
        // A torn or damaged journal holds nothing that can be trusted: it can only go.
        recover->setEnabled(entry.intact);
        auto* discard = new QPushButton(tr("&Discard"), buttons);
        discard->setAccessibleName(tr("Discard %1").arg(shown));
        discard->setAccessibleDescription(tr("Delete the unsaved text for good"));
        layout->addWidget(recover);
        layout->addWidget(discard);
        list->setCellWidget(row, 2, buttons);
        const QString journal = entry.journalPath;
        connect(recover, &QPushButton::clicked, this, [this, journal] { recoverRow(journal); });
        connect(discard, &QPushButton::clicked, this, [this, journal] { discardRow(journal); });
    }
    list->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    list->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    list->resizeRowsToContents();
}

TRecoveryDialog::~TRecoveryDialog() = default;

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
    QMetaObject::invokeMethod(this, [this, journalPath] { dropRow(journalPath); }, Qt::QueuedConnection);
}

void TRecoveryDialog::dropRow(const QString& journalPath)
{
    QTableWidget* list = ui->JournalList;
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->item(row, 0)->data(JournalRole).toString() == journalPath) {
            list->removeRow(row);
            break;
        }
    }
    // Nothing left to decide.
    if (list->rowCount() == 0)
        accept();
}
