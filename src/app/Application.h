#pragma once

#include "CommandError.h"

#include <QApplication>
#include <exception>

// The application-wide error handler: a command that fails raises a CommandError (or any std::exception);
// the handler shows its message in a message box and the program goes on.
namespace Application {

// The program's name as windows and message boxes show it.
inline QString title()
{
    return QStringLiteral("Quillery");
}

void showFailure(QWidget* parent, const QString& message);

// Runs one command; returns false when it failed (after the failure was shown).
template <typename Command> bool run(QWidget* parent, Command&& command)
{
    try {
        command();
        return true;
    } catch (const CommandError& e) {
        showFailure(parent, e.message());
    } catch (const std::exception& e) {
        showFailure(parent, QString::fromLocal8Bit(e.what()));
    }
    return false;
}

} // namespace Application

// Catches what a handler let escape, as a last resort, so no failure ends the program.
class QuilleryApplication : public QApplication
{
    Q_OBJECT

public:
    QuilleryApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
