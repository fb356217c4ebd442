/*
 * Checks the About controls and the Help notebook of the main window: their layout, fixed texts,
 * switching on and off, and how the credits are drawn. Qt Test calls init before each test and
 * data row and cleanup after it, so a case starts from the frame that begin() prepares, with a
 * document window opened in it. The tests find widgets by object name, drive them through menu
 * actions, clicks and keys, and compare the outcome with the line lists at the top. The last test
 * also measures the credits as pixels, under fonts and palettes that it puts back afterwards.
 */
#include "GuiTest.h"
#include "Mdiframe.h"
#include "TextBuffer.h"
#include "TextView.h"

#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTabWidget>

using namespace GuiTest;
using namespace Qt::StringLiterals;

namespace {

// A memo's lines as it holds them, one per text block.
QStringList memoLines(const TextView* memo)
{
    QStringList lines;
    for (qsizetype line = 0; line < memo->buffer()->lineCount(); ++line)
        lines.append(memo->buffer()->lineText(line));
    return lines;
}

// Lines added to an edit control each end in a line break, which leaves an empty last block.
QStringList withFinalBreak(QStringList lines)
{
    // The list comes in by value, so the shared constants stay as they are: the 6 entries of
    // ConceptLines are compared as 7, and the constant still holds 6.
    lines.append(QString());
    return lines;
}

// Ten entries, with words at indexes 3, 6 and 7. creditsLinesStayWhole uses the index as the
// memo's line number, so the blank entries count as much as the others.
const QStringList CreditsLines {u"          "_s, u"            "_s, u"            "_s, u"        HTML  Editor       "_s,
    u"  "_s, u"              "_s, u"  The Quillery"_s, u"  developers"_s, QString(), QString()};

const QStringList ConceptLines {u"  "_s, u"   Quillery is genuine plug-in"_s, u"                      for"_s,
    u"   IExplorer to provide easy way"_s, u"                      of"_s, u"   creation your personal Web Pages"_s};

const QStringList UsageLines {
    u"    "_s,
    u"      To create new file - click File / New menu item "_s,
    u"      or  SpeedButton :  standard template appeares"_s,
    u"      "_s,
    u"      Now  you  can  Edit  and  View  by  IExplorer"_s,
    u"      To Use  IExplorer  click  HTML  or  SpeedButton"_s,
    QString(),
    u"      To make  ToolBar  or  Anchors Panels un/visible  -"_s,
    u"      just click correspondent Item on the menu bar"_s,
    QString(),
    u"      Use  Anchors  to  easy  create  HTML  special "_s,
    u"      Tags - prior wrapping text into them : P,  H,  PRE, "_s,
    u"      FoRM, TaBLe,  UL,  LI,  OL, DL,  DD,  TD  e.t.c. "_s,
    QString(),
    u"      Wrapped  text  must be Selected by the mouse"_s,
    u"      Except  for  HR,  BR , TR  and  others  separators "_s,
    u"      Last version include applet and  frame  tags "_s,
    QString(),
};

// A dark desktop's colours: light text on a dark base.
QPalette darkPalette()
{
    // This constructor takes the button colour first and the window colour second, and works out
    // the remaining roles from them; the roles set below replace what it derived.
    QPalette dark(QColor(0x3c, 0x3c, 0x3c), QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    return dark;
}

// Adds up the differences of the three channels, so faint smoothing at a letter's edge does not
// count. A grey 32 steps away from the background gives 96 and is not ink; 33 steps give 99 and
// are.
bool isInk(QRgb pixel, QRgb background)
{
    return std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background))
        + std::abs(qBlue(pixel) - qBlue(background))
        > 96;
}

// The box of the pixels in rows that differ from the background.
QRect inkIn(const QImage& image, int top, int bottom, QRgb background)
{
    // Starts as a null rectangle, which a union ignores, so the first ink pixel sets the box. Rows
    // without ink, or a top below the bottom, return it still empty.
    QRect ink;
    // Both ends are inclusive, and rows outside the image are cut off, because a text row's
    // rectangle can reach past the picture.
    for (int y = std::max(0, top); y <= std::min(bottom, image.height() - 1); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isInk(image.pixel(x, y), background))
                ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

} // namespace

class TestAboutHelp : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aboutControlsAsDesigned();
    void helpNotebookAsDesigned();
    void aboutTwiceRestoresTheWindow();
    void clickOnAnAboutControlHidesThemAll_data();
    void clickOnAnAboutControlHidesThemAll();
    void helpRemembersItsPage();
    void typedTextStaysUntilTheProgramEnds();
    void creditsLinesStayWhole_data();
    void creditsLinesStayWhole();

private:
    // Searches the whole tree below the frame and gives null when no widget has both the name and
    // the type.
    template <typename T> T* control(const char* name) const { return frame->findChild<T*>(QLatin1String(name)); }
    QList<QWidget*> aboutControls() const
    {
        return {control<QWidget>("Buttok"), control<QWidget>("Button"), control<QWidget>("Credits")};
    }
    QTabWidget* notebook() const { return control<QTabWidget>("TabbedNotebook1"); }
    // The widget a click just inside the control's top left corner lands on, seen from the client area
    // (the two buttons lie over the credits' middle, as designed).
    QWidget* topmostAt(QWidget* w) const;
};

void TestAboutHelp::init()
{
    // When begin() fails, QVERIFY returns at once, no document window is opened and Qt Test does
    // not run the test function.
    QVERIFY(begin());
    // A document window underneath: the controls must still come out on top of it.
    frame->NewChild();
}

void TestAboutHelp::cleanup()
{
    QCOMPARE(end(), QStringList());
}

QWidget* TestAboutHelp::topmostAt(QWidget* w) const
{
    QWidget* area = control<QWidget>("ClientArea");
    // For the credits at (216, 0) the point is (220, 4) in the client area, clear of the button
    // that starts at (232, 16), so the overlap does not disturb the answer.
    QWidget* hit = area->childAt(w->mapTo(area, QPoint(4, 4)));
    // childAt returns the deepest widget, such as a memo's viewport. Climbing to the direct child
    // of the client area makes it comparable with the control itself; with nothing at the point
    // the result is null.
    while (hit && hit->parentWidget() != area)
        hit = hit->parentWidget();
    return hit;
}

void TestAboutHelp::aboutControlsAsDesigned()
{
    auto* credits = control<TextView>("Credits");
    auto* buttok = control<QPushButton>("Buttok");
    auto* button = control<QPushButton>("Button");
    QVERIFY(credits && buttok && button);
    for (QWidget* w : aboutControls()) {
        QCOMPARE(w->parentWidget()->objectName(), u"ClientArea"_s);
        // isHidden asks about the control's own state. A negated isVisible would also hold if
        // merely a parent were not shown.
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    }
    QCOMPARE(credits->geometry(), QRect(216, 0, 153, 153));
    QVERIFY(credits->isReadOnly());
    QCOMPARE(memoLines(credits), withFinalBreak(CreditsLines));
    // The credits cover x 216 to 368 and y 0 to 152. This button (x 272 to 312, y 72 to 88) and
    // the next one (x 232 to 352, y 16 to 40) both lie inside that area.
    QCOMPARE(buttok->geometry(), QRect(272, 72, 41, 17));
    QCOMPARE(buttok->text(), u"v 5.0"_s);
    QCOMPARE(button->geometry(), QRect(232, 16, 121, 25));
    QCOMPARE(button->text(), u"Quillery"_s);
    // Family and point size are read from the requested font, so they hold even where the family
    // is not installed; QFontInfo below reports on the font really used.
    QCOMPARE(button->font().family(), u"Times New Roman"_s);
    QCOMPARE(button->font().pointSize(), 14);
    QVERIFY(QFontInfo(button->font()).bold());
    QVERIFY(QFontInfo(button->font()).italic());

    // Shown, each lies above the MDI area and its document window.
    frame->About1Click();
    for (QWidget* w : aboutControls())
        QCOMPARE(topmostAt(w), w);
}

void TestAboutHelp::helpNotebookAsDesigned()
{
    QTabWidget* tabs = notebook();
    QVERIFY(tabs);
    QVERIFY(tabs->isHidden());
    QCOMPARE(tabs->parentWidget()->objectName(), u"ClientArea"_s);
    // The notebook starts at y 160, below the credits' last row at 152, so both can be shown
    // together without covering each other.
    QCOMPARE(tabs->geometry(), QRect(0, 160, 441, 161));
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), u"Concept"_s);
    QCOMPARE(tabs->tabText(1), u"Usage"_s);
    QCOMPARE(tabs->tabText(2), u"Credits"_s);
    QCOMPARE(tabs->tabBar()->font().family(), u"MS Sans Serif"_s);

    // Searched from the page and not from the frame, because a document window has a Memo1 of its
    // own.
    auto* conceptMemo = tabs->widget(0)->findChild<TextView*>(u"Memo1"_s);
    QVERIFY(conceptMemo);
    QCOMPARE(conceptMemo->geometry(), QRect(112, 8, 257, 113));
    QVERIFY(!conceptMemo->isReadOnly());
    QCOMPARE(conceptMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(conceptMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(memoLines(conceptMemo), withFinalBreak(ConceptLines));

    auto* usage = tabs->widget(1)->findChild<TextView*>(u"Memo2"_s);
    QVERIFY(usage);
    QCOMPARE(usage->geometry(), QRect(0, 0, 409, 129));
    QVERIFY(!usage->isReadOnly());
    QCOMPARE(usage->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(usage->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memoLines(usage), withFinalBreak(UsageLines));

    QWidget* creditsPage = tabs->widget(2);
    // Button1 and Button2 are also names of tag buttons in a document window, so these too are
    // looked up within their page.
    auto* author = creditsPage->findChild<QPushButton*>(u"Button1"_s);
    auto* response = creditsPage->findChild<QLineEdit*>(u"Edit1"_s);
    auto* address = creditsPage->findChild<QPushButton*>(u"Button2"_s);
    QVERIFY(author && response && address);
    QCOMPARE(author->geometry(), QRect(16, 8, 273, 17));
    QCOMPARE(author->text(), u"The Quillery developers"_s);
    QCOMPARE(response->geometry(), QRect(56, 40, 193, 24));
    QCOMPARE(response->text(), u"  in  response  e-mail  to :"_s);
    QCOMPARE(address->geometry(), QRect(32, 80, 249, 17));
    QCOMPARE(address->text(), u"quillery@example.org"_s);

    frame->HelpClick();
    QCOMPARE(topmostAt(tabs), tabs);
}

// The same action switches the controls on and off again, and the notebook must stay hidden
// through both.
void TestAboutHelp::aboutTwiceRestoresTheWindow()
{
    QVERIFY(triggerAction(frame.get(), u"About1"_s));
    for (QWidget* w : aboutControls())
        QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
    QVERIFY(notebook()->isHidden());

    QVERIFY(triggerAction(frame.get(), u"About1"_s));
    for (QWidget* w : aboutControls())
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    QVERIFY(notebook()->isHidden());
}

void TestAboutHelp::clickOnAnAboutControlHidesThemAll_data()
{
    // The column's name and type must match the QFETCH in the test that takes these rows.
    QTest::addColumn<QString>("clicked");
    QTest::newRow("Buttok") << u"Buttok"_s;
    QTest::newRow("Button") << u"Button"_s;
    QTest::newRow("Credits") << u"Credits"_s;
}

void TestAboutHelp::clickOnAnAboutControlHidesThemAll()
{
    QFETCH(QString, clicked);
    QVERIFY(triggerAction(frame.get(), u"About1"_s));
    // Help is opened as well, so the check after the click can tell hiding the About controls from
    // hiding everything.
    QVERIFY(triggerAction(frame.get(), u"Help"_s));
    auto* target = frame->findChild<QWidget*>(clicked);
    QVERIFY(target);
    // The multi-line edit takes mouse clicks on its text area.
    if (auto* memo = qobject_cast<TextView*>(target))
        target = memo->viewport();
    // Without a position the click goes to the target's centre, and it is sent straight to that
    // widget. For the credits the centre lies about where Buttok covers them, yet the memo still
    // gets the event.
    QTest::mouseClick(target, Qt::LeftButton);

    for (QWidget* w : aboutControls())
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    QVERIFY(notebook()->isVisible());
    // About shows them all again.
    QVERIFY(triggerAction(frame.get(), u"About1"_s));
    for (QWidget* w : aboutControls())
        QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
}

void TestAboutHelp::helpRemembersItsPage()
{
    QTabWidget* tabs = notebook();
    QVERIFY(triggerAction(frame.get(), u"Help"_s));
    QVERIFY(tabs->isVisible());
    // The first opening shows the last page, so the move to Usage below is a real change and not
    // the starting state.
    QCOMPARE(tabs->tabText(tabs->currentIndex()), u"Credits"_s);

    QTabBar* bar = tabs->tabBar();
    // tabRect is in the tab bar's own coordinates, so the click has to be sent to the bar and not
    // to the notebook.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QCOMPARE(tabs->tabText(tabs->currentIndex()), u"Usage"_s);
    QVERIFY(triggerAction(frame.get(), u"Help"_s));
    QVERIFY(tabs->isHidden());
    QVERIFY(triggerAction(frame.get(), u"Help"_s));
    QVERIFY(tabs->isVisible());
    QCOMPARE(tabs->tabText(tabs->currentIndex()), u"Usage"_s);
    for (QWidget* w : aboutControls())
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
}

void TestAboutHelp::typedTextStaysUntilTheProgramEnds()
{
    QTabWidget* tabs = notebook();
    QVERIFY(triggerAction(frame.get(), u"Help"_s));
    tabs->setCurrentIndex(1);
    auto* usage = control<TextView>("Memo2");
    QTest::mouseClick(usage->viewport(), Qt::LeftButton, {}, QPoint(2, 2));
    // The click may leave the caret anywhere in the text; moving it to 0 puts the typed word at
    // the front, where startsWith looks for it.
    usage->setCaret(0);
    QTest::keyClicks(usage, u"typed "_s);
    const QString typed = usage->text();
    QVERIFY(typed.startsWith(u"typed "_s));

    // The first Help hides the notebook and the second shows it again; the text must come through
    // both.
    QVERIFY(triggerAction(frame.get(), u"Help"_s));
    QVERIFY(triggerAction(frame.get(), u"Help"_s));
    QCOMPARE(usage->text(), typed);

    // A new start begins from the fixed text.
    frame.reset();
    // The old window is already destroyed here. Assigning without the reset would build the new
    // one while the old one still existed.
    frame = std::make_unique<TFrameForm>();
    QCOMPARE(memoLines(control<TextView>("Memo2")), withFinalBreak(UsageLines));
}

void TestAboutHelp::creditsLinesStayWhole_data()
{
    QTest::addColumn<int>("applicationPoints"); // the desktop's default font size; 0: as it is
    QTest::addColumn<int>("framePoints"); // the main window's font size; 0: as designed
    QTest::addColumn<QString>("frameFamily"); // the main window's font family; empty: as designed
    QTest::addColumn<bool>("dark");
    QTest::newRow("as designed") << 0 << 0 << QString() << false;
    QTest::newRow("larger default font, dark") << 16 << 0 << QString() << true;
    // The designed 10 points taking as many pixels as 20 do here: a screen of twice the density.
    QTest::newRow("denser screen, dark") << 0 << 20 << QString() << true;
    // A desktop whose stand-in for the designed family is a wide one.
    QTest::newRow("wider font") << 0 << 0 << u"DejaVu Sans Mono"_s << false;
}

// Each line of the credits is one line on the screen, whole: inside the memo, as wide as its words, and
// nothing drawn over it (the buttons lie over the memo, the blank lines place the words between them).
void TestAboutHelp::creditsLinesStayWhole()
{
    QFETCH(int, applicationPoints);
    QFETCH(int, framePoints);
    QFETCH(QString, frameFamily);
    QFETCH(bool, dark);
    const QFont desktopFont = QApplication::font();
    const QPalette desktopPalette = QApplication::palette();
    // Font and palette belong to the whole application, and a failing check returns from the
    // middle of the test. The guard restores them on that path too, so later rows start from the
    // desktop's own settings.
    const auto restore = qScopeGuard([&] {
        QApplication::setFont(desktopFont);
        QApplication::setPalette(desktopPalette);
    });
    if (applicationPoints) {
        QFont larger = desktopFont;
        larger.setPointSize(applicationPoints);
        QApplication::setFont(larger);
    }
    if (dark)
        QApplication::setPalette(darkPalette());
    // The widgets take the application's font and palette from the event loop.
    QCoreApplication::processEvents();
    QFont designed = frame->font();
    if (framePoints)
        designed.setPointSize(framePoints);
    if (!frameFamily.isEmpty())
        designed.setFamily(frameFamily);
    frame->setFont(designed);
    QVERIFY(triggerAction(frame.get(), u"About1"_s));
    auto* memo = control<TextView>("Credits");
    // Compared without the final break, unlike the buffer's lines in aboutControlsAsDesigned. A
    // wrapped line would add an entry and fail here.
    QCOMPARE(memo->shownLines(), CreditsLines);
    // In the main window's font, as it is where that fits.
    QCOMPARE(QFontInfo(memo->font()).family(), QFontInfo(designed).family());
    // Reached by the first two rows of data: a larger application font or a dark palette must not
    // alter the memo's font.
    if (!framePoints && frameFamily.isEmpty())
        QCOMPARE(memo->font(), designed);

    QWidget* area = control<QWidget>("ClientArea");
    // The viewport's own grab leaves out the buttons, which are its siblings' business, while the
    // client area's grab includes them. Both get the same pixel format, since images of different
    // formats never compare equal.
    const QImage own = memo->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = memo->viewport()->mapTo(area, QPoint(0, 0));
    // The corner lies in the first, blank line, so its colour is the background in light and dark
    // palettes alike.
    const QRgb background = own.pixel(0, 0);
    const QFontMetrics metrics(memo->font());
    for (int line = 0; line < CreditsLines.size(); ++line) {
        // Leading and trailing blanks leave no ink, so the width is measured against the bare
        // words.
        const QString words = CreditsLines.at(line).trimmed();
        if (words.isEmpty())
            continue;
        const QRect row = memo->cursorRect(memo->buffer()->lineStart(line));
        const QRect ink = inkIn(own, row.top(), row.bottom(), background);
        QVERIFY2(!ink.isEmpty(), qPrintable(words));
        // Ink on the outermost pixel row or column counts as cut off, so the box must keep one
        // pixel clear on each side.
        QVERIFY2(own.rect().adjusted(1, 1, -1, -1).contains(ink), qPrintable(words));
        // Two pixels are allowed for faint edges that isInk leaves out; words cut short would fall
        // further below their measured width.
        QCOMPARE_GE(ink.width(), metrics.boundingRect(words).width() - 2);
        // Moves the box into client area coordinates and compares pixel by pixel; a button over
        // any part of the words would make the two differ.
        QVERIFY2(screen.copy(ink.translated(at)) == own.copy(ink), qPrintable(words));
    }
    // Nothing below the last words: no line pushed past them.
    const QRect last = memo->cursorRect(memo->buffer()->lineStart(CreditsLines.lastIndexOf(u"  developers"_s)));
    QVERIFY(inkIn(own, last.bottom() + 1, own.height() - 1, background).isEmpty());
}

QTEST_MAIN(TestAboutHelp)
#include "tst_AboutHelp.moc"
