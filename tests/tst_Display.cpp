/*
 * Runs the Character menu and the print commands on a real window and checks what comes out, on
 * the screen and on paper. Screen checks go by caret positions and drawn pixels as well as by
 * settings. Print checks send the job to a PDF, through the printer object that the windows share,
 * and read back its lines, fonts or colour. A modal dialog holds up the command that opens it, so
 * its answer is always set up before the command is triggered. Tests that read a PDF need the
 * poppler tools.
 */
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "PdfTools.h"
#include "Printers.h"
#include "TextBuffer.h"
#include "TextView.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

using namespace GuiTest;
using namespace Qt::StringLiterals;

using namespace PdfTools;

namespace {

// The name a PDF is expected to give the font: "DejaVu Serif" becomes "DejaVuSerif". It goes by
// the font Qt really found, which may differ from the family asked for.
QString postScriptName(const QFont& font)
{
    return QFontInfo(font).family().remove(u' ');
}

// The font as it is shown: the family, style, weight, slant and size the screen draws it in.
QString shownFont(const QFont& font)
{
    // QFontInfo describes the font that was matched, so two requests that draw in the same font
    // give the same text.
    const QFontInfo shown(font);
    return u"%1 / %2 / weight %3 / %4 / %5 pt"_s.arg(shown.family(), shown.styleName(), QString::number(shown.weight()),
        shown.italic() ? u"italic"_s : u"upright"_s, QString::number(shown.pointSize()));
}

// The lines as the user sees them: characters grouped by the screen line the caret finds them on.
QStringList screenLines(TextView* memo)
{
    QStringList lines;
    const TextBuffer* buffer = memo->buffer();
    // Goes through the buffer's lines, since a line break always starts a new screen line; within
    // one, a change in the caret's top edge shows where it wraps.
    for (qsizetype l = 0; l < buffer->lineCount(); ++l) {
        const QString text = buffer->lineText(l);
        const qsizetype start = buffer->lineStart(l);
        QString line;
        // Marks that no character of this line has been seen, so the first one cannot count as a
        // wrap.
        int top = -1;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const int y = memo->cursorRect(start + i).top();
            if (top >= 0 && y != top) {
                lines.append(line);
                line.clear();
            }
            top = y;
            line += text.at(i);
        }
        // Added even when empty, so a blank line of the document still counts as one screen line.
        lines.append(line);
    }
    return lines;
}

// Where the text is drawn: the bounds of the dark pixels of the control's client area, in client coordinates
// (origin 0, 0 at the inner top left of the frame); null when nothing is drawn.
QRect inkBounds(TextView* memo)
{
    memo->clearFocus(); // no caret in the picture
    const QImage image = memo->grab().toImage();
    // The grabbed picture includes the control's frame, so the client area begins at the contents
    // rectangle. Its coordinates are used as pixel positions, which fits a device pixel ratio of
    // 1.
    const QRect client(memo->contentsRect().topLeft(), memo->clientRect().size());
    QRect ink;
    for (int y = client.top(); y <= client.bottom(); ++y) {
        for (int x = client.left(); x <= client.right(); ++x) {
            // Darker than middle grey counts as ink, so the pale edge pixels of smoothed letters
            // are left out.
            if (qGray(image.pixel(x, y)) < 128)
                ink |= QRect(x - client.left(), y - client.top(), 1, 1);
        }
    }
    return ink;
}

QString describe(const QRect& r)
{
    return u"(%1, %2) to (%3, %4)"_s.arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

// Squeezes runs of blanks and trims the ends. A screen line that wraps keeps the blank before the
// break, while the lines read from a PDF with Spacing::Simplified do not.
QStringList simplified(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines)
        result.append(line.simplified());
    return result;
}

// Records and closes every message box that comes up while it lives.
class MessageBoxWatch
{
public:
    MessageBoxWatch()
    {
        // A message box runs its own event loop inside the call that shows it. The timer keeps
        // firing there, so the box is closed and the blocked call can return.
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                box->done(0);
            }
        });
        // Looks every 5 ms. A watch has to exist before the command that may fail, or the box
        // would wait for a user.
        timer.start(5);
    }

    QStringList texts;

private:
    QTimer timer;
};

// Accepts the next print dialog and keeps its object name, which tells Print from Print Setup.
// Callers check the answered flag to know that the dialog came up at all.
std::shared_ptr<Answer> acceptPrintDialog()
{
    return whenModal<QPrintDialog>([](QPrintDialog* dialog, Answer& answer) {
        answer.text = dialog->objectName();
        dialog->accept();
    });
}

} // namespace

// init() makes a new document window for each test and data row, so form and memo always belong to
// the running test.
class TestDisplay : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void characterMenuAsDesigned();
    void alignment_data();
    void alignment();
    void alignmentIsPerWindowAndSurvivesWrap();
    void wordWrapSequence();
    void wrapsOnlyWithoutHorizontalScrollBar_data();
    void wrapsOnlyWithoutHorizontalScrollBar();
    void formatRectKeepsTextReachable_data();
    void formatRectKeepsTextReachable();
    void formatRectPlacesTheText_data();
    void formatRectPlacesTheText();
    void fontDialog_data();
    void fontDialog();

    void printsLinesInTheirFont_data();
    void printsLinesInTheirFont();
    void emptyDocumentPrintsNoLine();
    void longDocumentSpillsOntoAnotherPage();
    void printsLinesAsShown_data();
    void printsLinesAsShown();
    void printsInTheTextColour();
    void cancelStartsNoJob();
    void printerFailureIsShown();
    void printerChosenInSetupServesEveryWindow();

private:
    QAction* action(const char* name) const { return findAction(form, QLatin1String(name)); }
    QString pdfPath(const QString& name) const { return dir->filePath(name); }
    void printTo(const QString& path) const;
    // Prints the document through File/Print to a PDF of that name; the fonts the PDF names.
    QStringList printedFonts(const QString& name) const;
    // The caret's place at both ends of the first line, horizontally, in the viewport.
    std::pair<int, int> firstLineEnds(TextView* m) const;
    bool firstBlockWraps(TextView* m) const;

    // Set by init(), and not valid before it.
    TEditForm* form = nullptr;
    TextView* memo = nullptr;
};

void TestDisplay::init()
{
    QVERIFY(begin());
    form = frame->NewChild();
    memo = form->memo();
    // One short line, which gives the alignment tests plenty of room on either side.
    form->document()->setText(u"Hello"_s);
}

void TestDisplay::cleanup()
{
    QCOMPARE(end(), QStringList());
}

void TestDisplay::printTo(const QString& path) const
{
    // Changes the shared printer, so the name holds for the next job from any window until it is
    // set again.
    Printers::current().setOutputFileName(path);
}

QStringList TestDisplay::printedFonts(const QString& name) const
{
    const QString path = pdfPath(name);
    printTo(path);
    auto answer = acceptPrintDialog();
    // QVERIFY cannot be used in a function that returns a value, so a failure is handed back as
    // text in place of the font names.
    if (!triggerAction(form, u"Print1"_s) || !answer->answered)
        return {u"not printed"_s};
    return pdfFonts(path);
}

std::pair<int, int> TestDisplay::firstLineEnds(TextView* m) const
{
    // The end of the first screen line, as End finds it.
    m->setCaret(0);
    // Measured before the key press. The caret is left at the end of the line, which callers have
    // to expect.
    const int start = m->cursorRect(0).left();
    QTest::keyClick(m, Qt::Key_End);
    return {start, m->cursorRect().left()};
}

bool TestDisplay::firstBlockWraps(TextView* m) const
{
    const int top = m->cursorRect(0).top();
    // The first line starts at offset 0, so its length is also the offset of its end. If the caret
    // stands lower there than at the start, the line has wrapped.
    return m->cursorRect(m->buffer()->lineLength(0)).top() > top;
}

void TestDisplay::characterMenuAsDesigned()
{
    QMenu* character = form->mergedMenus().at(2);
    QCOMPARE(character->title(), u"&Character"_s);
    // The designed items, then the window's own after them.
    QCOMPARE(menuBarTitles(character->actions()),
        (QStringList {u"&Left"_s, u"&Right"_s, u"&Center"_s, QString(), u"&WordWrap"_s, QString(), u"&Font..."_s,
            QString(), u"Reopen with &Encoding"_s, QString(), u"Fit &Text to Window"_s, u"&Highlight HTML"_s}));
    for (const char* name : {"Left1", "Right1", "Center1", "WordWrap1"})
        QVERIFY2(action(name)->isCheckable(), name);
    QVERIFY(action("Left1")->isChecked());
    // WordWrap1 starts without a mark although the wrap setting, checked below, is on: at first
    // the mark follows what is seen on the screen.
    for (const char* name : {"Right1", "Center1", "WordWrap1", "Font1"})
        QVERIFY2(!action(name)->isChecked(), name);

    // The edit control starts left-aligned with its wrap setting on and both scroll bars, so lines do not wrap.
    QCOMPARE(memo->alignment(), Qt::AlignLeft);
    QVERIFY(memo->wordWrap());
    QCOMPARE(memo->scrollBars(), TextView::ScrollBars::Both);
    QVERIFY(!memo->wrapsOnScreen());
    // A null rectangle means that none has been set; the WordWrap and Font commands set one.
    QVERIFY(memo->formatRect().isNull());
}

void TestDisplay::alignment_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QString>("ticked");
    QTest::addColumn<int>("alignment");

    QTest::newRow("Left") << QStringList {u"Left1"_s} << u"Left1"_s << int(Qt::AlignLeft);
    QTest::newRow("Right") << QStringList {u"Right1"_s} << u"Right1"_s << int(Qt::AlignRight);
    QTest::newRow("Center") << QStringList {u"Center1"_s} << u"Center1"_s << int(Qt::AlignHCenter);
    // Choosing the same item again must keep its mark, not switch it off.
    QTest::newRow("Center twice") << QStringList {u"Center1"_s, u"Center1"_s} << u"Center1"_s << int(Qt::AlignHCenter);
    QTest::newRow("Right, then Left") << QStringList {u"Right1"_s, u"Left1"_s} << u"Left1"_s << int(Qt::AlignLeft);
}

void TestDisplay::alignment()
{
    QFETCH(QStringList, chosen);
    QFETCH(QString, ticked);
    QFETCH(int, alignment);

    for (const QString& item : chosen)
        QVERIFY(triggerAction(form, item));
    // Exactly one of the three may carry the mark.
    for (const char* name : {"Left1", "Right1", "Center1"})
        QCOMPARE(action(name)->isChecked(), ticked == QLatin1String(name));
    QCOMPARE(int(memo->alignment()), alignment);

    // Where the line is drawn, not only the setting.
    const auto [start, end] = firstLineEnds(memo);
    // Ten pixels are allowed for margins. For the centre, the middle of the line is held against
    // the middle of the viewport: a line from 280 to 320 in a width of 600 gives 300 on both
    // sides.
    const int width = memo->viewport()->width();
    if (alignment == Qt::AlignLeft)
        QVERIFY2(start < 10, qPrintable(QString::number(start)));
    else if (alignment == Qt::AlignRight)
        QVERIFY2(end > width - 10, qPrintable(QString::number(end)));
    else
        QVERIFY2(qAbs((start + end) / 2 - width / 2) < 10, qPrintable(QString::number((start + end) / 2)));
}

void TestDisplay::alignmentIsPerWindowAndSurvivesWrap()
{
    TEditForm* other = frame->NewChild();
    other->document()->setText(u"Hello"_s);
    QVERIFY(triggerAction(form, u"Center1"_s));
    // Twice, because the setting starts as on: the first command turns it off, and the second
    // turns it on and takes the horizontal scroll bar away, so that lines wrap.
    QVERIFY(triggerAction(form, u"WordWrap1"_s));
    QVERIFY(triggerAction(form, u"WordWrap1"_s));
    QVERIFY(memo->wrapsOnScreen());

    QCOMPARE(memo->alignment(), Qt::AlignHCenter);
    const auto [start, end] = firstLineEnds(memo);
    QVERIFY2(qAbs((start + end) / 2 - memo->viewport()->width() / 2) < 10, qPrintable(QString::number(start)));

    // The second window must show no trace of either command.
    QCOMPARE(other->memo()->alignment(), Qt::AlignLeft);
    QVERIFY(findAction(other, u"Left1"_s)->isChecked());
    QVERIFY(!findAction(other, u"Center1"_s)->isChecked());
    QVERIFY(!other->memo()->wrapsOnScreen());
}

void TestDisplay::wordWrapSequence()
{
    TEditForm* other = frame->NewChild();
    // 320 characters in one line, more than the window is wide, so wrapping can be seen.
    form->document()->setText(QString(u"wrap me "_s).repeated(40));

    struct State
    {
        bool setting;
        bool mark;
        TextView::ScrollBars bars;
        bool wraps;
    };
    // Each command flips the setting, and the mark and the scroll bars follow it. The first row is
    // the exception: setting on, no mark, both bars. That is why the first command seems to change
    // nothing but the setting.
    const QList<State> states = {
        {true, false, TextView::ScrollBars::Both, false}, // as the window starts
        {false, false, TextView::ScrollBars::Both, false},
        {true, true, TextView::ScrollBars::Vertical, true},
        {false, false, TextView::ScrollBars::Both, false},
    };
    for (int step = 0; step < states.size(); ++step) {
        // Step 0 looks at the window before any command.
        if (step > 0)
            QVERIFY(triggerAction(form, u"WordWrap1"_s));
        const State& s = states.at(step);
        const QByteArray where = "after command " + QByteArray::number(step);
        QVERIFY2(memo->wordWrap() == s.setting, where);
        QVERIFY2(action("WordWrap1")->isChecked() == s.mark, where);
        QVERIFY2(memo->scrollBars() == s.bars, where);
        // The bars are always shown or always hidden, never as needed, so the policy can be
        // compared directly.
        QVERIFY2(memo->horizontalScrollBarPolicy()
                == (s.bars == TextView::ScrollBars::Both ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff),
            where);
        QVERIFY2(memo->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, where);
        // What the user sees agrees with the mark.
        QTRY_VERIFY2(firstBlockWraps(memo) == s.wraps, where);
        QVERIFY2(memo->wrapsOnScreen() == s.mark, where);
    }

    // The commands went to one window, so the other is still in its starting state.
    QVERIFY(other->memo()->wordWrap());
    QVERIFY(!findAction(other, u"WordWrap1"_s)->isChecked());
    QCOMPARE(other->memo()->scrollBars(), TextView::ScrollBars::Both);
}

void TestDisplay::wrapsOnlyWithoutHorizontalScrollBar_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<TextView::ScrollBars>("bars");
    QTest::addColumn<bool>("wraps");

    using Bars = TextView::ScrollBars;
    // Lines wrap when the setting is on and there is no horizontal scroll bar. The vertical bar
    // makes no difference.
    QTest::newRow("on, no scroll bars") << true << Bars::None << true;
    QTest::newRow("on, vertical") << true << Bars::Vertical << true;
    QTest::newRow("on, horizontal") << true << Bars::Horizontal << false;
    QTest::newRow("on, both") << true << Bars::Both << false;
    QTest::newRow("off, no scroll bars") << false << Bars::None << false;
    QTest::newRow("off, vertical") << false << Bars::Vertical << false;
}

void TestDisplay::wrapsOnlyWithoutHorizontalScrollBar()
{
    QFETCH(bool, setting);
    QFETCH(TextView::ScrollBars, bars);
    QFETCH(bool, wraps);
    form->document()->setText(QString(u"wrap me "_s).repeated(40));
    // From the opposite state, so each row shows a change.
    memo->setWordWrap(!wraps);
    memo->setScrollBars(wraps ? TextView::ScrollBars::Both : TextView::ScrollBars::None);
    memo->setWordWrap(setting);
    memo->setScrollBars(bars);
    QCOMPARE(memo->wrapsOnScreen(), wraps);
    // Compares the layout as well as the flag, and waits in case it is redone a little later.
    QTRY_COMPARE(firstBlockWraps(memo), wraps);
}

void TestDisplay::formatRectKeepsTextReachable_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("WordWrap") << u"WordWrap1"_s;
    QTest::newRow("Font, cancelled") << u"Font1"_s;
}

void TestDisplay::formatRectKeepsTextReachable()
{
    QFETCH(QString, command);
    // Wrapped lines, so the text's width shows the width it is laid out in.
    memo->setWordWrap(true);
    memo->setScrollBars(TextView::ScrollBars::Vertical);
    QStringList lines;
    // The number of repeats runs from 0 to 19 and starts over, so there are both short lines and
    // lines that wrap, and 100 of them need scrolling.
    for (int i = 0; i < 100; ++i)
        lines.append(u"line %1 "_s.arg(i) + QString(u"wrap me "_s).repeated(i % 20));
    form->document()->setText(lines.join(u"\r\n"_s));
    // The window has no rectangle yet, so the picture taken next shows the text as laid out
    // without one.
    QVERIFY(memo->formatRect().isNull());
    const QRect inkBefore = inkBounds(memo);

    // Only the font command has a dialog; a waiting answer must not outlive this test.
    const bool font = command == u"Font1"_s;
    // For WordWrap this is an answer nobody will fill in, so its flag stays false and one
    // comparison serves both rows.
    auto answer = font ? rejectDialog() : std::make_shared<Answer>();
    QVERIFY(triggerAction(form, command));
    QCOMPARE(answer->answered, font);
    if (!font)
        QVERIFY(triggerAction(form, command)); // the second WordWrap puts wrapping back on
    QVERIFY(memo->wrapsOnScreen());
    // Set by both commands, even when the font dialog was cancelled.
    QCOMPARE(memo->formatRect(), memo->clientRect());

    // The text is laid out and drawn in the visible client area, as before the command: from its left edge,
    // lines wrapping at its right edge, nothing drawn beyond it.
    const QRect ink = inkBounds(memo);
    QCOMPARE(ink.left(), inkBefore.left());
    QCOMPARE(ink.right(), inkBefore.right());
    // inkBounds() counts from 0, 0, so the client area is moved there before the two are compared.
    const QRect client(QPoint(0, 0), memo->clientRect().size());
    QVERIFY2(client.contains(ink), qPrintable(describe(ink)));
    QVERIFY2(ink.left() <= 8, qPrintable(describe(ink)));
    // Lines break between words and so end short of the edge. Three times the width of "wrap me "
    // is allowed: 192 pixels if a character is 8 wide.
    const int wrapSlack = 3 * memo->fontMetrics().horizontalAdvance(u"wrap me "_s);
    QVERIFY2(ink.right() >= client.right() - wrapSlack, qPrintable(describe(ink)));

    // The first and the last character lie inside the control, once scrolled to.
    const QRect inside = memo->contentsRect();
    const auto shown = [&](qsizetype where) {
        memo->setCaret(where);
        memo->ensureCaretVisible();
        const QRect caret = memo->cursorRect();
        // The caret's rectangle is in viewport coordinates and has to be mapped to the control
        // before it is held against its inside.
        return inside.contains(QRect(memo->viewport()->mapTo(memo, caret.topLeft()), caret.size()));
    };
    // The end comes first, so that going to offset 0 really has to scroll back up.
    QVERIFY(shown(memo->buffer()->length()));
    QVERIFY(shown(0));
    // Relies on the line above having scrolled to the top: a point near the upper left corner then
    // finds the first character.
    QCOMPARE(memo->offsetAt(QPoint(6, 4)), 0);
}

void TestDisplay::formatRectPlacesTheText_data()
{
    QTest::addColumn<QRect>("inset");
    // Not a real rectangle but two offsets, for the top left and the bottom right corner. A client
    // area from (0, 0) to (499, 299) gives a formatting rectangle from (40, 30) to (439, 279).
    QTest::newRow("inside the client area") << QRect(QPoint(40, 30), QPoint(-60, -20));
    QTest::newRow("left and top only") << QRect(QPoint(25, 50), QPoint(0, 0));
}

// The edit control lays out and draws its text in the formatting rectangle: lines start at its left edge
// and wrap at its right edge, and nothing is drawn outside it.
void TestDisplay::formatRectPlacesTheText()
{
    QFETCH(QRect, inset);
    memo->setWordWrap(true);
    memo->setScrollBars(TextView::ScrollBars::Vertical);
    // 3200 characters, meant to fill the rectangle past its bottom edge, as the last check needs.
    form->document()->setText(QString(u"wrap me "_s).repeated(400));
    const QRect client = memo->clientRect();
    const QRect rect(client.topLeft() + inset.topLeft(), client.bottomRight() + inset.bottomRight());
    memo->setFormatRect(rect);
    QCOMPARE(memo->formatRect(), rect);
    // The formatting rectangle lies inside the client area and must not change it.
    QCOMPARE(memo->clientRect(), client);

    const QRect ink = inkBounds(memo);
    // Checked first, so that a blank control is reported as such and not as text outside the
    // rectangle.
    QVERIFY2(!ink.isNull(), "no text drawn");
    QVERIFY2(rect.contains(ink), qPrintable(describe(ink) + u" outside "_s + describe(rect)));
    QVERIFY2(ink.left() - rect.left() <= 8, qPrintable(describe(ink) + u" in "_s + describe(rect)));
    QVERIFY2(ink.top() - rect.top() <= 8, qPrintable(describe(ink) + u" in "_s + describe(rect)));
    const int wrapSlack = 3 * memo->fontMetrics().horizontalAdvance(u"wrap me "_s);
    QVERIFY2(ink.right() >= rect.right() - wrapSlack, qPrintable(describe(ink) + u" in "_s + describe(rect)));
    // Text fills the rectangle down to its bottom edge.
    QVERIFY2(ink.bottom() >= rect.bottom() - 2 * memo->fontMetrics().height(),
        qPrintable(describe(ink) + u" in "_s + describe(rect)));
}

void TestDisplay::fontDialog_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("confirm");
    // The window's own font and two set through the dialog before; a change of nothing, of the colour only,
    // or of font and colour.
    for (const QString& start : {u"window's own"_s, u"bold"_s, u"serif bold italic"_s}) {
        // Six rows in all: each of the three starting fonts with both changes.
        QTest::addRow("%s, confirmed unchanged", qPrintable(start)) << start << u"nothing"_s << true;
        QTest::addRow("%s, colour only, confirmed", qPrintable(start)) << start << u"colour"_s << true;
    }
    QTest::newRow("new font and colour, confirmed") << u"window's own"_s << u"font and colour"_s << true;
    QTest::newRow("new font and colour, cancelled") << u"window's own"_s << u"font and colour"_s << false;
}

void TestDisplay::fontDialog()
{
    QFETCH(QString, start);
    QFETCH(QString, change);
    QFETCH(bool, confirm);
    QFont serif(u"DejaVu Serif"_s, 14);
    serif.setBold(true);
    serif.setItalic(true);
    // Qt quietly puts another font in place of one it does not have, so the family it found tells
    // whether this one is installed.
    if (QFontInfo(serif).family() != u"DejaVu Serif"_s)
        QSKIP("DejaVu Serif is not installed");
    if (start == u"bold"_s) {
        QFont bold(u"DejaVu Sans Mono"_s, 11);
        bold.setBold(true);
        memo->setFont(bold);
    } else if (start == u"serif bold italic"_s) {
        memo->setFont(serif);
    }
    // Set again after the font, so the text is there in the starting font for the print that
    // follows.
    form->document()->setText(u"Hello"_s);
    TEditForm* other = frame->NewChild();
    const QFont otherFont = other->memo()->font();
    const QFont before = memo->font();
    const QString shownBefore = shownFont(before);
    // The font a print comes out in, before the dialog.
    const bool poppler = PdfTools::popplerInstalled();
    const QStringList printedBefore = poppler ? printedFonts(u"before.pdf"_s) : QStringList();

    // Red is expected when the colour was changed and the dialog confirmed; in the other cases the
    // text stays black.
    const QColor colourAfter = change == u"nothing"_s || !confirm ? QColor(Qt::black) : QColor(Qt::red);
    auto answer = whenModal<QFontDialog>([&](QFontDialog* dialog, Answer& a) {
        // Read before anything is changed, so it holds the font the dialog opened with.
        a.text = shownFont(dialog->currentFont());
        // If there is no such button the list stays empty, and the comparison after the dialog
        // fails.
        auto* colour = dialog->findChild<QPushButton*>(u"FontColorButton"_s);
        if (colour)
            a.buttons.append(colour->text());
        if (change == u"font and colour"_s)
            dialog->setCurrentFont(serif);
        if (change != u"nothing"_s) {
            // The colour dialog opens from the font dialog: its answer is set up first.
            whenModal<QColorDialog>([](QColorDialog* colours, Answer&) {
                colours->setCurrentColor(Qt::red);
                colours->accept();
            });
            // click() returns after the colour dialog has closed, so the red is chosen before the
            // font dialog is confirmed or cancelled.
            if (colour)
                colour->click();
        }
        if (confirm)
            dialog->accept();
        else
            dialog->reject();
    });
    QVERIFY(triggerAction(form, u"Font1"_s));
    QVERIFY(answer->answered);
    // The dialog opens on the font as shown, family, style, weight, slant and size, and offers a colour.
    QCOMPARE(answer->text, shownBefore);
    QCOMPARE(answer->buttons, QStringList {u"&Colour..."_s});

    // The one row in which the font itself may change. Confirming the dialog unchanged, or
    // changing the colour alone, must leave it as it was.
    if (change == u"font and colour"_s && confirm) {
        QCOMPARE(memo->font().family(), u"DejaVu Serif"_s);
        QCOMPARE(memo->font().pointSize(), 14);
        QVERIFY(memo->font().bold());
        QVERIFY(memo->font().italic());
    } else {
        // Shown as before, and printed as before.
        QCOMPARE(shownFont(memo->font()), shownBefore);
        QCOMPARE(QFontInfo(memo->font()).fixedPitch(), QFontInfo(before).fixedPitch());
        if (poppler)
            QCOMPARE(printedFonts(u"after.pdf"_s), printedBefore);
    }
    QCOMPARE(memo->palette().color(QPalette::Text), colourAfter);
    // The layout rectangle is set whether or not the dialog was confirmed.
    QCOMPARE(memo->formatRect(), memo->clientRect());

    QCOMPARE(other->memo()->font(), otherFont);
    QCOMPARE(other->memo()->palette().color(QPalette::Text), QColor(Qt::black));
    // Still null, since the command ran on the first window.
    QVERIFY(other->memo()->formatRect().isNull());
}

void TestDisplay::printsLinesInTheirFont_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<bool>("serif");

    // Starts from the font a new window has, so nothing needs to be installed for this row.
    QTest::newRow("File/Print, the window's own font") << u"menu"_s << false;
    QTest::newRow("File/Print, serif") << u"menu"_s << true;
    QTest::newRow("Ctrl+P, serif") << u"Ctrl+P"_s << true;
    QTest::newRow("file-bar button, serif") << u"button"_s << true;
}

void TestDisplay::printsLinesInTheirFont()
{
    REQUIRE_POPPLER();
    QFETCH(QString, trigger);
    QFETCH(bool, serif);
    if (serif) {
        const QFont font(u"DejaVu Serif"_s, 12);
        if (QFontInfo(font).family() != u"DejaVu Serif"_s)
            QSKIP("DejaVu Serif is not installed");
        memo->setFont(font);
    }
    const QStringList lines {u"First line"_s, u"Second line"_s, u"Third line"_s};
    form->document()->setText(lines.join(u"\r\n"_s));
    const QString path = pdfPath(u"three.pdf"_s);
    printTo(path);

    // Stands ready before the command, as a failure would otherwise show a box that nobody closes.
    MessageBoxWatch failures;
    auto answer = acceptPrintDialog();
    if (trigger == u"menu"_s) {
        QVERIFY(triggerAction(form, u"Print1"_s));
    } else if (trigger == u"Ctrl+P"_s) {
        // The shortcut is pressed in the edit control, where a user's typing goes.
        memo->setFocus();
        QTest::keyClick(memo, Qt::Key_P, Qt::ControlModifier);
    } else {
        QTest::mouseClick(form->findChild<QToolButton*>(u"SpeedButton21"_s), Qt::LeftButton);
    }
    QTRY_VERIFY(answer->answered);
    // The Print dialog, not the one for Print Setup, which has another name.
    QCOMPARE(answer->text, u"PrintDialog1"_s);
    QCOMPARE(failures.texts, QStringList());

    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(pdfLines(path, Spacing::Simplified), lines);
    // Exactly one font in the PDF, the one the window draws in.
    QCOMPARE(pdfFonts(path), QStringList {postScriptName(memo->font())});
    // Printing must leave the text as it was.
    QCOMPARE(memo->text(), lines.join(u"\r\n"_s));
}

void TestDisplay::emptyDocumentPrintsNoLine()
{
    REQUIRE_POPPLER();
    form->document()->setText(QString());
    // An empty text has no shown line at all, not one blank line.
    QCOMPARE(memo->shownLines(), QStringList());
    const QString path = pdfPath(u"empty.pdf"_s);
    printTo(path);
    auto answer = acceptPrintDialog();
    QVERIFY(triggerAction(form, u"Print1"_s));
    QVERIFY(answer->answered);

    // One job, one blank page.
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(pdfPages(path), 1);
    QCOMPARE(pdfLines(path, Spacing::Simplified), QStringList());
    // Without any text the PDF has no font to name.
    QCOMPARE(pdfFonts(path), QStringList());
}

void TestDisplay::longDocumentSpillsOntoAnotherPage()
{
    REQUIRE_POPPLER();
    QStringList lines;
    for (int i = 1; i <= 150; ++i)
        lines.append(u"line %1"_s.arg(i, 3, 10, QChar(u'0')));
    // A text ending in a line break prints no blank line after its last one.
    form->document()->setText(lines.join(u"\r\n"_s) + u"\r\n"_s);
    const QString path = pdfPath(u"long.pdf"_s);
    printTo(path);
    auto answer = acceptPrintDialog();
    QVERIFY(triggerAction(form, u"Print1"_s));
    QVERIFY(answer->answered);

    // At least two, because the exact number depends on the paper and the font.
    QVERIFY(pdfPages(path) >= 2);
    QCOMPARE(pdfLines(path, Spacing::Simplified), lines);
}

void TestDisplay::printsLinesAsShown_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<int>("shownLines");
    // The long line breaks into two screen lines, and "short" is the third.
    QTest::newRow("wrap in effect") << true << 3;
    QTest::newRow("no wrap") << false << 2;
}

void TestDisplay::printsLinesAsShown()
{
    REQUIRE_POPPLER();
    QFETCH(bool, wrap);
    QFETCH(int, shownLines);
    // Wider than the window, narrower than the page: only the window can have wrapped it.
    const QString longLine = QString(u"words to wrap "_s).repeated(6).trimmed();
    form->document()->setText(longLine + u"\r\nshort"_s);
    if (wrap) {
        // Given twice for the same reason as before: the first command turns the setting off, the
        // second makes lines wrap.
        QVERIFY(triggerAction(form, u"WordWrap1"_s));
        QVERIFY(triggerAction(form, u"WordWrap1"_s));
    }
    // Makes sure of the starting point: the wrap must be on the screen before it can be looked for
    // on paper.
    QTRY_COMPARE(screenLines(memo).size(), shownLines);

    const QString path = pdfPath(u"shown.pdf"_s);
    printTo(path);
    auto answer = acceptPrintDialog();
    QVERIFY(triggerAction(form, u"Print1"_s));
    QVERIFY(answer->answered);
    // What the screen shows is the expected result, so the print has to break the lines in the
    // same places.
    QCOMPARE(pdfLines(path, Spacing::Simplified), simplified(screenLines(memo)));
}

void TestDisplay::printsInTheTextColour()
{
    REQUIRE_POPPLER();
    // Large and bold, so that some pixels lie wholly inside a letter and have the full colour,
    // with no white mixed in.
    QFont big(u"DejaVu Sans Mono"_s, 36);
    big.setBold(true);
    memo->setFont(big);
    QPalette pal = memo->palette();
    pal.setColor(QPalette::Text, Qt::blue);
    memo->setPalette(pal);
    form->document()->setText(u"MMMM"_s);
    const QString path = pdfPath(u"colour.pdf"_s);
    printTo(path);
    auto answer = acceptPrintDialog();
    QVERIFY(triggerAction(form, u"Print1"_s));
    QVERIFY(answer->answered);

    const QColor darkest = darkestInk(path, 1, dir->filePath(u"page"_s));
    // A check that fails inside a helper ends the helper but not its caller, so the test stops
    // here before it uses the colour.
    QVERIFY(!QTest::currentTestFailed());
    // Leaves some room around pure blue. Black fails on the blue part, and white on the red and
    // green.
    QVERIFY2(darkest.blue() > 200 && darkest.red() < 40 && darkest.green() < 40, qPrintable(darkest.name()));
}

void TestDisplay::cancelStartsNoJob()
{
    const QString path = pdfPath(u"cancelled.pdf"_s);
    printTo(path);
    MessageBoxWatch failures;
    auto answer = whenModal<QPrintDialog>([](QPrintDialog* dialog, Answer&) { dialog->reject(); });
    QVERIFY(triggerAction(form, u"Print1"_s));
    QVERIFY(answer->answered);
    QVERIFY(!QFileInfo::exists(path));
    // Cancelling is no failure, so no message may appear.
    QCOMPARE(failures.texts, QStringList());
}

void TestDisplay::printerFailureIsShown()
{
    const QString path = pdfPath(u"taken.pdf"_s);
    printTo(path);
    discardChanges(form);
    MessageBoxWatch failures;
    auto answer = whenModal<QPrintDialog>([path](QPrintDialog* dialog, Answer&) {
        // accept() ends the dialog but the job begins after it has closed, so the folder is in
        // place in time.
        dialog->accept();
        // After the dialog has checked the file name, a folder takes its place: the job cannot start.
        QDir().mkpath(path);
    });
    QVERIFY(triggerAction(form, u"Print1"_s));
    QVERIFY(answer->answered);

    // One message for the failed job, not one for each line or page.
    QCOMPARE(failures.texts.size(), 1);
    QVERIFY2(failures.texts.constFirst().startsWith(u"Printing failed"_s), qPrintable(failures.texts.constFirst()));
    QCOMPARE(memo->text(), u"Hello"_s);
    QVERIFY(!form->isModified());
}

void TestDisplay::printerChosenInSetupServesEveryWindow()
{
    REQUIRE_POPPLER();
    TEditForm* other = frame->NewChild();
    other->document()->setText(u"From the other window"_s);
    const QString before = pdfPath(u"before.pdf"_s);
    const QString chosen = pdfPath(u"chosen.pdf"_s);
    // The name the other window's dialog sees first, so a printer setting kept from that time
    // would show up as before.pdf.
    printTo(before);

    // The other window has shown its print dialog once already.
    auto cancelled = whenModal<QPrintDialog>([](QPrintDialog* dialog, Answer&) { dialog->reject(); });
    QVERIFY(triggerAction(other, u"Print1"_s));
    QVERIFY(cancelled->answered);

    auto setup = whenModal<QPrintDialog>([chosen](QPrintDialog* dialog, Answer& a) {
        a.text = dialog->objectName();
        // As with the output box below, a missing part leaves its result empty and a later check
        // fails.
        if (auto* buttons = dialog->findChild<QDialogButtonBox*>())
            a.buttons.append(buttons->button(QDialogButtonBox::Ok)->text());
        // Qt's dialog names its output file box "filename".
        if (auto* file = dialog->findChild<QLineEdit*>(u"filename"_s))
            file->setText(chosen);
        dialog->accept();
    });
    QVERIFY(triggerAction(form, u"PrintSetup1"_s));
    QVERIFY(setup->answered);
    QCOMPARE(setup->text, u"PrinterSetupDialog1"_s);
    QCOMPARE(setup->title, u"Print Setup"_s);
    QCOMPARE(setup->buttons, QStringList {u"OK"_s});
    // Print Setup stores the choice and must not print by itself.
    QVERIFY(!QFileInfo::exists(chosen));

    auto print = acceptPrintDialog();
    QVERIFY(triggerAction(other, u"Print1"_s));
    QVERIFY(print->answered);
    // The job must go to the new name alone, though it comes from a window in which Print Setup
    // was never opened.
    QVERIFY(!QFileInfo::exists(before));
    QVERIFY(QFileInfo::exists(chosen));
    QCOMPARE(pdfLines(chosen, Spacing::Simplified), QStringList {u"From the other window"_s});
}

QTEST_MAIN(TestDisplay)
#include "tst_Display.moc"
