#include "GoToLine.h"

#include "Document.h"

#include <QCoreApplication>
#include <QInputDialog>

namespace GoToLine {

bool ask(QWidget* parent, Document& document)
{
    const int lines = document.lineCount();
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("GoToLineDialog"));
    dialog.setWindowTitle(QCoreApplication::translate("GoToLine", "Go to Line"));
    dialog.setLabelText(QCoreApplication::translate("GoToLine", "Line (1 - %1):").arg(lines));
    dialog.setInputMode(QInputDialog::IntInput);
    // The spin box refuses a number past the range as it is typed, and OK is greyed while the number
    // typed is below it.
    dialog.setIntRange(1, lines);
    dialog.setIntValue(document.lineAt(document.caret()) + 1);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    document.setCaret(document.lineStart(dialog.intValue() - 1));
    return true;
}

} // namespace GoToLine
