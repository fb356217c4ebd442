/*
 * Prints through TextPrinter into PDF files and reads them back with the poppler tools, so the
 * checks are made on what reached the page. Each printing test creates a job in a temporary
 * folder, opens the device, sets font and colour, writes lines and closes it; only then is the
 * file examined. Plain checks compare lines, fonts and page counts, finer ones use the positions
 * of words or the colours of rendered pixels. Two tests at the end of the error cases cover a job
 * that cannot start and calls made outside an open job.
 */
#include "CommandError.h"
#include "PdfTools.h"
#include "TextPrinter.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

using namespace PdfTools;

namespace {

// One PDF print job in its own temporary folder.
struct PdfJob
{
    PdfJob()
        : printer(QPrinter::HighResolution)
        , path(dir.filePath(u"out.pdf"_s))
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
    }

    // The printable area in PDF points, page origin top left, as the poppler tools report positions.
    QRectF paintRect() const { return printer.pageLayout().paintRect(QPageLayout::Point); }

    QTemporaryDir dir;
    QPrinter printer;
    QString path;
};

// A word as pdftotext reports it: the page counted from 1, the box in points from the top left of
// that page, and the text just as it stands in the tool's output, with no entities decoded.
struct Word
{
    int page;
    QRectF box;
    QString text;
};

QList<Word> pdfWords(const QString& path)
{
    QList<Word> words;
    const QString html = runTool(u"pdftotext"_s, {u"-bbox"_s, path, u"-"_s});
    // Matches either the start of a page element or a whole word element. Matches come in document
    // order, so counting the page starts passed so far gives the page of each word.
    const QRegularExpression tag(u"<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" "
                                 "yMax=\"([\\d.]+)\">([^<]*)</word>"_s);
    int page = 0;
    for (const QRegularExpressionMatch& match : tag.globalMatch(html)) {
        if (match.captured(0) == u"<page "_s) {
            ++page;
            continue;
        }
        const QPointF topLeft(match.captured(1).toDouble(), match.captured(2).toDouble());
        const QPointF bottomRight(match.captured(3).toDouble(), match.captured(4).toDouble());
        words.append({page, QRectF(topLeft, bottomRight), match.captured(5)});
    }
    return words;
}

// Returns the first word with exactly this text, or null if there is none. The pointer leads into
// the list, so it is good only while that list exists unchanged.
const Word* findWord(const QList<Word>& words, const QString& text)
{
    for (const Word& word : words) {
        if (word.text == text)
            return &word;
    }
    return nullptr;
}

QFont fixedFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

// Turns a family name into the form expected from the PDF, as in "DejaVu Serif" to "DejaVuSerif".
// It works on a copy because remove() changes the string in place.
QString postScriptName(const QString& family)
{
    return QString(family).remove(u' ');
}

void printLines(TextPrinter& device, const QStringList& lines)
{
    for (const QString& line : lines)
        device.writeLine(line);
}

QStringList numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(u"line %1"_s.arg(i, 5, 10, QChar(u'0')));
    return lines;
}

}

class TestTextPrinter : public QObject
{
    Q_OBJECT

private slots:
    void emptyDocumentPrintsOneBlankPage();
    void linesPrintInTheirFont_data();
    void linesPrintInTheirFont();
    void fontChangeAppliesFromTheNextLine();
    void pixelSizedFontPrintsAtItsScreenSize();
    void colourOnEveryPage_data();
    void colourOnEveryPage();
    void longDocumentFillsPagesInOrder();
    void emptyLinesAndTabs();
    void colouredRuns();
    void longLinesAreNotCut_data();
    void longLinesAreNotCut();
    void printerThatCannotStart();
    void useOutsideTheJobThrows();
    void manyLinesPrintInOrder();

private:
};

void TestTextPrinter::emptyDocumentPrintsOneBlankPage()
{
    REQUIRE_POPPLER();
    PdfJob job;
    TextPrinter device(job.printer);
    device.open();
    // open() already starts the first page, so the count is 1 before anything is written, and
    // closing without a line still leaves a valid page.
    QCOMPARE(device.pageCount(), 1);
    device.close();

    QVERIFY(QFileInfo::exists(job.path));
    QCOMPARE(pdfPages(job.path), 1);
    QCOMPARE(pdfLines(job.path), QStringList());
}

void TestTextPrinter::linesPrintInTheirFont_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("pdfFont");

    const QFont fixed = fixedFont(10);
    // The family is taken from QFontInfo, which names the font really used; the name the font asks
    // for may be only an alias.
    QTest::newRow("fixed") << fixed << postScriptName(QFontInfo(fixed).family());

    QFont serif(u"DejaVu Serif"_s, 12);
    QTest::newRow("serif") << serif << u"DejaVuSerif"_s;
    serif.setBold(true);
    QTest::newRow("serif bold") << serif << u"DejaVuSerif-Bold"_s;
    serif.setBold(false);
    serif.setItalic(true);
    QTest::newRow("serif italic") << serif << u"DejaVuSerif-Italic"_s;
}

void TestTextPrinter::linesPrintInTheirFont()
{
    REQUIRE_POPPLER();
    QFETCH(QFont, font);
    QFETCH(QString, pdfFont);
    // Only the part before the hyphen is compared, so "DejaVuSerif-Bold" is looked up as
    // "DejaVuSerif". Without this check a substituted font would fail the row for a reason that
    // has nothing to do with printing.
    if (!postScriptName(QFontInfo(font).family()).startsWith(pdfFont.section(u'-', 0, 0)))
        QSKIP("the font family of this row is not installed");

    PdfJob job;
    TextPrinter device(job.printer);
    const QStringList lines {u"First line"_s, u"Second line"_s, u"Third line"_s};
    // The command opens the job first and gives the canvas its font afterwards.
    device.open();
    device.setFont(font);
    printLines(device, lines);
    device.close();

    QCOMPARE(pdfLines(job.path), lines);
    // The list must hold this one font and no other, so the font in force between open() and
    // setFont() may leave no trace in the file.
    QCOMPARE(pdfFonts(job.path), QStringList {pdfFont});
}

void TestTextPrinter::fontChangeAppliesFromTheNextLine()
{
    REQUIRE_POPPLER();
    const QFont serif(u"DejaVu Serif"_s, 12);
    const QFont fixed = fixedFont(12);
    if (QFontInfo(serif).family() != u"DejaVu Serif"_s)
        QSKIP("DejaVu Serif is not installed");

    PdfJob job;
    TextPrinter device(job.printer);
    device.open();
    device.setFont(fixed);
    device.writeLine(u"fixed"_s);
    device.setFont(serif);
    device.writeLine(u"serif"_s);
    device.close();

    QCOMPARE(pdfLines(job.path), (QStringList {u"fixed"_s, u"serif"_s}));
    // Both lists are sorted because the order in which the PDF lists its fonts is not what this
    // test is about.
    QStringList fonts = pdfFonts(job.path);
    fonts.sort();
    QStringList expected {u"DejaVuSerif"_s, postScriptName(QFontInfo(fixed).family())};
    expected.sort();
    QCOMPARE(fonts, expected);
}

void TestTextPrinter::pixelSizedFontPrintsAtItsScreenSize()
{
    REQUIRE_POPPLER();
    QFont pixels = fixedFont(12);
    // Setting a pixel size replaces the point size. At 96 dpi, 16 pixels are 16 * 72 / 96 = 12
    // points, so these lines must be as far apart as those of the first font.
    pixels.setPixelSize(16); // 12 pt on a 96 dpi screen

    PdfJob job;
    TextPrinter device(job.printer);
    device.open();
    device.setFont(fixedFont(12));
    printLines(device, {u"A"_s, u"B"_s});
    device.setFont(pixels);
    printLines(device, {u"C"_s, u"D"_s});
    device.setFont(fixedFont(24));
    printLines(device, {u"E"_s, u"F"_s});
    device.close();

    const QList<Word> words = pdfWords(job.path);
    QCOMPARE(words.size(), 6);
    // Measures from the top of one word to the top of the next. The arguments 0, 2 and 4 pick the
    // pairs A-B, C-D and E-F, so both words of a pair have the same font and the change between
    // pairs does not count.
    const auto pitch = [&](int first) { return words[first + 1].box.top() - words[first].box.top(); };
    const qreal points12 = pitch(0);
    // A 12 pt line is about 14 pt high; a pixel size taken as printer dots would be a fraction of a point.
    QVERIFY2(points12 > 12 && points12 < 18, qPrintable(QString::number(points12)));
    QVERIFY2(qAbs(pitch(2) - points12) < 0.2, qPrintable(QString::number(pitch(2))));
    // Twice the point size has to give twice the pitch. The tolerance is doubled as well, since
    // the measured 12 point pitch enters twice.
    QVERIFY2(qAbs(pitch(4) - 2 * points12) < 0.4, qPrintable(QString::number(pitch(4))));
}

void TestTextPrinter::colourOnEveryPage_data()
{
    QTest::addColumn<bool>("setColour");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("black by default") << false << QColor(Qt::black);
    QTest::newRow("red") << true << QColor(Qt::red);
    QTest::newRow("blue") << true << QColor(Qt::blue);
}

void TestTextPrinter::colourOnEveryPage()
{
    REQUIRE_POPPLER();
    QFETCH(bool, setColour);
    QFETCH(QColor, colour);

    PdfJob job;
    TextPrinter device(job.printer);
    device.open();
    QFont bold = fixedFont(36);
    bold.setBold(true);
    device.setFont(bold);
    // The default row leaves out the call altogether, so it tests the pen a new job starts with
    // and not a black that was set.
    if (setColour)
        device.setColor(colour);
    // Enough lines for a second page: the pen must survive the page break.
    for (int i = 0; i < 30; ++i)
        device.writeLine(u"MMMM"_s);
    device.close();
    QVERIFY(device.pageCount() >= 2);

    const QColor darkest = darkestInk(job.path, device.pageCount(), job.dir.filePath(u"page"_s));
    // A failed check returns only from the function it stands in. A failure inside a helper
    // therefore has to be asked for here, before its result is used.
    QVERIFY(!QTest::currentTestFailed());
    // Each channel may be off by less than 40, which leaves room for rendering. Black against red
    // differs by 255 in the red channel, so a pen that fell back to black would be noticed.
    const int tolerance = 40;
    QVERIFY2(qAbs(darkest.red() - colour.red()) < tolerance && qAbs(darkest.green() - colour.green()) < tolerance
            && qAbs(darkest.blue() - colour.blue()) < tolerance,
        qPrintable(darkest.name()));
}

void TestTextPrinter::longDocumentFillsPagesInOrder()
{
    REQUIRE_POPPLER();
    PdfJob job;
    TextPrinter device(job.printer);
    device.open();
    device.setFont(fixedFont(10));
    const QStringList lines = numberedLines(200);
    printLines(device, lines);
    device.close();

    QVERIFY(device.pageCount() > 1);
    QCOMPARE(pdfPages(job.path), device.pageCount());
    QCOMPARE(pdfLines(job.path), lines);

    const QList<Word> words = pdfWords(job.path);
    const QRectF area = job.paintRect();
    // Words 0 and 2 are the "line" of the first and second printed lines, with the number of the
    // first line between them.
    const qreal pitch = words[2].box.top() - words[0].box.top();
    const qreal slack = 1; // poppler's boxes follow the font's ascent and descent, not the line box
    for (const Word& word : words)
        QVERIFY2(area.adjusted(-slack, -slack, slack, slack).contains(word.box), qPrintable(word.text));
    // Each page starts at the top of the printable area and is filled before the next one starts.
    for (int page = 1; page <= device.pageCount(); ++page) {
        QList<Word> onPage;
        // The copy keeps the order of the words, so the first and last entries are the top and
        // bottom lines of the page.
        std::copy_if(words.begin(), words.end(), std::back_inserter(onPage),
            [page](const Word& word) { return word.page == page; });
        QVERIFY(!onPage.isEmpty());
        // Less than one line height may be free above the first line. The same limit below the
        // last line shows that no further line would have fitted; the final page is left out of
        // that check, as it may end anywhere.
        QVERIFY2(onPage.first().box.top() - area.top() < pitch, qPrintable(QString::number(page)));
        if (page < device.pageCount())
            QVERIFY2(area.bottom() - onPage.last().box.bottom() < pitch, qPrintable(QString::number(page)));
    }
}

void TestTextPrinter::emptyLinesAndTabs()
{
    REQUIRE_POPPLER();
    PdfJob job;
    TextPrinter device(job.printer);
    device.open();
    device.setFont(fixedFont(10));
    printLines(device,
        {u"A"_s, QString(), u"B"_s, u"C"_s, u"\tX"_s, u"1234567 Y"_s, u"ab\tZ"_s, u"abcdefgh\tW"_s,
            u"1234567 1234567 V"_s, u"x\t\tU"_s});
    device.close();

    const QList<Word> words = pdfWords(job.path);
    // A missing word gives -1 instead of following a null pointer. The loop below makes sure that
    // all of them were found before any position is compared.
    const auto top = [&](const QString& text) { return findWord(words, text) ? findWord(words, text)->box.top() : -1; };
    const auto left
        = [&](const QString& text) { return findWord(words, text) ? findWord(words, text)->box.left() : -1; };
    for (const QString& text : {u"A"_s, u"B"_s, u"C"_s, u"X"_s, u"Y"_s, u"Z"_s, u"W"_s, u"V"_s, u"U"_s})
        QVERIFY2(findWord(words, text), qPrintable(text));

    // The empty line takes one line's height.
    QVERIFY2(qAbs((top(u"B"_s) - top(u"A"_s)) - 2 * (top(u"C"_s) - top(u"B"_s))) < 0.1,
        qPrintable(QString::number(top(u"B"_s) - top(u"A"_s))));
    // Tab stops every eight columns.
    QVERIFY2(qAbs(left(u"X"_s) - left(u"Y"_s)) < 0.1, qPrintable(QString::number(left(u"X"_s))));
    QVERIFY2(qAbs(left(u"Z"_s) - left(u"Y"_s)) < 0.1, qPrintable(QString::number(left(u"Z"_s))));
    QVERIFY2(qAbs(left(u"W"_s) - left(u"V"_s)) < 0.1, qPrintable(QString::number(left(u"W"_s))));
    QVERIFY2(qAbs(left(u"U"_s) - left(u"V"_s)) < 0.1, qPrintable(QString::number(left(u"U"_s))));
}

// Runs print in their colours over exactly their units, after a tab and across a wrapped row's end; the
// text is laid out as without them.
void TestTextPrinter::colouredRuns()
{
    REQUIRE_POPPLER();
    PdfJob job;
    TextPrinter device(job.printer);
    device.open();
    device.setFont(fixedFont(20));
    // The run is given as start, length and colour, counted in units of the line with the tab as
    // one unit: a, b, tab and R are 0 to 3, so 4 and 2 cover "ED".
    device.writeLine(u"ab\tRED plain"_s, {{4, 2, QColor(Qt::red)}});
    device.writeLine(u"1234567 Y"_s);
    // Forty times three units put BLUE at offset 120 of 124, too far along to fit on the first row
    // at this font size. The run is thus given in offsets of the whole line, not of the row it
    // ends up on.
    const QString wrapped = u"Mm "_s.repeated(40) + u"BLUE"_s;
    device.writeLine(wrapped, {{wrapped.size() - 4, 4, QColor(Qt::blue)}});
    device.close();

    const QList<Word> words = pdfWords(job.path);
    for (const QString& text : {u"RED"_s, u"plain"_s, u"Y"_s, u"BLUE"_s})
        QVERIFY2(findWord(words, text), qPrintable(text));
    const QRectF word = findWord(words, u"RED"_s)->box;
    // RED follows a tab and Y follows eight typed columns, so equal left edges show that the
    // coloured run did not move the text.
    QVERIFY2(qAbs(word.left() - findWord(words, u"Y"_s)->box.left()) < 0.1, qPrintable(QString::number(word.left())));
    // The run is "ED".
    const QRectF red = word.adjusted(word.width() / 3, 0, 0, 0);

    // At 72 dots per inch one pixel is one point, so pixel coordinates can be compared with the
    // word boxes directly. The single file option writes page.png without a page number in its
    // name.
    runTool(u"pdftoppm"_s, {u"-r"_s, u"72"_s, u"-singlefile"_s, u"-png"_s, job.path, job.dir.filePath(u"page"_s)});
    const QImage page(job.dir.filePath(u"page.png"_s));
    QVERIFY(!page.isNull());
    QRect redInk;
    QList<int> blueRows;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            const QColor pixel = page.pixelColor(x, y);
            // The thresholds accept strong red or blue and pass over black text and the pale
            // pixels at the edges of letters. The red ones grow a bounding rectangle.
            if (pixel.red() > 180 && pixel.green() < 90 && pixel.blue() < 90)
                redInk |= QRect(x, y, 1, 1);
            // Rows are visited from top to bottom and each is added once, so the first and last
            // entries are the upper and lower limits of the blue ink.
            if (pixel.blue() > 180 && pixel.red() < 90 && pixel.green() < 90 && !blueRows.contains(y))
                blueRows.append(y);
        }
    }
    QVERIFY(!redInk.isEmpty());
    const QRectF plain = findWord(words, u"plain"_s)->box;
    // Two points of play on either side allow for the rounding to pixels. The R to the left of the
    // run is wider than that, so colour starting one letter early would still be caught.
    QVERIFY2(redInk.left() >= red.left() - 2 && redInk.right() <= red.right() + 2,
        qPrintable(u"%1-%2 against %3-%4"_s.arg(redInk.left()).arg(redInk.right()).arg(red.left()).arg(red.right())));
    QVERIFY(redInk.right() < plain.left());
    // Blue only where BLUE went, on the wrapped line's second row.
    const QRectF blue = findWord(words, u"BLUE"_s)->box;
    // The first "Mm" is on the first row of the wrapped line. That it ends above BLUE proves the
    // line really was wrapped.
    QVERIFY(findWord(words, u"Mm"_s)->box.bottom() < blue.top());
    QVERIFY(!blueRows.isEmpty());
    QVERIFY2(blueRows.first() >= blue.top() - 2 && blueRows.last() <= blue.bottom() + 2,
        qPrintable(
            u"%1-%2 against %3-%4"_s.arg(blueRows.first()).arg(blueRows.last()).arg(blue.top()).arg(blue.bottom())));
}

void TestTextPrinter::longLinesAreNotCut_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("wholeWords");

    QStringList words;
    for (int i = 1; i <= 80; ++i)
        words.append(u"word%1"_s.arg(i, 2, 10, QChar(u'0')));
    QTest::newRow("words, fixed") << fixedFont(10) << words.join(u' ') << true;
    QTest::newRow("words, serif") << QFont(u"DejaVu Serif"_s, 12) << words.join(u' ') << true;
    QTest::newRow("tab separated") << fixedFont(10) << words.join(u'\t') << true;
    // A word of 312 letters offers no place to break, so it has to be split inside; this row
    // therefore does not ask for whole words.
    QTest::newRow("one long word") << fixedFont(10) << u"abcdefghijklmnopqrstuvwxyz"_s.repeated(12) << false;
}

void TestTextPrinter::longLinesAreNotCut()
{
    REQUIRE_POPPLER();
    QFETCH(QFont, font);
    QFETCH(QString, line);
    QFETCH(bool, wholeWords);

    PdfJob job;
    TextPrinter device(job.printer);
    device.open();
    device.setFont(font);
    device.writeLine(line);
    device.writeLine(u"next"_s);
    device.close();

    const QStringList printed = pdfLines(job.path);
    // The long line must take at least two rows, and "next" adds one more, so fewer than three
    // printed lines mean that nothing was wrapped.
    QVERIFY2(printed.size() > 2, "the long line was not continued on further lines");
    QCOMPARE(printed.last(), u"next"_s);
    const QRegularExpression whitespace(u"\\s+"_s);
    // All rows but the last are joined and compared without white space, because blanks at a row's
    // end and tabs need not come back as written. A letter that was lost, doubled or moved still
    // shows.
    QCOMPARE(printed.mid(0, printed.size() - 1).join(QString()).remove(whitespace), QString(line).remove(whitespace));

    const QList<Word> words = pdfWords(job.path);
    const QRectF area = job.paintRect();
    for (const Word& word : words) {
        QVERIFY2(word.box.left() >= area.left() - 1 && word.box.right() <= area.right() + 1, qPrintable(word.text));
        // A word split across rows would appear as a fragment such as "wor", which does not stand
        // between blanks in the original line. "next" is left out because it belongs to the other
        // line.
        if (wholeWords && word.text != u"next"_s)
            QVERIFY2(line.contains(QRegularExpression(u"(^|\\s)"_s + word.text + u"(\\s|$)"_s)), qPrintable(word.text));
    }
}

void TestTextPrinter::printerThatCannotStart()
{
    QTemporaryDir dir;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    // The folder "missing" is not created, so the output file cannot be opened and the painter
    // fails to begin.
    const QString path = dir.filePath(u"missing/out.pdf"_s);
    printer.setOutputFileName(path);
    TextPrinter device(printer);

    // The expected warning has to be announced before the call that causes it. QTest also fails
    // the test if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, "QPainter::begin(): Returned false");
    try {
        device.open();
        QFAIL("open() did not throw");
    } catch (const CommandError& error) {
        QVERIFY2(error.message().startsWith(u"Printing failed: the printer could not start the job"_s),
            qPrintable(error.message()));
        // The message is expected to name the file with the separators of the platform, so the
        // path is converted before the search.
        QVERIFY2(error.message().contains(QDir::toNativeSeparators(path)), qPrintable(error.message()));
    }
    // After a failed open() the device is as it was before: it has no pages and refuses lines, and
    // no file is left at the path.
    QCOMPARE(device.pageCount(), 0);
    QVERIFY_THROWS_EXCEPTION(CommandError, device.writeLine(u"text"_s));
    QVERIFY(!QFileInfo::exists(path));
}

void TestTextPrinter::useOutsideTheJobThrows()
{
    PdfJob job;
    TextPrinter device(job.printer);
    QVERIFY_THROWS_EXCEPTION(CommandError, device.writeLine(u"before"_s));
    QVERIFY_THROWS_EXCEPTION(CommandError, device.close());
    device.open();
    // A second open() is refused without harming the running job, since the next line can still be
    // written and the job ends with one page.
    QVERIFY_THROWS_EXCEPTION(CommandError, device.open());
    device.writeLine(u"during"_s);
    device.close();
    QVERIFY_THROWS_EXCEPTION(CommandError, device.writeLine(u"after"_s));
    QVERIFY_THROWS_EXCEPTION(CommandError, device.close());
    // The page count stays readable after close(), and the refused calls have not changed it.
    QCOMPARE(device.pageCount(), 1);
}

void TestTextPrinter::manyLinesPrintInOrder()
{
    REQUIRE_POPPLER();
    PdfJob job;
    TextPrinter device(job.printer);
    // Ten thousand lines fill a large number of pages, so a line lost or repeated at any page
    // break would make the two lists differ.
    const QStringList lines = numberedLines(10000);
    device.open();
    device.setFont(fixedFont(10));
    printLines(device, lines);
    device.close();
    QCOMPARE(pdfPages(job.path), device.pageCount());
    QCOMPARE(pdfLines(job.path), lines);
}

// Fonts and printing need a GUI application object, which this macro creates before the tests run.
QTEST_MAIN(TestTextPrinter)
#include "tst_TextPrinter.moc"
