#pragma once

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>

// Reading a printed PDF back with poppler-utils.
namespace PdfTools {

inline bool popplerInstalled()
{
    for (const char* tool : {"pdftotext", "pdffonts", "pdfinfo", "pdftoppm"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return false;
    }
    return true;
}

// Fails the running test on a tool error; callers check QTest::currentTestFailed().
inline QString runTool(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        QTest::qFail(
            qPrintable(tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError())),
            __FILE__, __LINE__);
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline int pdfPages(const QString& path)
{
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption)
              .match(runTool(QStringLiteral("pdfinfo"), {path}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

enum class Spacing
{
    Kept, // inner spacing as laid out, ends trimmed
    Simplified, // runs of blanks made one space
};

// The printed lines in reading order, blank ones and page breaks left out.
inline QStringList pdfLines(const QString& path, Spacing spacing = Spacing::Kept)
{
    QStringList lines;
    const QString text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines.append(spacing == Spacing::Simplified ? line.simplified() : line.trimmed());
    }
    return lines;
}

// Font names without the subset prefix ("ABCDEF+DejaVuSerif").
inline QStringList pdfFonts(const QString& path)
{
    QStringList names;
    const QStringList lines = runTool(QStringLiteral("pdffonts"), {path}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QString name = lines[i].section(QLatin1Char(' '), 0, 0);
        names.append(name.mid(name.indexOf(QLatin1Char('+')) + 1));
    }
    names.removeDuplicates();
    return names;
}

// The most inked pixel of one page rendered at 72 dpi: it lies inside a stroke, where anti-aliasing leaves
// the pure colour. White when the page cannot be rendered (the running test has then failed).
inline QColor darkestInk(const QString& path, int page, const QString& imagePrefix)
{
    const QString number = QString::number(page);
    runTool(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"), number, QStringLiteral("-l"), number,
            QStringLiteral("-singlefile"), QStringLiteral("-png"), path, imagePrefix});
    const QImage image(imagePrefix + QStringLiteral(".png"));
    if (image.isNull())
        QTest::qFail("the rendered page could not be read", __FILE__, __LINE__);
    QColor darkest(Qt::white);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.lightness() < darkest.lightness())
                darkest = pixel;
        }
    }
    return darkest;
}

} // namespace PdfTools

#define REQUIRE_POPPLER()                                                                                              \
    do {                                                                                                               \
        if (!PdfTools::popplerInstalled())                                                                             \
            QSKIP("poppler-utils (pdftotext, pdffonts, pdfinfo, pdftoppm) are needed to read the printed PDF back");   \
    } while (false)
