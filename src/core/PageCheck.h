#pragma once

#include <QList>
#include <QString>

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

// Checks a page's text with HTML Tidy: only its diagnostics are collected, nothing is written or repaired,
// and the text given is not touched. Lines end at LF, CR LF or a lone CR, as in the text buffer.
namespace PageCheck {

// More findings than this are counted, not kept: a list of millions helps nobody.
inline constexpr qsizetype maxFindings = 10000;

struct Result
{
    QList<PageFinding> findings; // in the order Tidy reports them
    qsizetype omitted = 0; // findings past maxFindings
};

Result check(const QString& text);

} // namespace PageCheck
