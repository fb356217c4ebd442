#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <memory>

class QPrinter;

// The printer text device: one print job of lines, plain or with coloured runs. open() starts the job, each writeLine()
// goes on the next printed line in the current font, a new page starts when a page is full, close() ends the job. Every
// failure throws CommandError.
class TextPrinter
{
public:
    explicit TextPrinter(QPrinter& printer);
    ~TextPrinter();

    TextPrinter(const TextPrinter&) = delete;
    TextPrinter& operator=(const TextPrinter&) = delete;

    void open();
    void setFont(const QFont& font);
    void setColor(const QColor& color);
    void writeLine(const QString& line);
    // Units of a line in a colour of their own; the rest of it goes in the current colour.
    struct Run
    {
        qsizetype start = 0;
        qsizetype length = 0;
        QColor color;
    };
    // A line with runs, sorted and apart.
    void writeLine(const QString& line, const QList<Run>& runs);
    void close();

    int pageCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
