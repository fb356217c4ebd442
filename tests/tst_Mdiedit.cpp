/*
 * Opens one document window inside a real main frame and checks its layout, menus, file bar,
 * clipboard commands, closing and file loading. Before each test and each data row init() makes a
 * new frame with one child window, sets its text to "Hello World" and empties the clipboard;
 * cleanup() then ends the fixture. The tests act through key presses, mouse clicks and named menu
 * items, and read the outcome from the Document, the clipboard and the state of the items. The
 * pointers set in init() are shared by the tests and last no longer than the window they came
 * from.
 */
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QClipboard>
#include <QFontInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSet>
#include <QTemporaryDir>
#include <QToolButton>

using namespace GuiTest;

class TestMdiedit : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowAsDesigned();
    void fileBarAsDesigned();
    void popUpHoldsCutCopyPaste();
    void tabTypesATab();
    void clipboardCommands_data();
    void clipboardCommands();
    void cutAndCopyKeepEveryCharacter();
    void itemsFollowSelectionAndClipboard();
    void fileBarActsThroughItems();
    void delKeyWithoutSelectionIsTheEditorsDel();
    void closeDestroysTheWindow_data();
    void closeDestroysTheWindow();
    void loadKeepsEveryCharacter_data();
    void loadKeepsEveryCharacter();

private:
    // Searches from the document window, not from the main frame: both hold items under the same
    // names, New1 for one, so the starting object decides which is found.
    QAction* action(const char* name) const { return findAction(form, QLatin1String(name)); }
    void select(int from, int to);

    // Plain pointers into the current window, set again by init() for every test. They do not keep
    // the window alive, so after it is closed they must not be used.
    TEditForm* form = nullptr;
    TextView* memo = nullptr;
    Document* doc = nullptr;
};

void TestMdiedit::init()
{
    // When this check fails QtTest skips the test itself, so no test runs with stale pointers.
    QVERIFY(begin());
    form = frame->NewChild();
    memo = form->memo();
    doc = form->document();
    // Gives the offsets the tests rely on: "Hello" is 0 to 5, the space is at 5, "World" is 6 to
    // 11. The text must also count as unmodified, since the copy row of clipboardCommands()
    // expects isModified() to stay false.
    doc->setText(QStringLiteral("Hello World"));
    // The clipboard belongs to the whole application and outlives the frame, so text left by one
    // test would otherwise enable Paste in the next.
    QGuiApplication::clipboard()->clear();
}

void TestMdiedit::cleanup()
{
    QCOMPARE(end(), QStringList());
}

// The range is half open: select(6, 11) in "Hello World" takes the five characters of "World".
void TestMdiedit::select(int from, int to)
{
    doc->select(from, to);
}

void TestMdiedit::windowAsDesigned()
{
    QCOMPARE(memo->objectName(), QStringLiteral("Memo1"));
    QCOMPARE(memo->geometry(), QRect(0, 56, 529, 302));
    // QFontInfo describes the font really in use, so a requested fixed-pitch font that was
    // replaced by a proportional one is caught here.
    QVERIFY(QFontInfo(memo->font()).fixedPitch());
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    auto* tagBar = form->findChild<QWidget*>(QStringLiteral("Panel1"));
    QVERIFY(tagBar);
    // The right edge is 128 + 401 = 529, the same as that of Memo1.
    QCOMPARE(tagBar->geometry(), QRect(128, 0, 401, 49));
    // Memo1 keeps its size when the window is resized.
    form->parentWidget()->resize(300, 200);
    QCOMPARE(memo->size(), QSize(529, 302));

    const QStringList captions = {QStringLiteral("&New"), QStringLiteral("&Open"), QStringLiteral("&Close"), QString(),
        QStringLiteral("&Save"), QStringLiteral("Save &As..."), QString(), QStringLiteral("&Print"),
        QStringLiteral("Prin&t Setup..."), QString(), QStringLiteral("E&xit")};
    // The merged menus come in a fixed order: index 0 is File, index 1 is Edit.
    // itemsFollowSelectionAndClipboard() takes the Edit menu by the same index.
    QCOMPARE(menuBarTitles(form->mergedMenus().at(0)->actions()), captions);
    QCOMPARE(menuBarTitles(form->mergedMenus().at(1)->actions()),
        QStringList(
            {QStringLiteral("Cu&t"), QStringLiteral("&Copy"), QStringLiteral("&Paste"), QStringLiteral("De&lete"),
                QString(), QStringLiteral("Select &All"), QString(), QStringLiteral("&Undo"), QStringLiteral("&Redo"),
                QString(), QStringLiteral("&Find..."), QStringLiteral("Find &Next"), QStringLiteral("Find Pre&vious"),
                QStringLiteral("R&eplace..."), QStringLiteral("F&ind in Files..."), QStringLiteral("&Go to Line...")}));
    // Each item, separators included, belongs to one menu: one shared by two would show or hide in both.
    QSet<const QAction*> items;
    for (const QMenu* menu : form->mergedMenus())
        for (const QAction* item : menu->actions()) {
            // The set compares addresses, not titles, so equal captions in two menus pass and one
            // object met twice fails.
            QVERIFY2(!items.contains(item), qPrintable(menu->objectName() + QLatin1Char('/') + item->objectName()));
            items.insert(item);
        }
    QCOMPARE(action("Delete1")->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(action("Save1")->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    QCOMPARE(action("Print1")->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
}

void TestMdiedit::fileBarAsDesigned()
{
    // Buttons and hints are matched by index and run down each column before the next: index 5 is
    // SpeedButton26 at (64, 32), whose hint is "Copy". A change to one list needs the same change
    // in the other.
    const QList<std::pair<const char*, QRect>> buttons = {{"SpeedButton19", {0, 0, 25, 25}},
        {"SpeedButton20", {0, 32, 25, 25}}, {"SpeedButton21", {32, 0, 25, 25}}, {"SpeedButton22", {32, 32, 25, 25}},
        {"SpeedButton25", {64, 0, 25, 25}}, {"SpeedButton26", {64, 32, 25, 25}}, {"SpeedButton27", {96, 0, 25, 25}},
        {"SpeedButton28", {96, 32, 25, 25}}};
    const QStringList hints
        = {QStringLiteral("New"), QStringLiteral("Open"), QStringLiteral("Print"), QStringLiteral("Save"),
            QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Delete")};
    auto* fileBar = form->findChild<QWidget*>(QStringLiteral("Panel2"));
    // Just large enough for the buttons: 96 + 25 = 121 wide and 32 + 25 = 57 high.
    QCOMPARE(fileBar->geometry(), QRect(0, 0, 121, 57));
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button = fileBar->findChild<QToolButton*>(QLatin1String(buttons.at(i).first));
        QVERIFY2(button, buttons.at(i).first);
        QCOMPARE(button->geometry(), buttons.at(i).second);
        QCOMPARE(button->toolTip(), hints.at(i));
        // A button that took the focus would pull it out of the text; fileBarActsThroughItems()
        // checks that it is still there after the clicks.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        // Two pictures: normal and disabled.
        QVERIFY(!button->icon().pixmap(16, QIcon::Normal).isNull());
        QVERIFY(!button->icon().pixmap(16, QIcon::Disabled).isNull());
    }
}

void TestMdiedit::popUpHoldsCutCopyPaste()
{
    auto* popUp = form->findChild<QMenu*>(QStringLiteral("MemoPopUp"));
    QVERIFY(popUp);
    QCOMPARE(menuBarTitles(popUp->actions()),
        QStringList({QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("Paste")}));
    // Opening it runs the refresh: nothing selected, nothing on the clipboard.
    emit memo->customContextMenuRequested(QPoint(5, 5));
    QTRY_VERIFY(popUp->isVisible());
    QVERIFY(!action("Cut2")->isEnabled());
    QVERIFY(!action("Copy2")->isEnabled());
    QVERIFY(!action("Paste2")->isEnabled());
    // An open pop-up takes the keyboard and mouse input, so it is closed before the test ends.
    popUp->hide();
}

void TestMdiedit::tabTypesATab()
{
    // Tab usually moves the focus to the next widget. Both results are checked below: the
    // character is in the text, and the focus has not moved.
    doc->setCaret(0);
    QTest::keyClick(memo, Qt::Key_Tab);
    QCOMPARE(doc->text(), QStringLiteral("\tHello World"));
    QCOMPARE(QApplication::focusWidget(), memo);
}

void TestMdiedit::clipboardCommands_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("clipboardBefore");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<QString>("clipboardAfter");
    // "World" is selected each time.
    QTest::newRow("cut") << int(Qt::Key_X) << QString() << QStringLiteral("Hello ") << QStringLiteral("World");
    QTest::newRow("copy") << int(Qt::Key_C) << QString() << QStringLiteral("Hello World") << QStringLiteral("World");
    QTest::newRow("paste") << int(Qt::Key_V) << QStringLiteral("there") << QStringLiteral("Hello there")
                           << QStringLiteral("there");
    // The clipboard starts with "kept" so that a Delete which worked like Cut would show up as
    // "World" there.
    QTest::newRow("delete") << int(Qt::Key_Delete) << QStringLiteral("kept") << QStringLiteral("Hello ")
                            << QStringLiteral("kept");
}

void TestMdiedit::clipboardCommands()
{
    QFETCH(int, key);
    QFETCH(QString, clipboardBefore);
    QFETCH(QString, textAfter);
    QFETCH(QString, clipboardAfter);
    // The cut and copy rows pass a null string, which leaves the clipboard empty as init() made
    // it.
    if (!clipboardBefore.isNull())
        QGuiApplication::clipboard()->setText(clipboardBefore);
    select(6, 11);
    const auto modifier = key == Qt::Key_Delete ? Qt::NoModifier : Qt::ControlModifier;
    // Sent to whatever has the focus, not to memo directly, so the row also fails if a new window
    // does not put the focus in its text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifier);
    QCOMPARE(doc->text(), textAfter);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboardAfter);
    // Copy is the one row whose text stays "Hello World", so it expects false; cut, paste and
    // delete expect true.
    QCOMPARE(form->isModified(), textAfter != QLatin1String("Hello World"));

    QVERIFY(triggerAction(form, QStringLiteral("SelectAll1")));
    QCOMPARE(doc->selectedText(), textAfter);
}

void TestMdiedit::cutAndCopyKeepEveryCharacter()
{
    // QTextDocument's own plain-text conversion turns a no-break space into a space and U+2028
    // into a line feed, so these two characters show whether the text bypasses it.
    const QString text = QString::fromUtf16(u"a\u00a0b\u2028c\r\nd");
    doc->setText(text);
    doc->selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    // On the clipboard the CR LF pair is a single LF, which makes 7 characters of the 8. Pasting
    // below must restore the pair to give the 8 again.
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf16(u"a\u00a0b\u2028c\nd"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(doc->text(), QString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(doc->text(), text);
}

void TestMdiedit::itemsFollowSelectionAndClipboard()
{
    // Edit menu opened with nothing selected and nothing on the clipboard.
    QMenu* edit = form->mergedMenus().at(1);
    // popup() returns at once, unlike exec(), so the test can go on while the menu is open.
    edit->popup(QPoint(0, 0));
    QTRY_VERIFY(edit->isVisible());
    edit->hide();
    for (const char* name : {"Cut1", "Copy1", "Delete1", "Cut2", "Copy2", "Paste1", "Paste2"})
        QVERIFY2(!action(name)->isEnabled(), name);
    QVERIFY(action("SelectAll1")->isEnabled());

    // A real selection enables the items at once, so the shortcut works without reopening a menu.
    select(0, 5);
    // The paste items are left out because the clipboard is still empty; they follow the
    // clipboard, not the selection.
    for (const char* name : {"Cut1", "Copy1", "Delete1", "Cut2", "Copy2"})
        QVERIFY2(action(name)->isEnabled(), name);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Hello"));
    QVERIFY(action("Paste1")->isEnabled());
    QVERIFY(action("Paste2")->isEnabled());

    QGuiApplication::clipboard()->clear();
    QVERIFY(!action("Paste1")->isEnabled());
    QVERIFY(!action("Paste2")->isEnabled());
    // Ctrl+V with nothing to paste changes nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(doc->text(), QStringLiteral("Hello World"));
}

void TestMdiedit::fileBarActsThroughItems()
{
    auto click = [this](const char* name) {
        QTest::mouseClick(form->findChild<QToolButton*>(QLatin1String(name)), Qt::LeftButton);
    };
    select(0, 5);
    click("SpeedButton26"); // Copy
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Hello"));
    click("SpeedButton25"); // Cut
    // The copy before left the selection in place, so Cut removes the same "Hello". The caret then
    // goes to the end, at 6, and Paste gives " WorldHello".
    QCOMPARE(doc->text(), QStringLiteral(" World"));
    doc->setCaret(doc->length());
    click("SpeedButton27"); // Paste
    QCOMPARE(doc->text(), QStringLiteral(" WorldHello"));
    select(0, 1);
    click("SpeedButton28"); // Delete
    QCOMPARE(doc->text(), QStringLiteral("WorldHello"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Hello"));
    // Cut with nothing selected does nothing.
    click("SpeedButton25");
    QCOMPARE(doc->text(), QStringLiteral("WorldHello"));
    QCOMPARE(QApplication::focusWidget(), memo);

    // Counted relative to the present number, since init() has already opened a window.
    const int before = int(frame->documents().size());
    click("SpeedButton19"); // New
    QCOMPARE(frame->documents().size(), before + 1);
}

// Delete1 has the Delete key as its shortcut, but a disabled action does not claim its key. With
// nothing selected the key therefore reaches the text view, which removes the character after the
// caret. If the item stayed enabled, it would take the key.
void TestMdiedit::delKeyWithoutSelectionIsTheEditorsDel()
{
    doc->setCaret(0);
    QVERIFY(!action("Delete1")->isEnabled());
    QTest::keyClick(memo, Qt::Key_Delete);
    QCOMPARE(doc->text(), QStringLiteral("ello World"));
}

void TestMdiedit::closeDestroysTheWindow_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Close item") << false;
    QTest::newRow("close box") << true;
}

void TestMdiedit::closeDestroysTheWindow()
{
    QFETCH(bool, closeBox);
    // QPointer turns null when its object is destroyed, which the plain member pointers cannot
    // show.
    QPointer<TEditForm> guard = form;
    QPointer<QWidget> sub = form->parentWidget();
    if (closeBox)
        QVERIFY(sub->close());
    else
        QVERIFY(triggerAction(form, QStringLiteral("Close1")));
    // Waits with the event loop running, because a window may be destroyed some time after close()
    // returns. No prompt is answered here, so the document has to be unmodified.
    QTRY_VERIFY(guard.isNull());
    QTRY_VERIFY(sub.isNull());
    QVERIFY(frame->documents().isEmpty());
    QVERIFY(frame->isVisible());
}

void TestMdiedit::loadKeepsEveryCharacter_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("LF only") << QByteArray("a\nb\n") << QStringLiteral("a\r\nb\r\n");
    QTest::newRow("CR only") << QByteArray("a\rb") << QStringLiteral("a\r\nb");
    QTest::newRow("mixed") << QByteArray("a\r\n\nb\r\r\n") << QStringLiteral("a\r\n\r\nb\r\n\r\n");
    // The length is given on both sides because the NUL inside would otherwise end the string
    // after "a".
    QTest::newRow("NUL and controls") << QByteArray("a\0b\x01\x1f", 5)
                                      << QString::fromUtf16(u"a\u0000b\u0001\u001f", 5);
    QTest::newRow("no-break space") << QByteArray("a\xc2\xa0 b") << QString::fromUtf16(u"a\u00a0 b");
    // E9 followed by a space is not valid UTF-8, so the bytes are read as Windows-1252, where 80
    // is the euro sign.
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9 \x80") << QString::fromUtf16(u"caf\u00e9 \u20ac");
    // The literal is split because "\xfe" directly followed by "a" would be read as one longer
    // escape. The 6 bytes are the mark FF FE and two little-endian characters; the mark itself
    // does not become text.
    QTest::newRow("UTF-16 with mark") << QByteArray("\xff\xfe"
                                                    "a\0\n\0",
        6) << QStringLiteral("a\r\n");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestMdiedit::loadKeepsEveryCharacter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const QString path = dir->filePath(QStringLiteral("file.htm"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    // Closing writes out the buffered bytes, so the window reads the complete file.
    f.close();
    TEditForm* opened = frame->openDocument(path);
    QVERIFY(opened);
    QCOMPARE(opened->document()->text(), text);
    QCOMPARE(opened->windowTitle(), QStringLiteral("file.htm"));
    // Turning line ends into CR LF while loading does not count as an edit, even where the text
    // now differs from the bytes on disk.
    QVERIFY(!opened->isModified());
}

QTEST_MAIN(TestMdiedit)
#include "tst_Mdiedit.moc"
