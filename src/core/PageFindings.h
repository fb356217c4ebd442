#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// One problem HTML Tidy found in a page.
struct PageFinding
{
    enum class Severity
    {
        Error,
        Warning,
        Info,
    };

    // Where, as a line (from 0) and a column in UTF-16 units within it; -1 for a finding about the whole page.
    qsizetype line = -1;
    qsizetype column = -1;
    Severity severity = Severity::Warning;
    QString message;

    friend bool operator==(const PageFinding&, const PageFinding&) = default;
};

// What a page check finds, and the report the check's own process (quillery-pagecheck) hands it back in: one
// line per finding, "LINE<tab>COLUMN<tab>KIND<tab>MESSAGE", KIND being error, warning or info and the message
// UTF-8 with backslash, tab, line feed and carriage return written \\, \t, \n and \r; then "end<tab>OMITTED".
// A report without its end line is a cut one: the process stopped part-way.
namespace PageCheck {

// More findings than this are counted, not kept: a list of millions helps nobody.
inline constexpr qsizetype maxFindings = 10000;

struct Result
{
    QList<PageFinding> findings; // in the order Tidy reports them
    qsizetype omitted = 0; // findings past maxFindings

    friend bool operator==(const Result&, const Result&) = default;
};

QByteArray report(const Result& result);
// The result a report holds; nothing when it is cut or malformed.
std::optional<Result> readReport(QByteArrayView report);

// How quillery-pagecheck ends when it cannot finish: past its memory limit. Any other failure is a crash.
inline constexpr int OutOfMemoryExit = 3;

} // namespace PageCheck
