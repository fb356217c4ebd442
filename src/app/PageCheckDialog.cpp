#include "PageCheckDialog.h"

#include "Document.h"
#include "PageCheckProcess.h"
#include "ui_PageCheckDialog.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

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
    , m_process(new PageCheckProcess(this))
{
    ui->setupUi(this);
    m_checkAgain = ui->Buttons->addButton(tr("Check &Again"), QDialogButtonBox::ActionRole);
    m_checkAgain->setObjectName(QStringLiteral("CheckAgain"));
    connect(m_checkAgain, &QPushButton::clicked, this, &PageCheckDialog::check);
    connect(ui->Findings, &QTreeWidget::itemActivated, this, &PageCheckDialog::goTo);
    connect(m_process, &PageCheckProcess::checked, this, &PageCheckDialog::showFindings);
    connect(m_process, &PageCheckProcess::failed, this, &PageCheckDialog::showFailure);
}

// Defined here because unique_ptr needs the complete Ui class to delete it.
PageCheckDialog::~PageCheckDialog() = default;

void PageCheckDialog::check()
{
    ui->Findings->clear();
    m_result = {};
    ui->Summary->setText(tr("Checking..."));
    m_process->start(m_document ? m_document->snapshot() : TextBuffer::Snapshot());
}

bool PageCheckDialog::isChecking() const
{
    return m_process->isRunning();
}

void PageCheckDialog::showFindings(const PageCheck::Result& result)
{
    m_result = result;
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
            placed ? QString::number(finding.column + 1) : QString(), severityName(finding.severity), finding.message});
        row->setData(0, FindingRole, int(i));
        row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        rows.append(row);
    }
    ui->Findings->addTopLevelItems(rows);
    for (int column = 0; column < 3; ++column)
        ui->Findings->resizeColumnToContents(column);
    QString summary = m_result.findings.isEmpty() ? tr("HTML Tidy finds nothing to report.")
                                                  : tr("%1 errors, %2 warnings, %3 other notes.")
                                                        .arg(errors)
                                                        .arg(warnings)
                                                        .arg(m_result.findings.size() - errors - warnings);
    if (m_result.omitted > 0)
        summary += QLatin1Char(' ') + tr("%1 more findings are not listed.").arg(m_result.omitted);
    ui->Summary->setText(summary);
    if (!rows.isEmpty())
        ui->Findings->setCurrentItem(rows.constFirst());
    emit checkEnded();
}

void PageCheckDialog::showFailure(const QString& reason)
{
    // The document is as it was: the check only ever had a copy of its text.
    ui->Summary->setText(tr("Check Page could not check this page: %1").arg(reason));
    emit checkEnded();
}

void PageCheckDialog::placeBeside(const QWidget* window)
{
    // Not shown yet, this window has no frame: it will have one like the main window's.
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
        outer.bottom() - inner.bottom());
    const QSize wanted = size().grownBy(frame);
    const QSize least = minimumSizeHint().expandedTo(minimumSize()).grownBy(frame);
    const QRect room = window->screen()->availableGeometry();
    // Below the main window, the findings read as a panel of it; the live preview goes to its right.
    const QList<QRect> sides = {QRect(QPoint(room.left(), outer.bottom() + 1), room.bottomRight()),
        QRect(QPoint(outer.right() + 1, room.top()), room.bottomRight()),
        QRect(room.topLeft(), QPoint(outer.left() - 1, room.bottom())),
        QRect(room.topLeft(), QPoint(room.right(), outer.top() - 1))};
    const auto holds = [](const QRect& side, const QSize& size) {
        return side.width() >= size.width() && side.height() >= size.height();
    };
    auto side = std::find_if(sides.begin(), sides.end(), [&](const QRect& s) { return holds(s, wanted); });
    if (side == sides.end()) {
        side = std::max_element(sides.begin(), sides.end(), [&](const QRect& a, const QRect& b) {
            return holds(a, least) < holds(b, least)
                || (holds(a, least) == holds(b, least) && a.width() * a.height() < b.width() * b.height());
        });
        if (!holds(*side, least))
            return;
    }
    const QSize placed = wanted.boundedTo(side->size());
    // As close to the main window's corner as the side allows: level with its top or its left edge.
    const QPoint at(std::clamp(outer.left(), side->left(), side->right() + 1 - placed.width()),
        std::clamp(outer.top(), side->top(), side->bottom() + 1 - placed.height()));
    move(at);
    resize(placed.shrunkBy(frame));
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

void PageCheckDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter on a finding goes to its place (the list has done so and passes the key on); it must not also
    // press Check Again, which would start the check anew and empty the list.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && focusWidget() == ui->Findings) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
