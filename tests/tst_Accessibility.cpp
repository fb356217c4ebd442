#include "GuiTest.h"
#include "HtmlTools.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "PageCheckDialog.h"
#include "TextView.h"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QMap>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

using namespace GuiTest;

// What assistive technology reads of one node of the accessible tree.
struct Node
{
    QString objectName;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
};

// The accessible tree below root as a screen reader walks it, keyed by each node's object name.
static QMap<QString, Node> readTree(QObject* root)
{
    QMap<QString, Node> nodes;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
        if (!node || depth > 12)
            return;
        if (QObject* object = node->object(); object && !object->objectName().isEmpty())
            nodes.insert(object->objectName(),
                {object->objectName(), node->role(), node->text(QAccessible::Name),
                    node->text(QAccessible::Description)});
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    return nodes;
}

// The labels whose names changed, in order, as the accessibility bridge was told.
static QList<QPointer<QObject>> g_renamed;

static void recordRename(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::NameChanged && qobject_cast<QLabel*>(event->object()))
        g_renamed.append(event->object());
}

static QString spokenName(QWidget* widget)
{
    QAccessibleInterface* node = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return node ? node->text(QAccessible::Name) : QStringLiteral("(no such control)");
}

class TestAccessibility : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tagButtons_data();
    void tagButtons();
    void fileBarButtonsAreTheirHints();
    void everyControlIsNamedAndDescribed();
    void tabOrderOfADocumentWindow();
    void everyMenuCommandHasAKey();
    void resultsAreHeard();

private:
    TEditForm* other = nullptr;
    TEditForm* form = nullptr;
};

void TestAccessibility::init()
{
    QVERIFY(begin());
    other = frame->NewChild();
    form = frame->NewChild();
    QCOMPARE(QApplication::focusWidget(), form->memo());
}

void TestAccessibility::cleanup()
{
    QCOMPARE(end(), QStringList());
}

void TestAccessibility::tagButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QKeySequence>("keys");
    const auto row = [](const char* button, const char* name, const char* keys) {
        QTest::newRow(button) << QString::fromLatin1(button) << QString::fromLatin1(name)
                              << QKeySequence(QString::fromLatin1(keys));
    };
    row("Bold", "Bold", "Alt+Shift+B");
    row("Italic", "Italic", "Alt+Shift+I");
    row("Underlime", "Underline", "Alt+Shift+U");
    row("P", "Paragraph", "Alt+Shift+P");
    row("Header", "Heading", "Alt+Shift+H");
    row("HREF", "Link", "Alt+Shift+K");
    row("BR", "Line break", "Alt+Shift+Return");
    row("HeaderHR", "Horizontal rule", "Alt+Shift+R");
    row("name", "Anchor name", "Alt+Shift+N");
    row("Preformated", "Preformatted", "Alt+Shift+E");
    row("Tables", "Table", "Alt+Shift+T");
    row("Lists", "Bulleted list", "Alt+Shift+L");
    row("Bulleted", "List item", "Alt+Shift+M");
    row("Images", "Image", "Alt+Shift+G");
    row("Button1", "Numbered list", "Alt+Shift+O");
    row("Button2", "Table row", "Alt+Shift+W");
    row("Button4", "Definition list", "Alt+Shift+D");
    row("Button7", "Table heading", "Alt+Shift+A");
    row("Button8", "Table cell", "Alt+Shift+C");
}

// Each tag button is named after its tag, runs from the keyboard in the active document only, and its
// description says what its command really does to the text.
void TestAccessibility::tagButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QKeySequence, keys);
    const Node node = readTree(form).value(button);
    QCOMPARE(node.objectName, button);
    QCOMPARE(node.role, QAccessible::Button);
    QCOMPARE(node.name, name);

    const QString before = other->document()->text();
    TextView* memo = form->memo();
    Document* doc = form->document();
    doc->setText(QStringLiteral("x"));
    doc->selectAll();
    QTest::keySequence(memo, keys);
    // A shortcut animates the button's click before it fires.
    QTRY_VERIFY(doc->text() != QLatin1String("x"));
    QCOMPARE(QApplication::focusWidget(), memo);
    QCOMPARE(other->document()->text(), before);

    const QString result = doc->text();
    const qsizetype at = result.indexOf(u'x');
    const QString expected = at < 0
        ? QStringLiteral("%1: insert %2 at the caret").arg(name, result)
        : QStringLiteral("%1: wrap the selection in %2 %3").arg(name, result.left(at), result.mid(at + 1));
    QCOMPARE(node.description, expected);
}

// The file bar's buttons are read out by the hints they show, and their commands are the document window's
// menu items of the same name.
void TestAccessibility::fileBarButtonsAreTheirHints()
{
    const QMap<QString, Node> tree = readTree(form);
    const QList<QToolButton*> buttons
        = form->findChild<QWidget*>(QStringLiteral("Panel2"))->findChildren<QToolButton*>();
    QCOMPARE(buttons.size(), 8);
    QStringList items;
    for (QMenu* menu : form->mergedMenus()) {
        for (const QAction* a : menu->actions())
            items.append(a->text().remove(u'&'));
    }
    for (const QToolButton* b : buttons) {
        const Node node = tree.value(b->objectName());
        QCOMPARE(node.name, b->toolTip());
        QVERIFY2(node.description.startsWith(b->toolTip() + QStringLiteral(": ")), qPrintable(node.description));
        QVERIFY2(items.contains(b->toolTip()), qPrintable(b->toolTip()));
    }
}

// Everything in the windows a user can reach is read out with a name and a description: both document
// windows and the main window with its About and Help panels shown.
void TestAccessibility::everyControlIsNamedAndDescribed()
{
    QVERIFY(triggerAction(frame.get(), QStringLiteral("About1")));
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Help")));
    const QMap<QString, Node> tree = readTree(frame.get());
    QVERIFY(tree.contains(QStringLiteral("Memo1")));
    QStringList unnamed;
    QStringList checked;
    for (QWidget* w : frame->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<TextView*>(w)
            || qobject_cast<QLineEdit*>(w) || qobject_cast<QTabWidget*>(w) || qobject_cast<QMdiArea*>(w)
            || w->objectName().startsWith(QLatin1String("Panel"));
        // Ours only: the parts Qt builds into its own widgets (a tab bar's scroll arrows) and the dialogs
        // kept for later are named by Qt.
        if (!control || w->window() != frame.get() || w->objectName().isEmpty()
            || w->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<QTabBar*>(w->parentWidget()))
            continue;
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
        QVERIFY(node);
        checked.append(w->objectName());
        if (node->text(QAccessible::Name).trimmed().isEmpty() || node->text(QAccessible::Description).isEmpty())
            unnamed.append(w->objectName());
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u',')));
    // Both documents' controls and the main window's panels were among those read.
    for (const char* name : {"Bold", "SpeedButton19", "Button8", "Panel1"})
        QCOMPARE(checked.count(QLatin1String(name)), 2);
    for (const char* name : {"Buttok", "Credits", "Memo2", "Edit1", "MdiClient"})
        QVERIFY2(checked.contains(QLatin1String(name)), name);
    QCOMPARE(readTree(form).value(QStringLiteral("Memo1")).name, QStringLiteral("Document text"));
    QCOMPARE(readTree(form).value(QStringLiteral("Memo1")).role, QAccessible::EditableText);
}

void TestAccessibility::tabOrderOfADocumentWindow()
{
    // The text first, then the tag bar's push buttons as they read, row by row; round within the window.
    const QStringList order = {QStringLiteral("Memo1"), QStringLiteral("Button7"), QStringLiteral("Button1"),
        QStringLiteral("Button8"), QStringLiteral("Button2"), QStringLiteral("Button4")};
    QStringList forward;
    form->findChild<QWidget*>(QStringLiteral("Button7"))->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < order.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QCOMPARE(focus->window(), frame.get());
        QVERIFY(form->isAncestorOf(focus));
        forward.append(focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(forward, order.mid(1) + order.mid(0, 1));

    // The text keeps Tab for itself; Shift+Tab leaves it backwards.
    QStringList backward;
    form->memo()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < order.size(); ++i) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(form->isAncestorOf(focus));
        backward.append(focus->objectName());
        QTest::keyClick(focus, Qt::Key_Backtab, Qt::ShiftModifier);
    }
    QStringList reversed(order.crbegin(), order.crend());
    QCOMPARE(backward, reversed.mid(reversed.size() - 1) + reversed.mid(0, reversed.size() - 1));
}

// Every menu command can be chosen from the keyboard: each menu and item carries an accelerator, unique in
// its menu.
void TestAccessibility::everyMenuCommandHasAKey()
{
    QStringList missing;
    const auto check = [&missing](const QString& where, const QList<QAction*>& items) {
        QList<QChar> keys;
        for (const QAction* a : items) {
            if (a->isSeparator())
                continue;
            const QString text = a->text();
            const qsizetype amp = text.indexOf(u'&');
            if (amp < 0 || amp + 1 >= text.size()) {
                missing.append(where + QStringLiteral("/") + text);
                continue;
            }
            const QChar key = text.at(amp + 1).toLower();
            if (keys.contains(key))
                missing.append(where + QStringLiteral("/") + text + QStringLiteral(" (repeated key)"));
            keys.append(key);
        }
    };
    check(QStringLiteral("bar"), frame->menuBar()->actions());
    for (const QAction* item : frame->menuBar()->actions()) {
        if (QMenu* menu = item->menu<QMenu*>()) {
            emit menu->aboutToShow();
            check(item->text(), menu->actions());
        }
    }
    QCOMPARE(missing, QStringList());
}

// What a result label or the encoding label says is what a screen reader reads as its name, and each new
// message is told to it. The events need an accessibility bridge: tst_Accessibility_x11 runs this on AT-SPI.
void TestAccessibility::resultsAreHeard()
{
    QAccessible::setActive(true);
    const bool bridge = QAccessible::isActive();
    if (bridge)
        QAccessible::installUpdateHandler(recordRename);
    g_renamed.clear();
    const auto renamed = [](QObject* label) {
        const qsizetype count = g_renamed.count(label);
        g_renamed.removeAll(label);
        return count;
    };

    // Find: "Not found", then nothing once another document is searched.
    form->document()->setText(QStringLiteral("abc"));
    QVERIFY(triggerAction(form, QStringLiteral("Find1")));
    QWidget* find = frame->findChild<QDialog*>(QStringLiteral("FindDialog"));
    QVERIFY(find);
    auto* findResult = find->findChild<QLabel*>(QStringLiteral("StatusLabel"));
    find->findChild<QLineEdit*>(QStringLiteral("FindText"))->setText(QStringLiteral("zzz"));
    QTest::mouseClick(find->findChild<QPushButton*>(QStringLiteral("FindNextButton")), Qt::LeftButton);
    QCOMPARE(spokenName(findResult), QStringLiteral("Not found: zzz"));
    QCOMPARE(QAccessible::queryAccessibleInterface(findResult)->text(QAccessible::Description),
        QStringLiteral("Search result"));
    const qsizetype notFound = renamed(findResult);
    frame->mdiArea()->activateNextSubWindow();
    QCOMPARE(frame->activeEditForm(), other);
    QCOMPARE(spokenName(findResult), QString());
    const qsizetype cleared = renamed(findResult);
    find->close();

    // Go to Line: the refusal, then nothing once the number is typed again.
    QStringList goToLine;
    auto answer = whenModal<QDialog>([&goToLine](QDialog* dialog, Answer&) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("LineText"));
        auto* said = dialog->findChild<QLabel*>(QStringLiteral("StatusLabel"));
        QTest::keyClicks(field, QStringLiteral("99"));
        QTest::keyClick(field, Qt::Key_Return);
        goToLine << spokenName(said) << QString::number(g_renamed.count(said));
        QTest::keyClick(field, Qt::Key_Backspace);
        goToLine << spokenName(said) << QString::number(g_renamed.count(said));
        dialog->reject();
    });
    QVERIFY(triggerAction(other, QStringLiteral("GoToLine1")));
    QVERIFY(answer->answered);
    QCOMPARE(goToLine.value(0), QStringLiteral("There is no line 99: the lines go from 1 to 17."));
    QCOMPARE(goToLine.value(2), QString());

    // The encoding: its label and its value, told again only when the value changes.
    QTemporaryDir folder;
    const QString path = writeFile(folder, QStringLiteral("page.html"), "<p>caf\xC3\xA9</p>\r\n");
    TEditForm* opened = frame->openDocument(path);
    QVERIFY(opened);
    auto* encoding = opened->findChild<QLabel*>(QStringLiteral("EncodingLabel"));
    QVERIFY(encoding);
    QCOMPARE(spokenName(encoding), QStringLiteral("Encoding: UTF-8"));
    renamed(encoding);
    QVERIFY(triggerAction(opened, QStringLiteral("ReopenAs_windows-1252")));
    QCOMPARE(encoding->text(), QStringLiteral("windows-1252"));
    QCOMPARE(spokenName(encoding), QStringLiteral("Encoding: windows-1252"));
    const qsizetype reopened = renamed(encoding);
    emit opened->findChild<QMenu*>(QStringLiteral("ReopenWithEncoding1"))->aboutToShow();
    const qsizetype unchanged = renamed(encoding);

    // Check Page: the summary is read by what it counts.
    opened->document()->setText(QStringLiteral("<p>one<foo>two</foo>"));
    QVERIFY(triggerAction(opened, QStringLiteral("CheckPage1")));
    PageCheckDialog* check = opened->htmlTools()->pageCheck();
    QVERIFY(check);
    auto* summary = check->findChild<QLabel*>(QStringLiteral("Summary"));
    QVERIFY(summary);
    QTRY_VERIFY2(spokenName(summary).contains(QStringLiteral(" errors, ")), qPrintable(spokenName(summary)));
    check->close();

    QAccessible::installUpdateHandler(nullptr);
    if (!bridge)
        QSKIP("No accessibility bridge offscreen: tst_Accessibility_x11 checks the events on AT-SPI");
    QCOMPARE(notFound, 1);
    QCOMPARE(cleared, 1);
    QCOMPARE(goToLine.value(1), QStringLiteral("1"));
    QCOMPARE(goToLine.value(3), QStringLiteral("2"));
    QCOMPARE(reopened, 1);
    QCOMPARE(unchanged, 0);
}

QTEST_MAIN(TestAccessibility)
#include "tst_Accessibility.moc"
