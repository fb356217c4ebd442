#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>

// The generated pages every benchmark and the peer script work on; the same bytes every run.
namespace BenchFiles {

struct Page
{
    QString name; // file name and row label
    qint64 bytes;
    bool oneLine; // a minified page: no line break at all
};

inline constexpr qint64 MB = 1024 * 1024;

inline QList<Page> all()
{
    return {
        {QStringLiteral("page-1MB.html"), 1 * MB, false},
        {QStringLiteral("page-10MB.html"), 10 * MB, false},
        {QStringLiteral("page-100MB.html"), 100 * MB, false},
        {QStringLiteral("oneline-2MB.html"), 2 * MB, true},
    };
}

// HTML-looking CR LF lines of 60 to 120 characters (or one line, joined by spaces), cut to the exact size.
inline QByteArray generate(const Page& page)
{
    static const char* const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
        "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna"};
    static const char* const tags[] = {"p", "li", "td", "span", "div", "em", "a"};
    QRandomGenerator random(6);
    QByteArray out;
    out.reserve(page.bytes + 256);
    out += "<!DOCTYPE html>";
    out += page.oneLine ? " " : "\r\n";
    while (out.size() < page.bytes) {
        const qsizetype length = random.bounded(60, 121);
        const char* tag = tags[random.bounded(int(std::size(tags)))];
        QByteArray line = QByteArray("<") + tag + " class=\"c" + QByteArray::number(random.bounded(100)) + "\">";
        const QByteArray close = QByteArray("</") + tag + ">";
        while (line.size() + close.size() < length) {
            line += words[random.bounded(int(std::size(words)))];
            line += ' ';
        }
        line.truncate(length - close.size());
        line += close;
        out += line;
        out += page.oneLine ? " " : "\r\n";
    }
    out.truncate(page.bytes);
    return out;
}

// Writes the file into folder unless it is there already with the right size; returns its path.
inline QString ensure(const QString& folder, const Page& page)
{
    const QString path = folder + QLatin1Char('/') + page.name;
    QFile file(path);
    if (file.exists() && file.size() == page.bytes)
        return path;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const QByteArray bytes = generate(page);
    if (file.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace BenchFiles
