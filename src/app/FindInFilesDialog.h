#pragma once

#include "FindInFiles.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <QSet>
#include <memory>

class TEditForm;
class TFrameForm;
class QTreeWidgetItem;

namespace Ui {
class FindInFilesDialog;
}

// Find in Files: one dialog of the main window, not modal. The search runs on FindInFiles' worker while the
// windows stay usable; the results grow in the list as they are found, each with its file, line, column and
// the line's text, and activating one opens its file (or brings its window forward) with the match selected.
// Files that cannot be read are listed with the reason; binary files are skipped and counted; a file with a
// line the pattern is too complex to search lists that line with the reason, its matches before it too.
// Cancel takes effect at once: the worker is told to stop and forgotten.
class FindInFilesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FindInFilesDialog(TFrameForm* frame);
    ~FindInFilesDialog() override;

    // Find in Files...: shows the dialog, on the active document's folder.
    void showDialog();
    void startSearch();
    void cancelSearch();
    bool isSearching() const;
    // Opens the file of a result and selects its match; nothing for a file that could not be read.
    void openResult(QTreeWidgetItem* item);

public slots:
    // Closing the dialog stops its search.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void addResults(int begin, int end);
    void searchFinished();
    void setSearching(bool searching);
    void showCounts(const QString& prefix);
    void chooseFolder();

    std::unique_ptr<Ui::FindInFilesDialog> ui;
    QPointer<TFrameForm> m_frame;
    QFutureWatcher<FindInFiles::Result> m_watcher;
    QString m_folder;
    qsizetype m_matches = 0;
    QSet<QString> m_filesMatched;
    qsizetype m_unreadable = 0;
    qsizetype m_binary = 0;
    qsizetype m_tooComplex = 0;
    bool m_searching = false;
};
