#include "TextPrinter.h"

#include "CommandError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <vector>

namespace {

constexpr int TabWidth = 8;
constexpr qreal PointsPerInch = 72.0;
constexpr qreal DefaultScreenDpi = 96.0;

QString tr(const char* text)
{
    return QCoreApplication::translate("TextPrinter", text);
}

// Tab stops every eight columns, as the edit control shows them; a surrogate pair takes one column. Runs
// move with the units they cover.
QString expandTabs(const QString& line, QList<TextPrinter::Run>& runs)
{
    if (!line.contains(u'\t'))
        return line;
    QString expanded;
    expanded.reserve(line.size() + TabWidth);
    std::vector<qsizetype> moved;
    if (!runs.isEmpty())
        moved.reserve(size_t(line.size()) + 1);
    int column = 0;
    for (const QChar c : line) {
        if (!runs.isEmpty())
            moved.push_back(expanded.size());
        if (c == u'\t') {
            const int spaces = TabWidth - column % TabWidth;
            expanded.append(QString(spaces, u' '));
            column += spaces;
        } else {
            expanded.append(c);
            if (!c.isLowSurrogate())
                ++column;
        }
    }
    if (!runs.isEmpty()) {
        moved.push_back(expanded.size());
        for (TextPrinter::Run& run : runs) {
            const qsizetype from = std::clamp<qsizetype>(run.start, 0, line.size());
            const qsizetype to = std::clamp<qsizetype>(run.start + run.length, from, line.size());
            run.start = moved[size_t(from)];
            run.length = moved[size_t(to)] - run.start;
        }
    }
    return expanded;
}

// A pixel-sized screen font would come out tiny on a 1200 dpi printer: give it the point size it has on
// the screen and let the printer resolve the points.
QFont physicalFont(QFont font)
{
    if (font.pixelSize() > 0) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const qreal dpi = screen ? screen->logicalDotsPerInchY() : DefaultScreenDpi;
        font.setPointSizeF(font.pixelSize() * PointsPerInch / dpi);
    }
    return font;
}

}

struct TextPrinter::Private
{
    enum class State
    {
        Ready,
        Open,
        Closed
    };

    explicit Private(QPrinter& printer)
        : printer(printer)
    {
    }

    QString printerFailure(const QString& what) const;
    void checkOpen() const;
    void applyFont();
    QList<std::pair<qsizetype, qsizetype>> wrap(const QString& text) const;
    void drawRow(QStringView row, const QList<Run>& runs, qsizetype offset);
    void drawSpan(QStringView row, qsizetype from, qsizetype to, const QColor& color);
    void newPage();

    QPrinter& printer;
    QPainter painter;
    State state = State::Ready;
    QFont font;
    QColor color = Qt::black;
    bool fontChanged = true;
    QFont printerFont;
    QFontMetricsF metrics {QFont()};
    QRectF area;
    qreal y = 0;
    int pages = 0;
    int rowsOnPage = 0;
};

QString TextPrinter::Private::printerFailure(const QString& what) const
{
    const QString name = printer.printerName();
    if (!name.isEmpty())
        return tr("Printing failed: the printer \"%1\" %2").arg(name, what);
    QString message = tr("Printing failed: the printer %1").arg(what);
    if (!printer.outputFileName().isEmpty())
        message += tr(" (output file \"%1\")").arg(QDir::toNativeSeparators(printer.outputFileName()));
    return message;
}

void TextPrinter::Private::checkOpen() const
{
    if (state == State::Ready)
        throw CommandError(tr("Printing failed: the print job has not been started"));
    if (state == State::Closed)
        throw CommandError(tr("Printing failed: the print job has already ended"));
}

// Resolved once per font change, not per line: font resolution is what makes long jobs slow.
void TextPrinter::Private::applyFont()
{
    printerFont = QFont(physicalFont(font), &printer);
    painter.setFont(printerFont);
    metrics = QFontMetricsF(printerFont, &printer);
    fontChanged = false;
}

// Breaks at the last word boundary that fits, else inside the word, so nothing runs off the page edge.
QList<std::pair<qsizetype, qsizetype>> TextPrinter::Private::wrap(const QString& text) const
{
    QTextLayout layout(text, printerFont, &printer);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<std::pair<qsizetype, qsizetype>> rows;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        rows.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    return rows;
}

// A row of a line whose first unit is the line's unit `offset`; runs are in the line's units.
void TextPrinter::Private::drawRow(QStringView row, const QList<Run>& runs, qsizetype offset)
{
    // A row taller than the page still goes on a page of its own rather than looping on new pages.
    if (rowsOnPage > 0 && y + metrics.lineSpacing() > area.bottom())
        newPage();
    qsizetype done = 0;
    for (const Run& run : runs) {
        const qsizetype from = std::clamp<qsizetype>(run.start - offset, done, row.size());
        const qsizetype to = std::clamp<qsizetype>(run.start + run.length - offset, from, row.size());
        drawSpan(row, done, from, color);
        drawSpan(row, from, to, run.color);
        done = to;
    }
    drawSpan(row, done, row.size(), color);
    y += metrics.lineSpacing();
    ++rowsOnPage;
}

void TextPrinter::Private::drawSpan(QStringView row, qsizetype from, qsizetype to, const QColor& spanColor)
{
    if (from >= to)
        return;
    const qreal x = from == 0 ? 0 : metrics.horizontalAdvance(row.first(from).toString());
    painter.setPen(spanColor);
    painter.drawText(QPointF(area.left() + x, y + metrics.ascent()), row.sliced(from, to - from).toString());
}

void TextPrinter::Private::newPage()
{
    if (!printer.newPage())
        throw CommandError(printerFailure(tr("could not start a new page")));
    ++pages;
    y = area.top();
    rowsOnPage = 0;
}

TextPrinter::TextPrinter(QPrinter& printer)
    : d(std::make_unique<Private>(printer))
{
}

TextPrinter::~TextPrinter()
{
    // Left open by a failed command: cancel the job where the printer allows it instead of sending half.
    if (d->painter.isActive()) {
        d->printer.abort();
        if (d->painter.isActive())
            d->painter.end();
    }
}

void TextPrinter::open()
{
    if (d->state != Private::State::Ready)
        throw CommandError(tr("Printing failed: the print job has already been started"));
    if (!d->painter.begin(&d->printer))
        throw CommandError(d->printerFailure(tr("could not start the job")));
    d->state = Private::State::Open;
    d->pages = 1;
    d->rowsOnPage = 0;
    // The painter's origin is the printable area's corner unless the printer prints the full page.
    d->area = d->printer.pageLayout().paintRectPixels(d->printer.resolution());
    if (!d->printer.fullPage())
        d->area.moveTopLeft(QPointF(0, 0));
    d->y = d->area.top();
    d->painter.setPen(d->color);
    d->fontChanged = true;
}

void TextPrinter::setFont(const QFont& font)
{
    d->font = font;
    d->fontChanged = true;
}

void TextPrinter::setColor(const QColor& color)
{
    d->color = color;
    if (d->painter.isActive())
        d->painter.setPen(color);
}

void TextPrinter::writeLine(const QString& line)
{
    writeLine(line, {});
}

void TextPrinter::writeLine(const QString& line, const QList<Run>& runs)
{
    d->checkOpen();
    if (d->fontChanged)
        d->applyFont();
    QList<Run> moved = runs;
    const QString text = expandTabs(line, moved);
    if (d->metrics.horizontalAdvance(text) <= d->area.width()) {
        d->drawRow(text, moved, 0);
    } else {
        for (const auto& [start, length] : d->wrap(text))
            d->drawRow(QStringView(text).sliced(start, length), moved, start);
    }
    if (d->printer.printerState() == QPrinter::Error)
        throw CommandError(d->printerFailure(tr("reported an error while printing")));
}

void TextPrinter::close()
{
    d->checkOpen();
    d->state = Private::State::Closed;
    const bool ended = d->painter.end();
    if (!ended || d->printer.printerState() == QPrinter::Error)
        throw CommandError(d->printerFailure(tr("could not finish the job")));
}

int TextPrinter::pageCount() const
{
    return d->pages;
}
