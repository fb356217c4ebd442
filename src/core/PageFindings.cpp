/*
 * Turns a check's result into report text and back. Writing escapes each message, so the raw tabs
 * and line feeds left in the report are separators alone; reading can therefore cut at them first
 * and unescape the message afterwards. Both directions share one table of kind names. Reading
 * gives up at the first line that does not fit and hands back no partial result.
 */
#include "PageFindings.h"

#include <algorithm>
#include <array>

namespace {

// Indexed by the value of PageFinding::Severity, so the order must match the enum's.
constexpr std::array<const char*, 3> KindNames = {"error", "warning", "info"};

QByteArray escaped(const QString& message)
{
    QByteArray out;
    const QByteArray bytes = message.toUtf8();
    out.reserve(bytes.size());
    // Going byte by byte cannot split a character: in UTF-8 the bytes of a non-ASCII character are
    // all 0x80 or above.
    for (const char c : bytes) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<QString> unescaped(QByteArrayView field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            bytes += field[i];
            continue;
        }
        // Steps onto the letter after the backslash; a field that ends in a lone backslash is
        // malformed.
        if (++i == field.size())
            return std::nullopt;
        switch (field[i]) {
        case '\\':
            bytes += '\\';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        default:
            return std::nullopt;
        }
    }
    return QString::fromUtf8(bytes);
}

// Empty fields are kept: "a\t\tb" gives three, and an empty line gives one.
QList<QByteArrayView> fieldsOf(QByteArrayView line)
{
    QList<QByteArrayView> fields;
    for (qsizetype tab; (tab = line.indexOf('\t')) >= 0; line = line.sliced(tab + 1))
        fields.append(line.first(tab));
    fields.append(line);
    return fields;
}

// Signed, since a finding about the whole page carries -1; an empty field is no number.
std::optional<qsizetype> number(QByteArrayView field)
{
    bool ok = false;
    const qsizetype value = field.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

QByteArray PageCheck::report(const Result& result)
{
    QByteArray out;
    for (const PageFinding& finding : result.findings) {
        out += QByteArray::number(finding.line) + '\t' + QByteArray::number(finding.column) + '\t'
            + KindNames[size_t(finding.severity)] + '\t' + escaped(finding.message) + '\n';
    }
    out += "end\t" + QByteArray::number(result.omitted) + '\n';
    return out;
}

std::optional<PageCheck::Result> PageCheck::readReport(QByteArrayView report)
{
    Result result;
    qsizetype from = 0;
    while (from < report.size()) {
        const qsizetype end = report.indexOf('\n', from);
        // Without this, "end\t123" cut to "end\t12" would pass as a smaller count.
        if (end < 0)
            return std::nullopt;
        const QList<QByteArrayView> fields = fieldsOf(report.sliced(from, end - from));
        from = end + 1;
        if (fields.size() == 2 && fields[0] == "end") {
            const std::optional<qsizetype> omitted = number(fields[1]);
            // The end line must be the last; from is already past its line feed.
            if (!omitted || from != report.size())
                return std::nullopt;
            result.omitted = *omitted;
            return result;
        }
        if (fields.size() != 4)
            return std::nullopt;
        const auto kind = std::find_if(
            KindNames.begin(), KindNames.end(), [&](const char* name) { return fields[2] == QByteArrayView(name); });
        const std::optional<qsizetype> line = number(fields[0]);
        const std::optional<qsizetype> column = number(fields[1]);
        std::optional<QString> message = unescaped(fields[3]);
        if (kind == KindNames.end() || !line || !column || !message)
            return std::nullopt;
        PageFinding finding;
        finding.line = *line;
        finding.column = *column;
        // The place in the table is the severity: "info" is at 2, Severity::Info.
        finding.severity = PageFinding::Severity(kind - KindNames.begin());
        finding.message = std::move(*message);
        result.findings.append(std::move(finding));
    }
    return std::nullopt;
}
