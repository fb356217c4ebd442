#include "PageCheck.h"

#include <QStringView>
#include <memory>
#include <optional>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>
#include <type_traits>

namespace {

struct Collector
{
    PageCheck::Result result;
};

std::optional<PageFinding::Severity> severity(TidyReportLevel level)
{
    switch (level) {
    case TidyInfo:
        return PageFinding::Severity::Info;
    case TidyWarning:
    case TidyAccess:
        return PageFinding::Severity::Warning;
    case TidyError:
    case TidyBadDocument:
    case TidyFatal:
        return PageFinding::Severity::Error;
    default:
        // Configuration notes and the summary dialogue are about the run, not the page.
        return std::nullopt;
    }
}

Bool TIDY_CALL collect(TidyMessage message)
{
    auto* collector = static_cast<Collector*>(tidyGetAppData(tidyGetMessageDoc(message)));
    const std::optional<PageFinding::Severity> level = severity(tidyGetMessageLevel(message));
    if (level) {
        PageCheck::Result& result = collector->result;
        if (result.findings.size() < PageCheck::maxFindings) {
            PageFinding finding;
            finding.line = tidyGetMessageLine(message);
            finding.column = tidyGetMessageColumn(message);
            finding.severity = *level;
            finding.message = QString::fromUtf8(tidyGetMessage(message)).trimmed();
            result.findings.append(finding);
        } else {
            ++result.omitted;
        }
    }
    return no; // Tidy prints nothing itself
}

// Tidy counts a line break at LF and CR LF but, at a lone CR, starts a new line without resetting its column;
// an LF in its place gives it the lines the text buffer sees, with every offset unchanged.
QByteArray tidyInput(const QString& text)
{
    QString copy = text;
    for (qsizetype i = 0; i < copy.size(); ++i) {
        if (copy[i] == u'\r' && (i + 1 == copy.size() || copy[i + 1] != u'\n'))
            copy[i] = u'\n';
    }
    return copy.toUtf8();
}

// Where each line starts, lines ending at LF, CR LF or a lone CR.
QList<qsizetype> lineStarts(QStringView text)
{
    QList<qsizetype> starts {0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n')))
            starts.append(i + 1);
    }
    return starts;
}

// Tidy's column (from 1) counts characters, tab one (tab-size 1 below), and skips the control characters it
// drops (all below U+0020 but tab and escape) and a byte order mark at the start of the text.
qsizetype unitColumn(QStringView line, int tidyColumn, bool skipByteOrderMark)
{
    qsizetype unit = skipByteOrderMark && line.startsWith(QChar(0xFEFF)) ? 1 : 0;
    for (int counted = 1; counted < tidyColumn && unit < line.size(); ++unit) {
        const char16_t c = line[unit].unicode();
        if (c < 0x20 && c != u'\t' && c != 0x1B)
            continue;
        if (QChar::isHighSurrogate(c) && unit + 1 < line.size() && QChar::isLowSurrogate(line[unit + 1].unicode()))
            ++unit;
        ++counted;
    }
    return unit;
}

} // namespace

PageCheck::Result PageCheck::check(const QString& text)
{
    Collector collector;
    const std::unique_ptr<std::remove_pointer_t<TidyDoc>, decltype(&tidyRelease)> doc(tidyCreate(), &tidyRelease);
    tidySetAppData(doc.get(), &collector);
    tidySetMessageCallback(doc.get(), collect);
    tidySetCharEncoding(doc.get(), "utf8");
    tidyOptSetBool(doc.get(), TidyQuiet, yes);
    tidyOptSetBool(doc.get(), TidyShowWarnings, yes);
    tidyOptSetBool(doc.get(), TidyShowInfo, yes);
    tidyOptSetBool(doc.get(), TidyShowMarkup, no);
    tidyOptSetBool(doc.get(), TidyWriteBack, no);
    tidyOptSetInt(doc.get(), TidyShowErrors, int(maxFindings) + 1);
    tidyOptSetInt(doc.get(), TidyTabSize, 1);

    QByteArray input = tidyInput(text);
    TidyBuffer buffer;
    tidyBufInit(&buffer);
    tidyBufAttach(&buffer, reinterpret_cast<byte*>(input.data()), uint(input.size()));
    // Parsing reports every finding about the markup; repairing and saving are never run.
    tidyParseBuffer(doc.get(), &buffer);
    tidyBufDetach(&buffer);

    const QList<qsizetype> starts = lineStarts(text);
    for (PageFinding& finding : collector.result.findings) {
        if (finding.line < 1 || finding.line > starts.size()) {
            finding.line = finding.column = -1;
            continue;
        }
        const qsizetype line = finding.line - 1;
        const qsizetype start = starts[line];
        const qsizetype end = line + 1 < starts.size() ? starts[line + 1] : text.size();
        QStringView lineText = QStringView(text).sliced(start, end - start);
        while (lineText.endsWith(u'\n') || lineText.endsWith(u'\r'))
            lineText.chop(1);
        finding.line = line;
        finding.column = unitColumn(lineText, int(std::max<qsizetype>(finding.column, 1)), line == 0);
    }
    return std::move(collector.result);
}
