/*
 * Delivers events through Application::run, so a CommandError or std::exception that a handler
 * lets escape ends in showFailure()'s modal box.
 */
#include "Application.h"

#include <QMessageBox>

namespace Application {

void showFailure(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, title(), message, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("FailureBox"));
    box.exec();
}

} // namespace Application

QuilleryApplication::QuilleryApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool QuilleryApplication::notify(QObject* receiver, QEvent* event)
{
    // Stays false when the delivery throws.
    bool handled = false;
    Application::run(activeWindow(), [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}
