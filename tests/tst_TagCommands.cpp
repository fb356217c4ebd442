/*
 * Drives the tag buttons of an editing form with simulated mouse clicks and compares text,
 * selection, caret, clipboard and focus with what each row expects. Selections are written into
 * the strings: setMarked() loads such a string into the document, click() presses a button, and
 * markedText() turns the result back into the same notation, so one comparison covers text and
 * selection together. init() runs before each data row and gives it a new child form, and the
 * form, memo and doc pointers it sets are shared by the helpers. Commands also read and change the
 * clipboard, which outlives a form, so tests that depend on its content set it themselves.
 */
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>

using namespace GuiTest;

namespace {

// A text with its selection marked: '[' is the anchor and ']' the caret end, '|' a caret with nothing selected.
struct Marked
{
    QString text;
    // Both are offsets into text, where the markers no longer count. A backward selection has its
    // anchor above its position.
    int anchor = 0;
    int position = 0;
};

// The length of a text as a selection reads it: a CR LF line break comes out as one LF.
int selectedLength(const QString& raw)
{
    // For example "line\r\n" has six characters and one pair, so it reads as five. A lone CR or LF
    // counts as it is.
    return int(raw.size() - raw.count(QStringLiteral("\r\n")));
}

// Offsets are taken from the text collected so far, so a marker never shifts the one after it:
// "a]bc[d" gives the text "abcd" with position 1 and anchor 3. The three marker characters
// therefore can't appear as ordinary text in a marked string.
Marked parseMarked(const QString& marked)
{
    Marked m;
    // Stays -1 when the string has no such marker, so a marked string needs either '|' or both
    // brackets.
    int anchor = -1;
    int position = -1;
    for (const QChar c : marked) {
        if (c == QLatin1Char('['))
            anchor = int(m.text.size());
        else if (c == QLatin1Char(']'))
            position = int(m.text.size());
        else if (c == QLatin1Char('|'))
            anchor = position = int(m.text.size());
        else
            m.text += c;
    }
    m.anchor = anchor;
    m.position = position;
    return m;
}

} // namespace

// QObject has to be the first base, as moc requires. The fixture supplies frame, begin() and
// end().
class TestTagCommands : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tagBarAsDesigned_data();
    void tagBarAsDesigned();
    void commands_data();
    void commands();
    void newDocumentTitleInBold();
    void emptySelectionWrapsTheClipboardsText();
    void wrapKeepsTheSelectionWhole_data();
    void wrapKeepsTheSelectionWhole();
    void focusAfterClick_data();
    void focusAfterClick();
    void undoIsOneStep_data();
    void undoIsOneStep();

private:
    [[nodiscard]] bool click(const QString& button) const;
    void setMarked(const QString& marked);
    QString markedText() const;

    // Set anew by init() for each row, with memo and doc taken from this form. Nothing here
    // deletes them.
    TEditForm* form = nullptr;
    TextView* memo = nullptr;
    Document* doc = nullptr;
};

void TestTagCommands::init()
{
    QVERIFY(begin());
    form = frame->NewChild();
    memo = form->memo();
    doc = form->document();
    // Tests start with the focus in the text, and focusAfterClick() relies on it: its Bold row
    // expects the focus to be still there after the click.
    QCOMPARE(QApplication::focusWidget(), memo);
    // The clipboard belongs to the application, so a text left by an earlier row would otherwise
    // be wrapped by the next one.
    QGuiApplication::clipboard()->clear();
}

void TestTagCommands::cleanup()
{
    // Any string that end() returns fails the row that has just run.
    QCOMPARE(end(), QStringList());
}

bool TestTagCommands::click(const QString& button) const
{
    // Looks the button up by object name, not caption. The common base class finds tool buttons
    // and push buttons alike. A missing or hidden button gives false, which the callers' QVERIFY
    // turns into a failure.
    auto* b = form->findChild<QAbstractButton*>(button);
    if (!b || !b->isVisible())
        return false;
    // A mouse press, unlike a call of click(), also moves the focus as the button's focus policy
    // says, which focusAfterClick() tests.
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

void TestTagCommands::setMarked(const QString& marked)
{
    const Marked m = parseMarked(marked);
    doc->setText(m.text);
    // The offsets refer to the new text, so the selection can only follow setText().
    doc->select(m.anchor, m.position);
    discardChanges(form);
}

// The document's text with its selection or caret marked as setMarked() reads it.
QString TestTagCommands::markedText() const
{
    QString text = doc->text();
    if (!doc->hasSelection())
        return text.insert(doc->caret(), QLatin1Char('|'));
    const bool forward = doc->anchor() < doc->caret();
    const int start = int(std::min(doc->anchor(), doc->caret()));
    const int end = int(std::max(doc->anchor(), doc->caret()));
    // The later marker goes in first, because inserting at the start would move the end by one.
    // With "abcd", anchor 3 and caret 1, '[' goes in at 3 and then ']' at 1, giving "a]bc[d".
    text.insert(end, forward ? QLatin1Char(']') : QLatin1Char('['));
    text.insert(start, forward ? QLatin1Char('[') : QLatin1Char(']'));
    return text;
}

void TestTagCommands::tagBarAsDesigned_data()
{
    QTest::addColumn<bool>("push");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<QString>("style");

    const QString times = QStringLiteral("Times New Roman");
    const QString system = QStringLiteral("System");
    // The row name is also the button's object name, by which the test finds it. The geometry is
    // x, y, width and height within the parent, and neighbours share a pixel column: Bold covers x
    // 16 to 40 and Italic starts at 40.
    auto row = [](const char* name, bool push, const char* caption, QRect geometry, const QString& family,
                   int pointSize, const char* style) {
        QTest::newRow(name) << push << QString::fromLatin1(caption) << geometry << family << pointSize
                            << QString::fromLatin1(style);
    };
    row("Bold", false, "B", {16, 8, 25, 33}, times, 12, "b");
    row("Italic", false, "I", {40, 8, 25, 33}, times, 12, "bi");
    row("Underlime", false, "U", {64, 8, 25, 33}, times, 10, "bu");
    row("P", false, "P", {104, 0, 25, 25}, system, 10, "");
    row("Header", false, "H", {128, 0, 25, 25}, system, 10, "");
    row("HREF", false, "HREF", {176, 0, 41, 25}, system, 10, "");
    row("BR", false, "BR", {104, 24, 25, 25}, system, 10, "");
    row("HeaderHR", false, "HR", {128, 24, 25, 25}, system, 10, "");
    row("name", false, "NAME", {216, 24, 41, 25}, system, 10, "");
    row("Preformated", false, "PRE", {216, 0, 41, 25}, system, 10, "");
    row("Tables", false, "TBL", {280, 0, 33, 25}, system, 10, "");
    row("Lists", false, "UL", {352, 0, 25, 25}, system, 10, "");
    row("Bulleted", false, "LI", {352, 24, 25, 25}, system, 10, "");
    row("Images", false, "IMG", {176, 24, 41, 25}, system, 10, "");
    row("Button1", true, "OL", {376, 0, 25, 25}, system, 10, "");
    row("Button2", true, "TR", {312, 24, 25, 25}, system, 10, "");
    row("Button4", true, "DL", {376, 24, 25, 25}, system, 10, "");
    row("Button7", true, "TH", {312, 0, 25, 25}, system, 10, "b");
    row("Button8", true, "TD", {280, 24, 33, 25}, system, 10, "");
}

void TestTagCommands::tagBarAsDesigned()
{
    QFETCH(bool, push);
    QFETCH(QString, caption);
    QFETCH(QRect, geometry);
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    QFETCH(QString, style);

    auto* tagBar = form->findChild<QWidget*>(QStringLiteral("Panel1"));
    QVERIFY(tagBar);
    // Equals the number of rows, so a button added to the bar without a row of its own fails every
    // row.
    QCOMPARE(tagBar->findChildren<QAbstractButton*>().size(), 19);
    auto* button = tagBar->findChild<QAbstractButton*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(button);
    QCOMPARE(qobject_cast<QPushButton*>(button) != nullptr, push);
    QCOMPARE(qobject_cast<QToolButton*>(button) != nullptr, !push);
    // Tool buttons leave the focus where it is and push buttons take it on a click.
    QCOMPARE(button->focusPolicy(), push ? Qt::StrongFocus : Qt::NoFocus);
    QCOMPARE(button->text(), caption);
    QCOMPARE(button->geometry(), geometry);
    QVERIFY(button->isVisible());
    const QFont font = button->font();
    QCOMPARE(font.family(), family);
    QCOMPARE(font.pointSize(), pointSize);
    QCOMPARE(font.bold(), style.contains(QLatin1Char('b')));
    QCOMPARE(font.italic(), style.contains(QLatin1Char('i')));
    QCOMPARE(font.underline(), style.contains(QLatin1Char('u')));
}

void TestTagCommands::commands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("before");
    // A null string: the clipboard holds something, but no text.
    QTest::addColumn<QString>("clipboardBefore");
    QTest::addColumn<QString>("after");

    // A null clipboard pointer becomes a null string, which commands() recognises with isNull().
    auto row = [](const char* name, const char* button, const char16_t* before, const char16_t* clipboard,
                   const char16_t* after) {
        QTest::newRow(name) << QString::fromLatin1(button) << QString::fromUtf16(before)
                            << (clipboard ? QString::fromUtf16(clipboard) : QString()) << QString::fromUtf16(after);
    };
    // The rows show two kinds of command. Wrapping ones put their tags around the selection or,
    // with nothing selected, around the clipboard's text. HREF, BR, HR, NAME, IMG and TR put a
    // fixed text in place of the selection and ignore what the clipboard holds. Either way the
    // caret ends up behind the inserted text with nothing selected.
    row("B wraps the selection", "Bold", u"say [Hello] now", u"old", u"say <b>Hello</b>| now");
    row("I wraps a backward selection", "Italic", u"a]bc[d", u"", u"a<i>bc</i>|d");
    row("U wraps the selection", "Underlime", u"[x]", u"old", u"<u>x</u>|");
    row("P wraps the clipboard's text at the caret", "P", u"Hi | there", u"World", u"Hi <P>World</P>| there");
    row("H wraps the selection", "Header", u"[Title]\r\nrest", u"", u"<H2>Title</H2>|\r\nrest");
    row("HREF inserts at the caret", "HREF", u"go | now", u"junk", u"go <A HREF=\" \"> </a>| now");
    row("BR replaces the selection", "BR", u"one [two] three", u"old", u"one <BR>| three");
    row("HR inserts into an empty text", "HeaderHR", u"|", nullptr, u"<HR>|");
    row("NAME replaces the selection", "name", u"[old]", u"", u"<a name=\" \"> </a>|");
    row("PRE wraps lines", "Preformated", u"[a\r\nb]\r\n", u"", u"<PRE>a\r\nb</PRE>|\r\n");
    row("TBL wraps the selection", "Tables", u"[row]", u"", u"<TABLE>row</TABLE>|");
    row("UL with no text on the clipboard", "Lists", u"a|b", nullptr, u"a<UL></UL>|b");
    row("LI wraps the selection", "Bulleted", u"- [item]", u"", u"- <LI>item</LI>|");
    row("IMG inserts at the end", "Images", u"x|", u"", u"x<IMG  SRC=\" \" align=left> </a>|");
    row("OL wraps the selection", "Button1", u"[a]", u"", u"<OL>a</OL>|");
    row("TR replaces the selection", "Button2", u"[cell]", u"old", u"<TR>|");
    row("DL wraps the clipboard's text", "Button4", u"|", u"term", u"<DL>term</DL>|");
    row("TH wraps the selection", "Button7", u"[h]", u"", u"<TH>h</TH>|");
    row("TD wraps the selection", "Button8", u"[d]x", u"", u"<TD>d</TD>|x");
}

void TestTagCommands::commands()
{
    QFETCH(QString, button);
    QFETCH(QString, before);
    QFETCH(QString, clipboardBefore);
    QFETCH(QString, after);

    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboardBefore.isNull()) {
        auto* picture = new QMimeData;
        picture->setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
        // The clipboard takes ownership of the data, so it isn't deleted here.
        clipboard->setMimeData(picture);
    } else {
        clipboard->setText(clipboardBefore);
    }
    setMarked(before);

    QVERIFY(click(button));
    QCOMPARE(markedText(), after);
    QVERIFY(form->isModified());
    const QMimeData* left = clipboard->mimeData();
    // An empty text() alone would also fit a cleared clipboard or one holding only a picture, so
    // hasText() is needed to show that an empty text was put there.
    QVERIFY(left && left->hasText());
    QCOMPARE(clipboard->text(), QString());

    // Paste stays enabled and pastes nothing.
    auto* edit = form->findChild<QMenu*>(QStringLiteral("Edit1"));
    // The menu is never opened here, so the signal is sent by hand to run whatever is connected to
    // it before Paste1 is triggered.
    emit edit->aboutToShow();
    QVERIFY(triggerAction(form, QStringLiteral("Paste1")));
    QCOMPARE(markedText(), after);
}

void TestTagCommands::newDocumentTitleInBold()
{
    const QString title = QStringLiteral("My Web Page Name");
    // Works on the text a new form starts with, so there is no setMarked() here.
    const qsizetype at = doc->find(title);
    QVERIFY(at >= 0);
    doc->select(at, at + title.size());
    QVERIFY(click(QStringLiteral("Bold")));
    // The title fills its line, so the tags enclose the whole line. The neighbouring lines and the
    // line count are checked for stray changes, and the 4 added to the caret's expected place is
    // the length of "</b>".
    QCOMPARE(doc->line(2), QStringLiteral("<b>My Web Page Name</b>"));
    // The caret at the end of that line.
    QCOMPARE(doc->caret(), doc->find(QStringLiteral("</b>")) + 4);
    QCOMPARE(doc->line(1), QStringLiteral("<HEAD><TITLE><H1>"));
    QCOMPARE(doc->line(3), QStringLiteral("</H1></TITLE></HEAD>"));
    QCOMPARE(doc->lineCount(), 17);
}

void TestTagCommands::emptySelectionWrapsTheClipboardsText()
{
    setMarked(QStringLiteral("[World] "));
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("World"));
    // Drops the selection and puts the caret behind the trailing space, so that P has to take its
    // text from the clipboard.
    doc->setCaret(doc->length());
    QVERIFY(click(QStringLiteral("P")));
    QCOMPARE(markedText(), QStringLiteral("World <P>World</P>|"));
    // Right after a tag command the clipboard holds an empty text: an empty pair.
    QVERIFY(click(QStringLiteral("Lists")));
    QCOMPARE(markedText(), QStringLiteral("World <P>World</P><UL></UL>|"));
}

void TestTagCommands::wrapKeepsTheSelectionWhole_data()
{
    QTest::addColumn<QString>("selected");
    QTest::newRow("255 characters") << QString(255, QLatin1Char('x'));
    // Three different letters make a lost, repeated or swapped stretch visible.
    QTest::newRow("300 characters") << QString(100, QLatin1Char('a')) + QString(100, QLatin1Char('b'))
            + QString(100, QLatin1Char('c'));
    QTest::newRow("three lines") << QStringLiteral("first\r\n\r\n\tthird line");
    QTest::newRow("ending in a line break") << QStringLiteral("line\r\n");
    QTest::newRow("non-ASCII") << QString::fromUtf16(u"caf\u00e9 \u20ac \u65e5\u672c \U0001F600 \u00e4\u00f6\u00fc");
    // The length is passed because fromUtf16() would otherwise stop at the first NUL.
    QTest::newRow("no-break space, line separator, NUL") << QString::fromUtf16(u"a\u00a0b\u2028c\u0000d", 8);
}

void TestTagCommands::wrapKeepsTheSelectionWhole()
{
    QFETCH(QString, selected);
    // The angle brackets touch the selection on both sides, so a tag placed one character off
    // shows up in the comparison.
    const QString prefix = QStringLiteral("before\r\n<<");
    const QString suffix = QStringLiteral(">>\r\nafter");
    setMarked(prefix + QLatin1Char('[') + selected + QLatin1Char(']') + suffix);
    // "first\r\n\r\n\tthird line" has 20 characters and two pairs, so 18 are expected. Only the
    // selection is read this way: the document keeps its CR LF breaks, and the comparison after
    // the click expects them unchanged.
    QCOMPARE(doc->selectedText().size(), selectedLength(selected));

    QVERIFY(click(QStringLiteral("Bold")));
    QCOMPARE(markedText(), prefix + QStringLiteral("<b>") + selected + QStringLiteral("</b>|") + suffix);
}

void TestTagCommands::focusAfterClick_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("after");
    QTest::newRow("B leaves it in the text")
        << QStringLiteral("Bold") << QStringLiteral("Memo1") << QStringLiteral("<b>x</b>|");
    QTest::newRow("OL takes it") << QStringLiteral("Button1") << QStringLiteral("Button1")
                                 << QStringLiteral("<OL>x</OL>|");
}

void TestTagCommands::focusAfterClick()
{
    QFETCH(QString, button);
    QFETCH(QString, focus);
    QFETCH(QString, after);
    setMarked(QStringLiteral("[x]"));
    QVERIFY(click(button));
    QCOMPARE(markedText(), after);
    // Without a focus widget the next line would dereference null.
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
}

void TestTagCommands::undoIsOneStep_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("before");
    QTest::newRow("wrap a selection") << QStringLiteral("Bold") << QStringLiteral("say [Hello] now");
    QTest::newRow("wrap lines") << QStringLiteral("Preformated") << QStringLiteral("a\r\n]b\r\nc[\r\nd");
    QTest::newRow("wrap at the caret") << QStringLiteral("P") << QStringLiteral("a|b");
    QTest::newRow("insert over a backward selection") << QStringLiteral("BR") << QStringLiteral("one ]two[ three");
}

void TestTagCommands::undoIsOneStep()
{
    QFETCH(QString, button);
    QFETCH(QString, before);
    // An earlier edit, so that undoing more than the command would show.
    setMarked(QStringLiteral("|"));
    QTest::keyClicks(memo, QStringLiteral("!"));
    const Marked m = parseMarked(before);
    doc->setCaret(doc->length());
    doc->insert(m.text);
    // The "!" typed before moves everything by one: "say [Hello] now" has anchor 4 and position 9,
    // which become 5 and 10.
    doc->select(m.anchor + 1, m.position + 1);
    const QString expected = QLatin1Char('!') + before;
    QCOMPARE(markedText(), expected);

    // Gives the row with a bare caret something to wrap: "a|b" after the "!" becomes
    // "!a<P>clip</P>|b".
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    QVERIFY(click(button));
    // Had the click done nothing, the comparison after the undo could not show that the command is
    // one step.
    QVERIFY(markedText() != expected);
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    // The comparison is retried while events are processed, until it holds or times out. Leftover
    // tags would mean the command took several steps, and a lost "!" or lost text that undo went
    // too far. The markers also require the old selection back, with its direction.
    QTRY_COMPARE(markedText(), expected);
}

QTEST_MAIN(TestTagCommands)
#include "tst_TagCommands.moc"
