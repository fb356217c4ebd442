/*
 * Runs the HTML check over a document's text and lists the findings in a dialog, from which the
 * user can jump to the place concerned. Each row stores only an index into m_result, so the rows
 * and the stored result must be replaced together, as check() does. Activating a row takes that
 * index back to the finding, sets the document's caret and emits placeChosen().
 */
#include "PageCheckDialog.h"

#include "Document.h"
#include "ui_PageCheckDialog.h"

#include <QPushButton>

namespace {

// Where a row's finding is: its index in the result.
constexpr int FindingRole = Qt::UserRole;

QString severityName(PageFinding::Severity severity)
{
    // With no default case, a compiler can warn when a new severity is not handled; until then
    // such a value reads as Info.
    switch (severity) {
    case PageFinding::Severity::Error:
        return PageCheckDialog::tr("Error");
    case PageFinding::Severity::Warning:
        return PageCheckDialog::tr("Warning");
    case PageFinding::Severity::Info:
        break;
    }
    return PageCheckDialog::tr("Info");
}

} // namespace

PageCheckDialog::PageCheckDialog(Document* document, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::PageCheckDialog>())
    , m_document(document)
{
    ui->setupUi(this);
    m_checkAgain = ui->Buttons->addButton(tr("Check &Again"), QDialogButtonBox::ActionRole);
    m_checkAgain->setObjectName(QStringLiteral("CheckAgain"));
    connect(m_checkAgain, &QPushButton::clicked, this, &PageCheckDialog::check);
    connect(ui->Findings, &QTreeWidget::itemActivated, this, &PageCheckDialog::goTo);
}

// Defined here because unique_ptr needs the complete Ui class to delete it.
PageCheckDialog::~PageCheckDialog() = default;

void PageCheckDialog::check()
{
    // The old rows go first, since their indexes refer to the result about to be replaced.
    ui->Findings->clear();
    m_result = PageCheck::check(m_document ? m_document->text() : QString());
    int errors = 0;
    int warnings = 0;
    QList<QTreeWidgetItem*> rows;
    for (qsizetype i = 0; i < m_result.findings.size(); ++i) {
        const PageFinding& finding = m_result.findings[i];
        errors += finding.severity == PageFinding::Severity::Error;
        warnings += finding.severity == PageFinding::Severity::Warning;
        // Lines and columns from 1, as the user counts them; a finding about the whole page has neither.
        const bool placed = finding.line >= 0;
        auto* row = new QTreeWidgetItem({placed ? QString::number(finding.line + 1) : QString(),
            placed ? QString::number(finding.column + 1) : QString(), severityName(finding.severity),
            finding.message});
        row->setData(0, FindingRole, int(i));
        row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        rows.append(row);
    }
    ui->Findings->addTopLevelItems(rows);
    for (int column = 0; column < 3; ++column)
        ui->Findings->resizeColumnToContents(column);
    // Notes are whatever remains: 7 findings with 2 errors and 3 warnings give 2 other notes.
    QString summary = m_result.findings.isEmpty()
        ? tr("HTML Tidy finds nothing to report.")
        : tr("%1 errors, %2 warnings, %3 other notes.")
              .arg(errors)
              .arg(warnings)
              .arg(m_result.findings.size() - errors - warnings);
    if (m_result.omitted > 0)
        summary += QLatin1Char(' ') + tr("%1 more findings are not listed.").arg(m_result.omitted);
    ui->Summary->setText(summary);
    // Making a row current does not activate it, so the caret stays where it is.
    if (!rows.isEmpty())
        ui->Findings->setCurrentItem(rows.constFirst());
}

void PageCheckDialog::goTo(const QTreeWidgetItem* row)
{
    const int index = row ? row->data(0, FindingRole).toInt() : -1;
    if (!m_document || index < 0 || index >= m_result.findings.size())
        return;
    const PageFinding& finding = m_result.findings[index];
    // The text may have been edited since the check, so the line may no longer exist; page-wide
    // findings have no line to go to.
    if (finding.line < 0 || finding.line >= m_document->lineCount())
        return;
    const int line = int(finding.line);
    // A column past the end of a since shortened line stops at its end: column 40 in a line of 25
    // characters gives offset 25.
    const qsizetype position
        = m_document->lineStart(line) + std::min<qsizetype>(finding.column, m_document->line(line).size());
    m_document->setCaret(position);
    emit placeChosen();
}
