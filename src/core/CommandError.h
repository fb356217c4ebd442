#pragma once

#include <QString>
#include <stdexcept>

// A command that cannot finish raises this; the application's error handler shows the message and the
// program goes on (see Application::showFailure).
class CommandError : public std::runtime_error
{
public:
    explicit CommandError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }

    QString message() const { return m_message; }

private:
    QString m_message;
};
