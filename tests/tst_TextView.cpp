/*
 * Drives a TextView with synthetic keys, mouse, drag, input method and accessibility events, then
 * checks its offsets, signals, text and painted pixels. Each test starts from a new view made by
 * init(), usually fills and focuses it through show(), and turns text offsets into click points
 * with pointOf(). Painting is judged in two ways: inkIn() measures where dark pixels lie in a
 * grabbed image, and several tests compare a grab with that of a fresh view given the same text.
 * Offsets count UTF-16 units, so a CR LF pair or a surrogate pair takes two, and the expected
 * numbers rest on that.
 */
#include "Document.h"
#include "TextBuffer.h"
#include "TextView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The columns of an image that hold text: pixels much darker than the background.
struct Ink
{
    // -1 in all four fields means that no dark pixel was found. Tests check left >= 0 or top >= 0
    // for the presence of ink before they trust the other edges.
    int left = -1;
    int right = -1;
    int top = -1;
    int bottom = -1;
};

// Scans the area pixel by pixel and widens the bounds at each dark one. The area has to lie inside
// the image, since pixel() is asked for every point of it. All edges are inclusive, as QRect's
// are: ink in columns 4 to 9 gives left 4 and right 9.
Ink inkIn(const QImage& image, const QRect& area)
{
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Halfway between black and white: init() gives the view black text on white, so the
            // core of a glyph counts and its pale smoothed edges do not.
            if (qGray(image.pixel(x, y)) > 128)
                continue;
            // The first hit has to replace the -1, which std::min would otherwise keep for good.
            // The right and bottom edges need no such case, as std::max drops the -1 by itself.
            ink.left = ink.left < 0 ? x : std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = ink.top < 0 ? y : std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

QString lines(int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += u"line %1 of the page\r\n"_s.arg(i);
    return text;
}

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared. A slot ending in _data
// fills the table for the test of the same name, and init() and cleanup() run around each row of
// it, so no row sees the view of another.
class TestTextView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void alignmentIsDrawnInTheFormatRect_data();
    void alignmentIsDrawnInTheFormatRect();
    void wrapFollowsTheTwoSettings();
    void longUnwrappedLineScrollsSideways();
    void tabsStopEveryDistance();
    void strayBytesShowTheirValue();
    void editsRedrawAsAFreshLayout_data();
    void editsRedrawAsAFreshLayout();
    void twoViewsOfOneDocumentStayRight();
    void aDocumentGoneLeavesTheViewEmptyAndWorking();

    void keysMoveAndSelect_data();
    void keysMoveAndSelect();
    void verticalMovesKeepTheColumn();
    void pagesMoveByAScreen();
    void caretPlacedBeforeShowIsInViewAfter_data();
    void caretPlacedBeforeShowIsInViewAfter();
    void mouseSelects();
    void mouseSelectionScrollsAndGoesByWords();
    void caretStaysOffPairs();
    void caretBlinksInItsOwnRectangle();

    void typingBackspaceDeleteReturnTab();
    void typingIsOneUndoStep();
    void undoGroupAndSignals();
    void editsSayTheCaretAndSelectionMoved();
    void readOnlyTakesNoEdits();
    void chunksAppendWhileLoading();
    void clipboardKeepsEveryCharacter();
    void dropInsertsText();
    void contextMenuIsTheWindowsOwn();

    void preeditShowsWithoutChangingTheText();
    void primarySelection();

    void accessibleTextOnALargeDocument();
    void accessibleEventsFollowEdits();

    void editInTheMiddleOfALongLine_data();
    void editInTheMiddleOfALongLine();

private:
    void show(const QString& text);
    QPoint pointOf(qsizetype offset) const;
    // Owned by the test: made in init() and deleted in cleanup(), so it is valid throughout a test
    // and outlives the test's local variables.
    TextView* m_view = nullptr;
};

// The fixed size decides how many rows fit and where lines wrap, and the palette gives inkIn() its
// contrast. Views built for comparison copy both from here, or their images could not match.
void TestTextView::init()
{
    m_view = new TextView;
    m_view->resize(420, 240);
    QPalette pal = m_view->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    m_view->setPalette(pal);
}

void TestTextView::cleanup()
{
    delete m_view;
    m_view = nullptr;
    // A top-level widget left over from a test would fail here, at the test that leaked it, rather
    // than disturb the focus or activation of a later one.
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// Loads the text and waits until the window is exposed and has the focus, since key events and the
// drawn caret depend on it. The text goes in through setText(), so a document already set on the
// view gets it, as aDocumentGoneLeavesTheViewEmptyAndWorking() relies on.
void TestTextView::show(const QString& text)
{
    m_view->setText(text);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    m_view->setFocus();
    QApplication::setActiveWindow(m_view);
    QTRY_VERIFY(m_view->hasFocus());
}

// Gives a point in viewport coordinates that hits the given offset. One pixel right of the caret's
// left edge is still in the near half of the character, so a click there resolves to this offset
// and not to the next; half the caret's height keeps it on the row.
QPoint TestTextView::pointOf(qsizetype offset) const
{
    const QRect caret = m_view->cursorRect(offset);
    return QPoint(caret.left() + 1, caret.center().y());
}

void TestTextView::alignmentIsDrawnInTheFormatRect_data()
{
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("wrap");
    QTest::newRow("left") << int(Qt::AlignLeft) << false;
    QTest::newRow("right") << int(Qt::AlignRight) << false;
    QTest::newRow("centre") << int(Qt::AlignHCenter) << false;
    QTest::newRow("right, wrapping") << int(Qt::AlignRight) << true;
    QTest::newRow("centre, wrapping") << int(Qt::AlignHCenter) << true;
}

// Draws a long and a short line and measures the ink of each row against the edges or the middle
// of the viewport. The short second line shows that each line is aligned by itself, not the text
// as one block.
void TestTextView::alignmentIsDrawnInTheFormatRect()
{
    QFETCH(int, alignment);
    QFETCH(bool, wrap);
    // Word wrap is on in every row of the table; the scroll bars decide whether it takes effect.
    // With both bars lines stay unwrapped, with only the vertical one they wrap.
    m_view->setWordWrap(true);
    m_view->setScrollBars(wrap ? TextView::ScrollBars::Vertical : TextView::ScrollBars::Both);
    show(u"MMMM\r\nMM"_s);
    // The formatting rectangle narrower than the client area: the text is placed within it.
    const QRect client = m_view->clientRect();
    // Takes 40 pixels off the left and 60 off the right, 100 in all, which is the difference the
    // last check expects in the viewport's width. Unequal sides show up a centre taken from the
    // client area instead of the formatting rectangle.
    m_view->setFormatRect(client.adjusted(40, 10, -60, 0));
    m_view->setAlignment(Qt::Alignment(alignment));
    QApplication::processEvents();
    const QImage image = m_view->viewport()->grab().toImage();
    const int width = m_view->viewport()->width();
    const int row = int(m_view->cursorRect(0).height());
    // The first band includes the 4 pixels above the first row, so the second band starts at 4 +
    // row and neither takes in the other line's ink.
    const Ink first = inkIn(image, QRect(0, 0, width, 4 + row));
    const Ink second = inkIn(image, QRect(0, 4 + row, width, row));
    QVERIFY(first.left >= 0 && second.left >= 0);
    // The space kept between the viewport's edge and the text. The checks allow a few pixels more,
    // because a glyph's ink starts a little inside its cell.
    const int margin = 4;
    switch (alignment) {
    case Qt::AlignLeft:
        QVERIFY2(first.left - margin <= 2, qPrintable(QString::number(first.left)));
        QCOMPARE(second.left, first.left);
        break;
    case Qt::AlignRight:
        QVERIFY2(width - margin - first.right <= 3, qPrintable(QString::number(first.right)));
        QVERIFY(std::abs(second.right - first.right) <= 1);
        break;
    default:
        // The middle of the ink is the mean of its edges: ink from 140 to 180 has its middle at
        // 160, which must be within 3 pixels of half the viewport's width.
        QVERIFY2(std::abs((first.left + first.right) / 2 - width / 2) <= 3, qPrintable(QString::number(first.left)));
        QVERIFY(std::abs((second.left + second.right) / 2 - width / 2) <= 3);
        break;
    }
    // Hit-testing agrees with what is drawn: the caret before the first M sits at its ink.
    QVERIFY(std::abs(m_view->cursorRect(0).left() - first.left) <= 2);
    // Nothing lies outside the viewport, which is the formatting rectangle.
    QCOMPARE(m_view->viewport()->geometry().width(), client.width() - 100);
}

// Switches the scroll bars and the word wrap setting in turn and sees the same text go from one
// row to several and back. The caret rectangle at the end of the text tells which: on one row its
// top equals that of offset 0.
void TestTextView::wrapFollowsTheTwoSettings()
{
    QString words;
    for (int i = 0; i < 60; ++i)
        words += u"word%1 "_s.arg(i);
    show(words);
    // Wrap on with both scroll bars: one row, as the control was designed.
    QVERIFY(m_view->wordWrap());
    QVERIFY(!m_view->wrapsOnScreen());
    QCOMPARE(m_view->cursorRect(words.size()).top(), m_view->cursorRect(0).top());
    QVERIFY(m_view->horizontalScrollBar()->maximum() > 0);

    m_view->setScrollBars(TextView::ScrollBars::Vertical);
    QVERIFY(m_view->wrapsOnScreen());
    QApplication::processEvents();
    // More than three row heights lower means at least four rows further down, so a single stray
    // break would not pass.
    QVERIFY(m_view->cursorRect(words.size()).top() > m_view->cursorRect(0).top() + 3 * m_view->cursorRect(0).height());
    // Rows break at spaces, and no row reaches past the viewport's width.
    const QImage image = m_view->viewport()->grab().toImage();
    const Ink ink = inkIn(image, image.rect());
    QVERIFY(ink.right < m_view->viewport()->width() - 3);
    // A point 3 pixels below the first row and near the left edge hits the start of the second
    // row. The character before that offset is the last one of the first row, which has to be the
    // space the row broke at.
    const qsizetype second = m_view->offsetAt(QPoint(5, m_view->cursorRect(0).bottom() + 3));
    QVERIFY2(words.at(second - 1) == u' ', qPrintable(QString::number(second)));
    // Wrap off again: one row.
    m_view->setWordWrap(false);
    QVERIFY(!m_view->wrapsOnScreen());
    QCOMPARE(m_view->cursorRect(words.size()).top(), m_view->cursorRect(0).top());
}

// The line is 3003 characters long, far wider than the view, so End has to scroll sideways to
// bring the caret in and Home has to scroll all the way back to 0.
void TestTextView::longUnwrappedLineScrollsSideways()
{
    const QString line = QString(3000, u'a') + u"END"_s;
    show(line + u"\r\nshort"_s);
    QScrollBar* h = m_view->horizontalScrollBar();
    QCOMPARE(h->value(), 0);
    QTest::keyClick(m_view, Qt::Key_End);
    QCOMPARE(m_view->caret(), line.size());
    QVERIFY(h->value() > 0);
    const QRect caret = m_view->cursorRect();
    QVERIFY(m_view->viewport()->rect().contains(caret.topLeft()));
    QTest::keyClick(m_view, Qt::Key_Home);
    QCOMPARE(h->value(), 0);
}

void TestTextView::tabsStopEveryDistance()
{
    // The offsets are tab 0, x 1, CR 2, LF 3, a 4, b 5, tab 6, x 7. Both x stand after a tab, at
    // offsets 1 and 7, and must share the first stop at 80 pixels although "ab" takes up part of
    // the way on the second line.
    show(u"\tx\r\nab\tx"_s);
    m_view->setTabStopDistance(80);
    const int x1 = m_view->cursorRect(1).left();
    const int x2 = m_view->cursorRect(7).left();
    QCOMPARE(x1, x2);
    QCOMPARE(x1 - m_view->cursorRect(0).left(), 80);
}

void TestTextView::editsRedrawAsAFreshLayout_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<bool>("undo");
    QTest::addColumn<bool>("wrap");
    // Lines start at offsets 0, 12 and 25, with the breaks at 10 and 23. Replacing from 14 for 3
    // thus swaps "con" in "second", and removing 20 from 3 leaves "fir" joined to the break at 23,
    // followed by "third".
    const QString text = u"first line\r\nsecond line\r\nthird"_s;
    // Each edit runs both unwrapped and wrapped; addRow() puts the mode into the row's name, so
    // that the 18 rows stay distinct.
    for (const bool wrap : {false, true}) {
        const char* mode = wrap ? ", wrapped" : "";
        QTest::addRow("a break typed%s", mode) << text << 5 << 0 << u"\r\n"_s << false << wrap;
        QTest::addRow("a break taken%s", mode) << text << 10 << 2 << QString() << false << wrap;
        QTest::addRow("lines pasted%s", mode) << text << 14 << 3 << u"A\r\nB\r\nC"_s << false << wrap;
        QTest::addRow("lines removed%s", mode) << text << 3 << 20 << QString() << false << wrap;
        QTest::addRow("LF after a lone CR%s", mode) << u"ab\rcd\r\nef"_s << 3 << 0 << u"\n"_s << false << wrap;
        // Taking out the X brings the CR and the LF together. Two line breaks become one, so three
        // lines turn into two although no break character was removed.
        QTest::addRow("between a lone CR and LF%s", mode) << u"ab\rX\ncd"_s << 3 << 1 << QString() << false << wrap;
        QTest::addRow("in a line%s", mode) << text << 2 << 3 << u"xyzzy"_s << false << wrap;
        QTest::addRow("undo of a break%s", mode) << text << 5 << 0 << u"\r\n"_s << true << wrap;
        QTest::addRow("undo of a join%s", mode) << text << 10 << 2 << QString() << true << wrap;
    }
}

// Whatever an edit lays out again, the screen after it is the screen of the same text laid out afresh.
void TestTextView::editsRedrawAsAFreshLayout()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, length);
    QFETCH(QString, inserted);
    QFETCH(bool, undo);
    QFETCH(bool, wrap);
    if (wrap)
        m_view->setScrollBars(TextView::ScrollBars::Vertical);
    show(text);
    m_view->viewport()->grab(); // every line laid out and kept
    m_view->setSelection(from, from + length);
    m_view->replaceSelection(inserted);
    if (undo)
        m_view->undo();
    // The selection would be painted and the caret could have scrolled the view. Offset 0 without
    // the focus gives the state that the fresh view starts in.
    m_view->setCaret(0);
    m_view->clearFocus();
    QApplication::processEvents();

    TextView fresh;
    // Without a focus policy the second window gets no caret of its own to draw, which would blink
    // and make the images differ by chance.
    fresh.setFocusPolicy(Qt::NoFocus);
    fresh.resize(m_view->size());
    fresh.setPalette(m_view->palette());
    if (wrap)
        fresh.setScrollBars(TextView::ScrollBars::Vertical);
    // Takes the text from the edited view, so the comparison is about layout and painting alone;
    // whether the edit gave the right text is left to other tests.
    fresh.setText(m_view->text());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCOMPARE(m_view->viewport()->grab().toImage(), fresh.viewport()->grab().toImage());
}

// Two views of one document: keys in one and edits through the other each move the other's caret with the
// text, and each view then shows what a fresh view of the text shows.
void TestTextView::twoViewsOfOneDocumentStayRight()
{
    // Lives on the stack and so goes before m_view, which is deleted only in cleanup(). The view
    // has to outlive its document here, the case that aDocumentGoneLeavesTheViewEmptyAndWorking()
    // checks. The views declared below it go first.
    Document doc;
    doc.setText(lines(40));
    m_view->setDocument(&doc);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
    m_view->setFocus();
    QApplication::setActiveWindow(m_view);
    QTRY_VERIFY(m_view->hasFocus());
    TextView other;
    other.setFocusPolicy(Qt::NoFocus);
    other.resize(m_view->size());
    other.setPalette(m_view->palette());
    other.setDocument(&doc);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    m_view->viewport()->grab();
    other.viewport()->grab(); // every line in view laid out and kept
    const qsizetype otherCaret = doc.lineStart(3) + 2;
    other.setCaret(otherCaret);

    m_view->setCaret(doc.lineStart(1));
    QTest::keyClicks(m_view, u"XYZ"_s);
    QTest::keyClick(m_view, Qt::Key_Return);
    QCOMPARE(other.text(), m_view->text());
    QCOMPARE(doc.line(1), u"XYZ"_s);
    // XYZ and the CR LF of Return are 5 characters put in at offset 20, so the caret at 62 moves
    // to 67. The typing view's own caret ends at 25, the start of the line pushed down.
    QCOMPARE(other.caret(), otherCaret + 5);
    QCOMPARE(m_view->caret(), doc.lineStart(2));

    other.setSelection(doc.lineStart(0), doc.lineStart(1));
    other.replaceSelection(QString());
    QCOMPARE(m_view->caret(), doc.lineStart(1));
    QCOMPARE(doc.line(0), u"XYZ"_s);

    // Undo takes back the document's last step, whichever view made it, and selects it in the view that asked.
    m_view->undo();
    QCOMPARE(doc.line(0), u"line 0 of the page"_s);
    QCOMPARE(m_view->anchor(), 0);
    QCOMPARE(m_view->caret(), doc.lineStart(1));
    // One more undo takes back both the letters and the Return, so they make up a single step. The
    // text is then what it was at the start, for both views.
    m_view->undo();
    QCOMPARE(doc.text(), lines(40));

    m_view->setCaret(0);
    other.setCaret(0);
    m_view->clearFocus();
    QApplication::processEvents();
    TextView fresh;
    fresh.setFocusPolicy(Qt::NoFocus);
    fresh.resize(m_view->size());
    fresh.setPalette(m_view->palette());
    fresh.setText(doc.text());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    const QImage expected = fresh.viewport()->grab().toImage();
    QCOMPARE(m_view->viewport()->grab().toImage(), expected);
    QCOMPARE(other.viewport()->grab().toImage(), expected);
}

// A view whose document is destroyed goes on with an empty one of its own, which takes typing.
void TestTextView::aDocumentGoneLeavesTheViewEmptyAndWorking()
{
    // On the heap so that the test can destroy it while the view still shows it.
    auto* doc = new Document;
    doc->setText(lines(5));
    m_view->setDocument(doc);
    show(lines(3));
    // show() wrote the three lines into the shared document through the view, replacing the five
    // set before: three lines and the empty one after the last break make four.
    QCOMPARE(doc->lineCount(), 4);
    delete doc;
    QCOMPARE(m_view->text(), QString());
    // The view must have a document again at once, without a call to setDocument(); the typing
    // that follows goes into it.
    QVERIFY(m_view->document());
    QTest::keyClicks(m_view, u"ab"_s);
    QCOMPARE(m_view->text(), u"ab"_s);
    QCOMPARE(m_view->caret(), 2);
}

// Each row gives a start offset, the keys pressed from there, and the anchor and caret expected
// after. Equal anchor and caret mean that no selection is left; with Shift held the anchor stays
// at the start.
void TestTextView::keysMoveAndSelect_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");

    // Words start at 0, 4 and 8, the first break is at 13 and 14, "four" starts at 15, "five" at
    // 20, the second break is at 24 and 25, "six" starts at 26 and the text ends at 29.
    const QString text = u"one two three\r\nfour five\r\nsix"_s;
    using K = QList<QKeyCombination>;
    const auto shift = Qt::ShiftModifier;
    const auto ctrl = Qt::ControlModifier;
    QTest::newRow("Right") << text << 0 << K {Qt::Key_Right} << 1 << 1;
    QTest::newRow("Right over the line break") << text << 13 << K {Qt::Key_Right} << 15 << 15;
    QTest::newRow("Left over the line break") << text << 15 << K {Qt::Key_Left} << 13 << 13;
    QTest::newRow("Shift+Right twice") << text << 0 << K {shift | Qt::Key_Right, shift | Qt::Key_Right} << 0 << 2;
    QTest::newRow("Ctrl+Right") << text << 0 << K {ctrl | Qt::Key_Right} << 4 << 4;
    // From the last word of a line the move stops at 13, before the break, and does not go on to
    // the next line's first word at 15.
    QTest::newRow("Ctrl+Right to the line end") << text << 8 << K {ctrl | Qt::Key_Right} << 13 << 13;
    QTest::newRow("Ctrl+Left") << text << 6 << K {ctrl | Qt::Key_Left} << 4 << 4;
    QTest::newRow("Ctrl+Shift+Left") << text << 13 << K {ctrl | shift | Qt::Key_Left} << 13 << 8;
    QTest::newRow("Home") << text << 20 << K {Qt::Key_Home} << 15 << 15;
    QTest::newRow("Shift+End") << text << 16 << K {shift | Qt::Key_End} << 16 << 24;
    QTest::newRow("Ctrl+End") << text << 0 << K {ctrl | Qt::Key_End} << 29 << 29;
    QTest::newRow("Ctrl+Shift+Home") << text << 20 << K {ctrl | shift | Qt::Key_Home} << 20 << 0;
    QTest::newRow("Down") << text << 2 << K {Qt::Key_Down} << 17 << 17;
    // Column 12 does not exist in a line of 9 characters that starts at 15, so the caret goes to
    // its end at 24 and not into the break.
    QTest::newRow("Down to a shorter line") << text << 12 << K {Qt::Key_Down} << 24 << 24;
    QTest::newRow("Shift+Up") << text << 27 << K {shift | Qt::Key_Up} << 27 << 16;
    QTest::newRow("Up on the first line") << text << 3 << K {Qt::Key_Up} << 3 << 3;
    QTest::newRow("Right at the end") << text << 29 << K {Qt::Key_Right} << 29 << 29;
    // Shift+Right leaves the anchor at 0 and the caret at 1. A plain Right then moves on from the
    // caret to 2, rather than only dropping the selection and staying at its edge, 1.
    QTest::newRow("Right collapses a selection from its caret")
        << text << 0 << K {shift | Qt::Key_Right, Qt::Key_Right} << 2 << 2;
    QTest::newRow("Right over a surrogate pair") << u"a\U0001F600b"_s << 1 << K {Qt::Key_Right} << 3 << 3;
    QTest::newRow("Left over a surrogate pair") << u"a\U0001F600b"_s << 3 << K {Qt::Key_Left} << 1 << 1;
    // The e at 1 and the accent at 2 are one character to the reader, so the caret skips from 1 to
    // 3 and does not stop between them.
    QTest::newRow("Right over a combining mark") << u"ae\u0301b"_s << 1 << K {Qt::Key_Right} << 3 << 3;
    QTest::newRow("Lone CR is a line break") << u"ab\rcd"_s << 2 << K {Qt::Key_Right} << 3 << 3;
    QTest::newRow("Down from a lone-LF line") << u"ab\ncd"_s << 1 << K {Qt::Key_Down} << 4 << 4;
}

void TestTextView::keysMoveAndSelect()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    show(text);
    m_view->setCaret(start);
    for (const QKeyCombination key : keys)
        QTest::keyClick(m_view, key.key(), key.keyboardModifiers());
    QCOMPARE(m_view->anchor(), anchor);
    QCOMPARE(m_view->caret(), caret);
}

// A vertical move through a short line must remember the column it came from. The lines start at
// 0, 10 and 14: column 6 becomes the end of "ab" at 12, then 14 + 6 = 20.
void TestTextView::verticalMovesKeepTheColumn()
{
    show(u"abcdefgh\r\nab\r\nabcdefgh"_s);
    m_view->setCaret(6);
    QTest::keyClick(m_view, Qt::Key_Down);
    QCOMPARE(m_view->caret(), 12); // end of the short line
    QTest::keyClick(m_view, Qt::Key_Down);
    QCOMPARE(m_view->caret(), 20); // column 6 again
    // Wrapped: Down goes to the next row of the same line.
    QString words;
    for (int i = 0; i < 40; ++i)
        words += u"word "_s;
    m_view->setText(words);
    m_view->setScrollBars(TextView::ScrollBars::Vertical);
    m_view->setCaret(2);
    QTest::keyClick(m_view, Qt::Key_Down);
    QVERIFY(m_view->caret() > 2 && m_view->caret() < words.size());
    // Rows lie against each other without a gap, so the next one starts a pixel below the bottom
    // of this one. Any other top would mean a skipped row or no move at all.
    QCOMPARE(m_view->cursorRect().top(), m_view->cursorRect(2).bottom() + 1);
    QCOMPARE(m_view->cursorRect().left(), m_view->cursorRect(2).left());
    QTest::keyClick(m_view, Qt::Key_End);
    const qsizetype end = m_view->caret();
    // At a wrap one offset can belong to the end of a row or to the start of the next. After End
    // the caret has to be drawn on the row where the key was pressed.
    QCOMPARE(m_view->cursorRect(end).top(), m_view->cursorRect(2).bottom() + 1);
}

void TestTextView::pagesMoveByAScreen()
{
    show(lines(200));
    // Counts the whole rows that fit the viewport. A page may move by up to two rows less, which
    // leaves room for the margin and for a line kept in sight from the page before.
    const int rows = m_view->viewport()->height() / m_view->cursorRect(0).height();
    QTest::keyClick(m_view, Qt::Key_PageDown);
    const TextBuffer* buffer = m_view->buffer();
    const qsizetype line = buffer->lineAt(m_view->caret());
    QVERIFY2(line >= rows - 2 && line <= rows, qPrintable(QString::number(line)));
    QVERIFY(m_view->firstVisibleLine() > 0);
    QVERIFY(m_view->viewport()->rect().contains(m_view->cursorRect().center()));
    QTest::keyClick(m_view, Qt::Key_PageUp);
    QCOMPARE(buffer->lineAt(m_view->caret()), 0);
    QCOMPARE(m_view->firstVisibleLine(), 0);
    QTest::keyClick(m_view, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_view->caret(), buffer->length());
    QCOMPARE(m_view->anchor(), 0);
    QVERIFY(m_view->viewport()->rect().contains(m_view->cursorRect().center()));
    // Unwrapped, the vertical scroll bar counts in lines, so its value is the number of the first
    // visible line.
    QCOMPARE(m_view->verticalScrollBar()->value(), m_view->firstVisibleLine());
}

// The two flags say whether the view is expected to have scrolled down and right. The rows with
// false matter as much: there the caret already fits the shown size, and any scrolling would be
// needless.
void TestTextView::caretPlacedBeforeShowIsInViewAfter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caretLine"); // the caret at the end of this line; -1 for the end of the text
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("scrollsDown");
    QTest::addColumn<bool>("scrollsRight");
    QTest::newRow("short text, caret at the end") << lines(8) << -1 << false << false << false;
    QTest::newRow("long text, caret near the top") << lines(100) << 5 << false << false << false;
    QTest::newRow("long text, caret at the end") << lines(100) << -1 << false << true << false;
    QTest::newRow("wrapped, caret near the top") << lines(100) << 5 << true << false << false;
    QTest::newRow("wrapped, caret at the end") << lines(100) << -1 << true << true << false;
    QTest::newRow("long line, caret at its end") << QString(500, u'x') << 0 << false << false << true;
}

// A view scrolls to its caret by the size it will be shown at: the caret in view then stays where it is,
// one out of view comes in at the nearest edge.
void TestTextView::caretPlacedBeforeShowIsInViewAfter()
{
    QFETCH(QString, text);
    QFETCH(int, caretLine);
    QFETCH(bool, wrap);
    QFETCH(bool, scrollsDown);
    QFETCH(bool, scrollsRight);
    // Made on its window, as a document's text is: it has a child's default size until the window shows.
    QWidget window;
    window.resize(420, 240);
    auto* view = new TextView(&window);
    view->setGeometry(window.rect());
    if (wrap)
        view->setScrollBars(TextView::ScrollBars::Vertical);
    view->setText(text);
    const TextBuffer* buffer = view->buffer();
    // The length leaves out the line's break, so the caret sits after the last character and
    // before the CR. For -1 it goes to the end of the buffer, which after lines() is an empty last
    // line.
    const qsizetype caret
        = caretLine < 0 ? buffer->length() : buffer->lineStart(caretLine) + buffer->lineLength(caretLine);
    view->setCaret(caret);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect shown = view->viewport()->rect();
    const QRect at = view->cursorRect();
    QVERIFY2(shown.contains(at), qPrintable(u"caret at %1,%2"_s.arg(at.x()).arg(at.y())));
    // Compares two booleans, so a view that scrolled without need fails just like one that did not
    // scroll when it had to.
    QCOMPARE(view->firstVisibleLine() > 0, scrollsDown);
    QCOMPARE(view->horizontalScrollBar()->value() > 0, scrollsRight);
    // Scrolled no further than needed: the caret's row is the last one with room for it.
    if (scrollsDown)
        QCOMPARE_GT(at.bottom() + at.height() + 4, shown.bottom());
}

// Runs the clicks in sequence on one view, so each starts from the selection the last one left.
// "beta" spans 6 to 10, the first break is at 16, and the second line starts at 18, which puts
// offset 22 inside "second".
void TestTextView::mouseSelects()
{
    show(u"alpha beta gamma\r\nsecond line here\r\nthird"_s);
    // Mouse events go to the viewport, the child widget that shows the text, and pointOf() gives
    // its points in the same coordinates.
    QWidget* vp = m_view->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, pointOf(7));
    QCOMPARE(m_view->caret(), 7);
    QVERIFY(!m_view->hasSelection());
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, pointOf(22));
    QCOMPARE(m_view->anchor(), 7);
    QCOMPARE(m_view->caret(), 22);

    // Drag from one place to another.
    QTest::mousePress(vp, Qt::LeftButton, {}, pointOf(1));
    QTest::mouseMove(vp, pointOf(4));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, pointOf(4));
    QCOMPARE(m_view->anchor(), 1);
    QCOMPARE(m_view->caret(), 4);

    // Double click: the word; a third click: the line.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, pointOf(8));
    QCOMPARE(m_view->selectedText(), u"beta"_s);
    // Follows the double click at the same point and within the double-click time, so it counts as
    // the third click. The line is selected without its break.
    QTest::mouseClick(vp, Qt::LeftButton, {}, pointOf(8));
    QCOMPARE(m_view->selectedText(), u"alpha beta gamma"_s);
    // After the double-click time, which the view measures by the clock, a click is a click again.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(vp, Qt::LeftButton, {}, pointOf(20));
    QCOMPARE(m_view->caret(), 20);
    QVERIFY(!m_view->hasSelection());
    // Below the last line: the end.
    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(20, vp->height() - 3));
    QCOMPARE(m_view->caret(), m_view->buffer()->length());
    QCOMPARE(vp->cursor().shape(), Qt::IBeamCursor);
}

// The word that was double-clicked stays selected whichever way the drag goes. From "beta", a drag
// to offset 13 takes in "gamma" whole, and one back to offset 2 drops it and takes in "alpha".
void TestTextView::mouseSelectionScrollsAndGoesByWords()
{
    show(u"alpha beta gamma delta\r\n"_s + lines(200));
    QWidget* vp = m_view->viewport();
    // After a double click the drag extends word by word.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, pointOf(7));
    QTest::mouseMove(vp, pointOf(13));
    QCOMPARE(m_view->selectedText(), u"beta gamma"_s);
    QTest::mouseMove(vp, pointOf(2));
    QCOMPARE(m_view->selectedText(), u"alpha beta"_s);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, pointOf(2));
    // The view measures the double-click time by the clock: it has to pass.
    QTest::qWait(QApplication::doubleClickInterval() + 50);

    // Held below the view, the selection scrolls on down.
    m_view->setCaret(0);
    QTest::mousePress(vp, Qt::LeftButton, {}, pointOf(1));
    // Built by hand to state that the left button is held during the move: the changed button is
    // none, the held ones are left. The point is 20 pixels below the viewport, where only a
    // grabbed mouse reports.
    QMouseEvent below(QEvent::MouseMove, QPointF(30, vp->height() + 20),
        vp->mapToGlobal(QPointF(30, vp->height() + 20)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &below);
    const qsizetype firstLine = m_view->firstVisibleLine();
    // No further mouse event is sent, so these lines have to come from the view scrolling on its
    // own while the button is held.
    QTRY_VERIFY(m_view->firstVisibleLine() > firstLine + 3);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(30, vp->height() - 2));
    const qsizetype scrolled = m_view->firstVisibleLine();
    // Released, nothing scrolls on: three of the scroll's steps would have come in this time.
    QTest::qWait(150);
    QCOMPARE(m_view->firstVisibleLine(), scrolled);
    QCOMPARE(m_view->anchor(), 1);
    QVERIFY(m_view->buffer()->lineAt(m_view->caret()) > 10);
}

// The CR LF is at 2 and 3 and the emoji at 4 and 5. An offset set between the halves of either
// pair moves back to its first half: 3 becomes 2, and 5 becomes 4.
void TestTextView::caretStaysOffPairs()
{
    show(u"ab\r\n\U0001F600c"_s);
    m_view->setCaret(3);
    QCOMPARE(m_view->caret(), 2);
    m_view->setSelection(0, 5);
    QCOMPARE(m_view->caret(), 4);
    // A click in the middle of the emoji lands before or after it, never inside.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, m_view->cursorRect(4).center() + QPoint(4, 0));
    QVERIFY(m_view->caret() == 4 || m_view->caret() == 6);
}

// Looks at the caret by its ink and not by its state. The test needs to see both phases, in either
// order, and gives up after four full flash times.
void TestTextView::caretBlinksInItsOwnRectangle()
{
    if (QApplication::cursorFlashTime() <= 0)
        QSKIP("The platform does not blink the caret");
    show(u"text"_s);
    m_view->setCaret(2);
    const QRect caret = m_view->cursorRect();
    const auto caretInk = [&] {
        const QImage image = m_view->viewport()->grab().toImage();
        // Just one pixel wide, the caret's own first column, to keep the letters on both sides out
        // of the count.
        return inkIn(image, QRect(caret.left(), caret.top(), 1, caret.height())).top >= 0;
    };
    // The caret sits between two letters; it is drawn, then not, at half the flash time.
    bool seenOn = false;
    bool seenOff = false;
    QElapsedTimer clock;
    clock.start();
    while (!(seenOn && seenOff) && clock.elapsed() < 4 * QApplication::cursorFlashTime()) {
        (caretInk() ? seenOn : seenOff) = true;
        QTest::qWait(50); // a look every 50 ms: the blink is a clock's
    }
    QVERIFY(seenOn);
    QVERIFY(seenOff);
}

void TestTextView::typingBackspaceDeleteReturnTab()
{
    show(u"ab"_s);
    m_view->setCaret(1);
    QTest::keyClicks(m_view, u"xy"_s);
    QCOMPARE(m_view->text(), u"axyb"_s);
    QTest::keyClick(m_view, Qt::Key_Return);
    QCOMPARE(m_view->text(), u"axy\r\nb"_s);
    // Return puts in CR LF: the caret was at 3 after "axy", so it is now at 5, and the buffer has
    // two lines.
    QCOMPARE(m_view->caret(), 5);
    QCOMPARE(m_view->buffer()->lineCount(), 2);
    QTest::keyClick(m_view, Qt::Key_Tab);
    QCOMPARE(m_view->text(), u"axy\r\n\tb"_s);
    // Tab is text here; as a key for moving between widgets it would have taken the focus away and
    // left the text alone.
    QVERIFY(m_view->hasFocus());
    QTest::keyClick(m_view, Qt::Key_Backspace);
    QTest::keyClick(m_view, Qt::Key_Backspace);
    // Two presses take three characters: the first takes the tab, the second the CR LF as one,
    // which brings the caret back from 6 to 3.
    QCOMPARE(m_view->text(), u"axyb"_s);
    QCOMPARE(m_view->caret(), 3);
    QTest::keyClick(m_view, Qt::Key_Delete);
    QCOMPARE(m_view->text(), u"axy"_s);
    QTest::keyClick(m_view, Qt::Key_Backspace, Qt::ShiftModifier);
    QCOMPARE(m_view->text(), u"ax"_s);
    // Over a selection, typing replaces it.
    m_view->setSelection(0, 2);
    QTest::keyClicks(m_view, u"Q"_s);
    QCOMPARE(m_view->text(), u"Q"_s);
    // Backspace takes a surrogate pair whole.
    m_view->setText(u"a\U0001F600"_s);
    m_view->setCaret(3);
    QTest::keyClick(m_view, Qt::Key_Backspace);
    QCOMPARE(m_view->text(), u"a"_s);
}

void TestTextView::typingIsOneUndoStep()
{
    show(u"start"_s);
    m_view->setCaret(5);
    QSignalSpy undoAvailable(m_view, &TextView::undoAvailable);
    QTest::keyClicks(m_view, u" more"_s);
    // Five characters typed in a row give one signal, since it reports the change from nothing to
    // undo and not each edit.
    QCOMPARE(undoAvailable.count(), 1);
    QVERIFY(m_view->isUndoAvailable());
    // Moving the caret closes the typing step. The X typed after it becomes a step of its own, so
    // the first undo takes only the X and the second all of " more".
    QTest::keyClick(m_view, Qt::Key_Left);
    QTest::keyClicks(m_view, u"X"_s);
    QCOMPARE(m_view->text(), u"start morXe"_s);
    QTest::keyClick(m_view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_view->text(), u"start more"_s);
    QTest::keyClick(m_view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_view->text(), u"start"_s);
    QVERIFY(!m_view->isUndoAvailable());
    // Undoing back to the loaded text also clears the modified state, and the redo below sets it
    // again.
    QVERIFY(!m_view->isModified());
    QTest::keyClick(m_view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(m_view->text(), u"start more"_s);
    QVERIFY(m_view->isModified());
}

void TestTextView::undoGroupAndSignals()
{
    show(u"<p>"_s);
    QSignalSpy modified(m_view, &TextView::modificationChanged);
    QSignalSpy changed(m_view, &TextView::textChanged);
    QSignalSpy copyAvailable(m_view, &TextView::copyAvailable);
    QSignalSpy selection(m_view, &TextView::selectionChanged);
    m_view->selectAll();
    QCOMPARE(copyAvailable.count(), 1);
    QCOMPARE(copyAvailable.at(0).at(0).toBool(), true);
    QCOMPARE(selection.count(), 1);
    // The two replacements up to endUndoGroup() count as one step, even with the caret set in
    // between. Each of them still sends textChanged, hence a count of 2, while the modified state
    // changes just once.
    m_view->beginUndoGroup();
    m_view->replaceSelection(u"<b>"_s);
    m_view->setCaret(3);
    m_view->replaceSelection(u"text\n</b>"_s);
    m_view->endUndoGroup();
    // The lone LF handed to replaceSelection() is stored as CR LF, the break the view writes for
    // its own edits.
    QCOMPARE(m_view->text(), u"<b>text\r\n</b>"_s);
    QCOMPARE(modified.count(), 1);
    QCOMPARE(changed.count(), 2);
    m_view->undo();
    QCOMPARE(m_view->text(), u"<p>"_s);
    QCOMPARE(modified.count(), 2);
    QVERIFY(!m_view->isModified());
    m_view->redo();
    m_view->setModified(false);
    QVERIFY(!m_view->isModified());
    // The four are the group's edit, the undo, the redo and setModified(false); each one flips the
    // state.
    QCOMPARE(modified.count(), 4);
}

// An edit or undo that moves the caret or takes the selection away says so, though the caret follows the
// change as it is made: the window's Cut and Copy, and assistive technology, go by these.
void TestTextView::editsSayTheCaretAndSelectionMoved()
{
    show(u"one two"_s);
    QSignalSpy copyAvailable(m_view, &TextView::copyAvailable);
    QSignalSpy moved(m_view, &TextView::cursorPositionChanged);
    m_view->setSelection(0, 4);
    QTest::keyClick(m_view, Qt::Key_Delete);
    QCOMPARE(m_view->text(), u"two"_s);
    // One signal when the selection appears and one when Delete takes it away, the last one
    // carrying false.
    QCOMPARE(copyAvailable.count(), 2);
    QCOMPARE(copyAvailable.last().at(0).toBool(), false);
    m_view->setCaret(3);
    moved.clear();
    QTest::keyClicks(m_view, u"!"_s);
    QTest::keyClick(m_view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_view->text(), u"two"_s);
    QTest::keyClick(m_view, Qt::Key_Backspace);
    QCOMPARE(m_view->text(), u"tw"_s);
    // One move for each change: the typed "!" takes the caret from 3 to 4, the undo back to 3, and
    // Backspace to 2.
    QCOMPARE(moved.count(), 3);
}

void TestTextView::readOnlyTakesNoEdits()
{
    show(u"loading"_s);
    m_view->setReadOnly(true);
    m_view->setCaret(7);
    QTest::keyClicks(m_view, u"abc"_s);
    QTest::keyClick(m_view, Qt::Key_Return);
    QTest::keyClick(m_view, Qt::Key_Backspace);
    QApplication::clipboard()->setText(u"pasted"_s);
    // Calls paste() directly, so the refusal has to be in the view's own editing and not only in
    // its handling of keys.
    m_view->paste();
    QCOMPARE(m_view->text(), u"loading"_s);
    // Moving and copying still work.
    QTest::keyClick(m_view, Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(m_view->selectedText(), u"loading"_s);
    m_view->setReadOnly(false);
    QTest::keyClicks(m_view, u"x"_s);
    // Shift+Home had selected all seven characters, so the first key after the lock is lifted
    // replaces the whole text.
    QCOMPARE(m_view->text(), u"x"_s);
}

// Appends to a read-only view, as a loader does, and checks that this is no user edit: the caret
// stays, nothing can be undone and the text is not modified.
void TestTextView::chunksAppendWhileLoading()
{
    show(u"first\r"_s);
    m_view->setReadOnly(true);
    // Makes the view lay out and draw its first text now. The chunks then have to update a kept
    // layout, which the comparison at the end would show to be stale.
    m_view->viewport()->grab();
    m_view->setCaret(2);
    for (const QString& chunk : {u"\nsecond li"_s, u"ne\r\nthird"_s, lines(100)})
        m_view->appendChunk(chunk);
    QCOMPARE(m_view->text(), u"first\r\nsecond line\r\nthird"_s + lines(100));
    QCOMPARE(m_view->caret(), 2);
    // "first", "second line", the hundred lines of which the first begins with "third", and the
    // empty one after the last break: 2 + 100 + 1.
    QCOMPARE(m_view->buffer()->lineCount(), 103);
    QVERIFY(!m_view->isUndoAvailable());
    QVERIFY(!m_view->isModified());
    QVERIFY(m_view->verticalScrollBar()->maximum() > 50);
    m_view->clearFocus();
    QApplication::processEvents();
    TextView fresh;
    fresh.setFocusPolicy(Qt::NoFocus);
    fresh.resize(m_view->size());
    fresh.setPalette(m_view->palette());
    fresh.setText(m_view->text());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QCOMPARE(m_view->viewport()->grab().toImage(), fresh.viewport()->grab().toImage());
}

// A no-break space, a paragraph separator and a noncharacter must come through copy and cut as
// they are. Only the CR LF changes: the clipboard gets a plain LF for it.
void TestTextView::clipboardKeepsEveryCharacter()
{
    const QString text = u"a\u00a0b\u2029c\r\nd\ufdd0e"_s;
    show(text);
    m_view->selectAll();
    m_view->copy();
    QCOMPARE(QApplication::clipboard()->text(), u"a\u00a0b\u2029c\nd\ufdd0e"_s);
    m_view->cut();
    QCOMPARE(m_view->text(), QString());
    QCOMPARE(QApplication::clipboard()->text(), u"a\u00a0b\u2029c\nd\ufdd0e"_s);
    // Paste puts CR LF for every line break it brings.
    QApplication::clipboard()->setText(u"x\ny\rz\r\n"_s);
    QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_view->text(), u"x\r\ny\r\nz\r\n"_s);
    QCOMPARE(m_view->caret(), m_view->buffer()->length());
    m_view->setSelection(0, 1);
    // Removes the selected "x" alone, not the whole text, and unlike cut() leaves the clipboard as
    // it was.
    m_view->clear();
    QCOMPARE(m_view->text(), u"\r\ny\r\nz\r\n"_s);
    QCOMPARE(QApplication::clipboard()->text(), u"x\ny\rz\r\n"_s);
}

void TestTextView::dropInsertsText()
{
    show(u"one two"_s);
    // The drag events hold only a pointer to this, so it has to outlive all three of them.
    QMimeData data;
    data.setText(u"new\n"_s);
    QWidget* vp = m_view->viewport();
    // Offset 4 is the t of "two", so the text goes in there and not at the view's caret, which is
    // still at 0.
    const QPoint at = pointOf(4);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move);
    QVERIFY(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(vp, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(m_view->text(), u"one new\r\ntwo"_s);
    // The drop leaves what it brought selected. The buffer holds CR LF, but selectedText() gives
    // the break as LF, the same form that copy() puts on the clipboard.
    QCOMPARE(m_view->selectedText(), u"new\n"_s);
    m_view->undo();
    QCOMPARE(m_view->text(), u"one two"_s);
}

// With the custom policy the view shows no menu but passes the request on. The event reaches the
// viewport while the signal comes from the view, so the position must not be shifted on the way.
void TestTextView::contextMenuIsTheWindowsOwn()
{
    show(u"text"_s);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    QSignalSpy requested(m_view, &QWidget::customContextMenuRequested);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 12), m_view->viewport()->mapToGlobal(QPoint(10, 12)));
    QApplication::sendEvent(m_view->viewport(), &event);
    QCOMPARE(requested.count(), 1);
    // In viewport coordinates, as the window maps them.
    QCOMPARE(requested.at(0).at(0).toPoint(), QPoint(10, 12));
}

void TestTextView::strayBytesShowTheirValue()
{
    // A byte that is no UTF-8 is held as U+DCNN; it shows as a box of one column holding its value.
    const QString text = u"a"_s + QChar(0xDCE9) + u"b"_s + QChar(0xDC80) + u"c \u00A0d"_s;
    show(text);
    const QImage image = m_view->viewport()->grab().toImage();
    // The box of one character, from its own caret position to the next one's. The first pixel
    // column is left out, as the caret may be drawn there and would count as ink.
    const auto cell = [&](qsizetype offset) {
        const QRect from = m_view->cursorRect(offset);
        const QRect to = m_view->cursorRect(offset + 1);
        return QRect(from.left() + 1, from.top(), to.left() - from.left() - 1, from.height());
    };
    QCOMPARE(cell(1).width(), cell(0).width());
    QVERIFY(inkIn(image, cell(1)).left >= 0);
    QVERIFY(inkIn(image, cell(3)).left >= 0);
    // Two different bytes have to look different; a common replacement sign for both would fail
    // here.
    QVERIFY(image.copy(cell(1)) != image.copy(cell(3)));
    // A blank is blank: the ink is the stray byte's own.
    QCOMPARE(inkIn(image, cell(6)).left, -1);
    QCOMPARE(m_view->text(), text);
}

void TestTextView::preeditShowsWithoutChangingTheText()
{
    show(u"ab"_s);
    m_view->setCaret(1);
    const QRect before = m_view->cursorRect();
    QVERIFY(m_view->inputMethodQuery(Qt::ImEnabled).toBool());
    // The attribute puts the composing caret after both letters, at position 2, and its length of
    // 1 makes it visible; 0 would hide it.
    QInputMethodEvent preedit(u"ka"_s, {{QInputMethodEvent::Cursor, 2, 1, {}}});
    QApplication::sendEvent(m_view, &preedit);
    QCOMPARE(m_view->text(), u"ab"_s);
    QCOMPARE(m_view->caret(), 1);
    // The caret follows the preedit text, and the b moves right to make room for it.
    QVERIFY(m_view->cursorRect().left() > before.left());
    const QImage image = m_view->viewport()->grab().toImage();
    const Ink ink = inkIn(image, image.rect());
    // An empty preedit ends the composition without a commit: the b moves back left and the caret
    // rectangle is the one from before.
    QInputMethodEvent none(QString(), {});
    QApplication::sendEvent(m_view, &none);
    const QImage plain = m_view->viewport()->grab().toImage();
    QVERIFY(inkIn(plain, plain.rect()).right < ink.right);
    QCOMPARE(m_view->cursorRect(), before);

    QInputMethodEvent commit;
    // Committed text is a real edit at the caret: one character goes in at 1, so the caret is at
    // 2, and the queries that the input method makes must see the new state.
    commit.setCommitString(u"\u304b"_s);
    QApplication::sendEvent(m_view, &commit);
    QCOMPARE(m_view->text(), u"a\u304bb"_s);
    QCOMPARE(m_view->caret(), 2);
    QCOMPARE(m_view->inputMethodQuery(Qt::ImSurroundingText).toString(), u"a\u304bb"_s);
    QCOMPARE(m_view->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
    // The input method asks in the view's coordinates while cursorRect() is in the viewport's,
    // hence the shift by the viewport's position.
    QCOMPARE(m_view->inputMethodQuery(Qt::ImCursorRectangle).toRectF().toRect(),
        m_view->cursorRect().translated(m_view->viewport()->pos()));
}

void TestTextView::primarySelection()
{
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard->supportsSelection())
        QSKIP("This platform has no PRIMARY selection (offscreen has none); the person-level run covers X11");
    show(u"pick this word"_s);
    QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, {}, pointOf(6));
    QCOMPARE(clipboard->text(QClipboard::Selection), u"this"_s);
    clipboard->setText(u"middle"_s, QClipboard::Selection);
    // A middle click pastes where it lands, at offset 0, and not at the caret, which is still at
    // the word that was double-clicked.
    QTest::mouseClick(m_view->viewport(), Qt::MiddleButton, {}, pointOf(0));
    QCOMPARE(m_view->text(), u"middlepick this word"_s);
}

void TestTextView::accessibleTextOnALargeDocument()
{
    const QString text = lines(100000);
    show(text);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(m_view);
    QVERIFY(node);
    QCOMPARE(node->role(), QAccessible::EditableText);
    QAccessibleTextInterface* textNode = node->textInterface();
    QVERIFY(textNode);
    QVERIFY(node->editableTextInterface());
    QCOMPARE(textNode->characterCount(), text.size());

    const QString line = u"line 50000 of the page\r\n"_s;
    const int middle = int(text.indexOf(line));
    int start = 0;
    int end = 0;
    // The line comes with its CR LF, so the end offset is the start of the next line: 24
    // characters on.
    QCOMPARE(textNode->textAtOffset(middle + 3, QAccessible::LineBoundary, &start, &end), line);
    QCOMPARE(start, middle);
    QCOMPARE(end, middle + line.size());
    QCOMPARE(textNode->textAtOffset(middle + 6, QAccessible::WordBoundary, &start, &end), u"50000"_s);
    QCOMPARE(textNode->textAfterOffset(middle + 3, QAccessible::LineBoundary, &start, &end),
        u"line 50001 of the page\r\n"_s);
    QCOMPARE(textNode->textBeforeOffset(middle + 3, QAccessible::LineBoundary, &start, &end),
        u"line 49999 of the page\r\n"_s);
    QCOMPARE(textNode->textAtOffset(middle + 2, QAccessible::CharBoundary, &start, &end), u"n"_s);
    QCOMPARE(textNode->text(middle, middle + 4), u"line"_s);

    // Caret and selection, both ways.
    textNode->setSelection(0, middle, middle + 4);
    QCOMPARE(m_view->selectedText(), u"line"_s);
    QCOMPARE(textNode->selectionCount(), 1);
    textNode->selection(0, &start, &end);
    QCOMPARE(start, middle);
    QCOMPARE(end, middle + 4);
    QCOMPARE(textNode->cursorPosition(), middle + 4);

    // Extents where the characters are drawn, each line at its own height.
    const int next = middle + int(line.size());
    const QRect first = textNode->characterRect(middle + 1);
    const QRect second = textNode->characterRect(next + 1);
    const QRect caret = m_view->cursorRect(middle + 1);
    // Accessible rectangles are in screen coordinates, so the viewport's caret position has to be
    // mapped before the two can be compared.
    QCOMPARE(first.topLeft(), m_view->viewport()->mapToGlobal(caret.topLeft()));
    QCOMPARE(second.top(), first.top() + caret.height());
    QCOMPARE(second.left(), first.left());
    QVERIFY(first.width() > 0);
    QCOMPARE(first.height(), caret.height());
    // Asks at the middle of the glyph and expects the character under the point.
    QCOMPARE(textNode->offsetAtPoint(first.center()), middle + 1);
    QCOMPARE(textNode->offsetAtPoint(second.center()), next + 1);

    // Editing through it.
    node->editableTextInterface()->replaceText(middle, middle + 4, u"LINE"_s);
    QCOMPARE(textNode->text(middle, middle + 10), u"LINE 50000"_s);
    node->editableTextInterface()->deleteText(middle, middle + 5);
    QCOMPARE(textNode->text(middle, middle + 5), u"50000"_s);
}

namespace {

// Global because the update handler is a plain function, which can carry no state of its own. The
// texts hold entries for insertions and removals alone, so their indexes do not match those of the
// events.
QList<QAccessible::Event> g_events;
QList<QString> g_eventTexts;

void recordEvent(QAccessibleEvent* event)
{
    g_events.append(event->type());
    if (event->type() == QAccessible::TextInserted)
        g_eventTexts.append(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
    else if (event->type() == QAccessible::TextRemoved)
        g_eventTexts.append(static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved());
}

} // namespace

void TestTextView::accessibleEventsFollowEdits()
{
    show(u"abc"_s);
    QAccessible::setActive(true);
    // Activation can be without effect where the platform has no bridge, so it is asked for again
    // before any event is expected.
    if (!QAccessible::isActive())
        QSKIP("No accessibility bridge on this platform (offscreen has none): tst_TextView_x11 runs this on AT-SPI");
    QAccessible::installUpdateHandler(recordEvent);
    g_events.clear();
    g_eventTexts.clear();
    m_view->setCaret(1);
    QVERIFY(g_events.contains(QAccessible::TextCaretMoved));
    g_events.clear();
    QTest::keyClicks(m_view, u"X"_s);
    QTest::keyClick(m_view, Qt::Key_Delete);
    // Taken out before the checks, since a failed one returns from the test at once and would
    // leave the handler in place for what runs after.
    QAccessible::installUpdateHandler(nullptr);
    QVERIFY(g_events.contains(QAccessible::TextInserted));
    QVERIFY(g_events.contains(QAccessible::TextRemoved));
    // X typed at 1 turns "abc" into "aXbc" with the caret at 2, so Delete removes the b. The order
    // of the list also shows that the insertion was reported first.
    QCOMPARE(g_eventTexts, (QList<QString> {u"X"_s, u"b"_s}));
}

void TestTextView::editInTheMiddleOfALongLine_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("proportional");
    QTest::newRow("unwrapped") << false << false;
    QTest::newRow("wrapped") << true << false;
    // Pieces not laid out yet are counted by an estimate that a proportional font misses.
    QTest::newRow("unwrapped, proportional font") << false << true;
    QTest::newRow("wrapped, proportional font") << true << true;
}

// Works on one line of about two million characters, which the view lays out in pieces. Edits,
// caret moves, hit tests and drawing in its middle and at its end must agree, although most of the
// line lies out of view.
void TestTextView::editInTheMiddleOfALongLine()
{
    QFETCH(bool, wrap);
    QFETCH(bool, proportional);
    if (proportional)
        m_view->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
    QString line;
    line.reserve(2 * 1024 * 1024);
    int word = 0;
    while (line.size() < 2 * 1024 * 1024)
        line += u"<p>word%1</p> "_s.arg(word++);
    show(line);
    if (wrap)
        m_view->setScrollBars(TextView::ScrollBars::Vertical);
    const qsizetype middle = line.size() / 2;
    m_view->setCaret(middle);
    QTest::keyClicks(m_view, u"XY"_s);
    // Reads 6 characters around the edit: two from before it, the XY, and the two that followed
    // the caret.
    QCOMPARE(m_view->buffer()->text(middle - 2, 6), line.mid(middle - 2, 2) + u"XY"_s + line.mid(middle, 2));
    QCOMPARE(m_view->buffer()->length(), line.size() + 2);
    QApplication::processEvents();
    // The caret is in view, and hit-testing finds the characters around it where they are drawn.
    QVERIFY(m_view->viewport()->rect().contains(m_view->cursorRect().center()));
    // A round trip from offset to point and back, just before the typed letters, right after them
    // at the caret, and a little further on.
    for (const qsizetype at : {middle - 1, middle + 2, middle + 5})
        QCOMPARE(m_view->offsetAt(pointOf(at)), at);
    // The text is drawn around the caret wherever it goes, up to the line's end (the caret itself, which
    // draws ink too, is off: the view has no focus while grabbed).
    for (const qsizetype at : {middle, line.size() * 9 / 10, line.size() + 2}) {
        m_view->setCaret(at);
        QApplication::processEvents();
        m_view->clearFocus();
        const QRect caret = m_view->cursorRect();
        QVERIFY2(m_view->viewport()->rect().contains(caret.center()), qPrintable(QString::number(at)));
        const QImage image = m_view->viewport()->grab().toImage();
        const Ink ink = inkIn(image, QRect(0, caret.top(), image.width(), caret.height()));
        // Ink on the caret's row and to the left of it shows that the piece before the caret was
        // drawn and the row not left blank.
        QVERIFY2(ink.left >= 0 && ink.left < caret.left(), qPrintable(QString::number(at)));
        // The keys sent after the loop need the focus back.
        m_view->setFocus();
    }
    m_view->setCaret(middle + 2);
    // Across the laid-out pieces: Shift+End reaches the end of the row, End then Home come back.
    QTest::keyClick(m_view, Qt::Key_End, Qt::ShiftModifier);
    QVERIFY(m_view->caret() > middle + 2);
    // Unwrapped, the row is the whole line, so End reaches the end of the text. Wrapped, it stops
    // at the end of the row, which is only known to lie past the caret.
    if (!wrap)
        QCOMPARE(m_view->caret(), line.size() + 2);
    // One undo takes out both letters, although the caret has been moved around and a selection
    // made since they were typed.
    QTest::keyClick(m_view, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(m_view->buffer()->length(), line.size());
    QCOMPARE(m_view->text(), line);
    // A delete of a long span across many pieces, then typing in its place.
    m_view->setSelection(1000, line.size() - 1000);
    QTest::keyClicks(m_view, u"Z"_s);
    QCOMPARE(m_view->text(), line.left(1000) + u"Z"_s + line.right(1000));
    QCOMPARE(m_view->offsetAt(pointOf(1001)), 1001);
}

// Makes the main() that creates the application and runs the test class. The generated file
// included after it holds the meta-object code for the Q_OBJECT class, which is needed here
// because the class is declared in a source file and not in a header.
QTEST_MAIN(TestTextView)
#include "tst_TextView.moc"
