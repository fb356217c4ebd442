#include "GoToLine.h"

#include "Document.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>
#include <algorithm>

namespace GoToLine {

namespace {

QString phrase(const char* text)
{
    return QCoreApplication::translate("GoToLine", text);
}

// The number typed, or what is wrong with it. A spin box would drop a digit that makes the number too large
// as it is typed, and the caret would go to a line the user never asked for.
class LineDialog : public QDialog
{
public:
    LineDialog(QWidget* parent, int lines, int current)
        : QDialog(parent)
        , m_lines(lines)
        , m_field(new QLineEdit(this))
        , m_said(new QLabel(this))
    {
        setObjectName(QStringLiteral("GoToLineDialog"));
        setWindowTitle(phrase("Go to Line"));
        auto* label = new QLabel(phrase("Line (1 - %1):").arg(lines), this);
        label->setObjectName(QStringLiteral("LineLabel"));
        label->setBuddy(m_field);
        m_field->setObjectName(QStringLiteral("LineText"));
        m_field->setAccessibleName(phrase("Line"));
        m_field->setAccessibleDescription(phrase("The number of the line to go to, from 1 to %1").arg(lines));
        // Digits only, no sign; how many is left to accept() to judge, with a reason.
        m_field->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,10}")), m_field));
        m_field->setText(QString::number(current));
        m_field->selectAll();
        m_said->setObjectName(QStringLiteral("StatusLabel"));
        // Read by its text, the refusal itself, which setText() tells a screen reader of (clear() does not).
        m_said->setAccessibleDescription(phrase("Go to Line result"));
        m_said->setWordWrap(true);
        connect(m_field, &QLineEdit::textEdited, m_said, [this] { m_said->setText(QString()); });
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &LineDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &LineDialog::reject);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(m_field);
        layout->addWidget(m_said);
        layout->addWidget(buttons);
    }

    // The line chosen, from 1.
    int line() const { return m_line; }

    void accept() override
    {
        bool number = false;
        const qlonglong typed = m_field->text().toLongLong(&number);
        if (!number) {
            say(phrase("Type a line number from 1 to %1.").arg(m_lines));
        } else if (typed < 1 || typed > m_lines) {
            say(phrase("There is no line %1: the lines go from 1 to %2.").arg(typed).arg(m_lines));
            m_field->selectAll();
        } else {
            m_line = int(typed);
            QDialog::accept();
            return;
        }
        m_field->setFocus(Qt::OtherFocusReason);
    }

private:
    void say(const QString& message)
    {
        m_said->setText(message);
        // A window's layout does not ask a word-wrapped label how tall its lines are at the width it has: the
        // dialog grows to hold them all, and keeps any size the user gave it that holds them.
        layout()->activate();
        resize(width(), std::max(height(), layout()->totalHeightForWidth(width())));
    }

    int m_lines;
    QLineEdit* m_field;
    QLabel* m_said;
    int m_line = 0;
};

} // namespace

bool ask(QWidget* parent, Document& document)
{
    LineDialog dialog(parent, document.lineCount(), document.lineAt(document.caret()) + 1);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    document.setCaret(document.lineStart(dialog.line() - 1));
    return true;
}

} // namespace GoToLine
