#pragma once

#include "RecoveryJournal.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class TRecoveryDialog;
}

// Offers the journals a Quillery that ended without removing them left behind (a crash, a kill, a power
// cut): for each its file (or "new document") and when it was last journaled, with Recover and Discard.
// Discard asks first; whatever is neither recovered nor discarded stays on disk and is offered again at the
// next start. Every row's buttons name their document, and only the row the focus is in (or was in last)
// has the Alt+R and Alt+D keys, underlined on its buttons alone.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One journal's line: its name and time labels and its two buttons, all plain widgets of the dialog so
    // that the keyboard and a screen reader reach every one (a table's cell widgets are not read out).
    struct Row
    {
        QString journalPath;
        // The document as the row's buttons and the Discard question name it, unlike any other row's.
        QString subject;
        QLabel* name;
        QLabel* time;
        QPushButton* recover;
        QPushButton* discard;
        // Where the keys go on this row.
        QPushButton* firstButton() const;
    };

    void addRow(int gridRow, const RecoveryJournal::Entry& entry, const QString& subject);
    const Row* row(const QString& journalPath) const;
    void giveKeys(const QString& journalPath);
    void recoverRow(const QString& journalPath);
    void discardRow(const QString& journalPath);
    void dropRow(const QString& journalPath);

    std::unique_ptr<Ui::TRecoveryDialog> ui;
    Recoverer m_recoverer;
    QList<Row> m_rows;
    // The row whose buttons have the keys.
    QString m_keyRow;
};
