#pragma once

#include "RecoveryJournal.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <memory>

namespace Ui {
class TRecoveryDialog;
}

// Offers the journals a Quillery that ended without removing them left behind (a crash, a kill, a power
// cut): for each its file (or "new document") and when it was last journaled, with Recover and Discard.
// Whatever is neither stays on disk and is offered again at the next start.
class TRecoveryDialog : public QDialog
{
    Q_OBJECT

public:
    // Puts the recovered text into a window of its own; false when it could not (the failure shown).
    using Recoverer = std::function<bool(const RecoveryJournal::Recovered&)>;

    TRecoveryDialog(const QList<RecoveryJournal::Entry>& entries, Recoverer recoverer, QWidget* parent = nullptr);
    ~TRecoveryDialog() override;

    // Shows the dialog when there are left-over journals; returns at once when there are none.
    static void offer(QWidget* parent, const Recoverer& recoverer);

    // How a journal's document is named in the list.
    static QString documentName(const RecoveryJournal::Entry& entry);

private:
    void recoverRow(const QString& journalPath);
    void discardRow(const QString& journalPath);
    void dropRow(const QString& journalPath);

    std::unique_ptr<Ui::TRecoveryDialog> ui;
    Recoverer m_recoverer;
};
