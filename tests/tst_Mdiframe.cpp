/*
 * Drives the main frame as a user would and checks its start-up layout, new and opened documents,
 * failed opens, menu merging, keyboard focus and the arrangement of the document windows. init()
 * gives each test and data row a frame without documents, and the test adds what it needs.
 * frame->documents() lists the document forms with the newest last, while the QMdiArea lists the
 * sub-windows that hold them. A modal dialog or message box blocks the call that opens it, so its
 * answer is always set up before the action that brings it up. New pages count as modified, so
 * tests that close them clear that state or answer the prompt.
 */
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProcess>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>

using namespace GuiTest;

namespace {

// The left and right ends of the dark pixels in one row of text of a view as the screen shows it (row 0 at
// the top of its text area); an empty pair when the row shows no text.
std::pair<int, int> inkOfRow(TextView* memo, int row)
{
    // grab() has the widget paint itself, so the result does not depend on other windows lying
    // over it.
    const QImage image = memo->viewport()->grab().toImage();
    const int height = qCeil(QFontMetricsF(memo->font()).height());
    // With a row height of 16, row 2 covers y from 4 + 32 = 36 up to, but not including, 52.
    const int top = 4 + row * height;
    int left = -1;
    int right = -1;
    // A row that reaches past the lower edge is cut off there, since reading a pixel outside the
    // image is not valid.
    for (int y = top; y < std::min(top + height, image.height()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Grey runs from 0 to 255 and the darker half counts as ink, so the pale edge pixels
            // of smoothed letters are ignored. This relies on dark text on a light background.
            if (qGray(image.pixel(x, y)) >= 128)
                continue;
            left = left < 0 ? x : std::min(left, x);
            right = std::max(right, x);
        }
    }
    // The right end is made exclusive, so right - left is the width: ink in columns 4 to 51 gives
    // (4, 52), which is 48 wide. Without ink both ends are 0 and the width is 0.
    return left < 0 ? std::pair(0, 0) : std::pair(left, right + 1);
}

} // namespace

// Keeps no fields of its own: each test builds its documents from an empty frame, so it does not
// depend on the tests before it. The slots ending in _data supply the rows for the test of the
// same name, and init() and cleanup() run around every row.
class TestMdiframe : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsAsDesigned();
    void newDocumentHoldsTheTemplate();
    void newDocumentShowsTheTemplateFromTheTop_data();
    void newDocumentShowsTheTemplateFromTheTop();
    void twoNewDocumentsAreIndependent();
    void newDocumentHistoryStartsAfterTheTemplate();
    void openCancelledCreatesNoWindow();
    void openFilterShowsHtmlFiles();
    void openLoadsIntoANewWindow();
    void openingTwiceGivesTwoWindows();
    void openWithTheCompletionListShowing();
    void failedOpenLeavesNoWindow_data();
    void failedOpenLeavesNoWindow();
    void menuBarMergesTheActiveDocument();
    void shortcutsReachOnlyTheActiveDocument();
    void windowMenuListsDocuments();
    void switchingDocumentsFocusesTheirText();
    void closingActivatesTheDocumentActiveBefore();
    void tileStacksWindowsAcrossTheWidth();
    void cascadeKeepsEachWindowsSize();
    void mdiAreaFollowsTheWindowSize();
    void everyPartOfEveryDocumentCanBeReached();
    void documentWindowShowsWhole_data();
    void documentWindowShowsWhole();
    void laterWindowsCascadeInsideTheArea_data();
    void laterWindowsCascadeInsideTheArea();
    void windowCommandsWithoutDocuments();
    void arrangeIconsLinesUpMinimised();
    void exitClosesTheMainWindow();

private:
    TEditForm* openThroughDialog(const QString& path);
};

void TestMdiframe::init()
{
    QVERIFY(begin());
}

void TestMdiframe::cleanup()
{
    QCOMPARE(end(), QStringList());
}

// Opens path through the Open dialog of the main frame and returns the new document. Null covers
// every failure: the item could not be triggered, no dialog was answered, or the number of
// documents did not grow by exactly one.
TEditForm* TestMdiframe::openThroughDialog(const QString& path)
{
    const int before = int(frame->documents().size());
    // Set up first, because triggering Open1 returns only after the dialog has been closed.
    auto answer = acceptFileDialog(path);
    if (!triggerAction(frame.get(), QStringLiteral("Open1")))
        return nullptr;
    // Without the count a failed open would hand back the last of the older documents as if it
    // were the new one.
    if (!answer->answered || frame->documents().size() != before + 1)
        return nullptr;
    return frame->documents().constLast();
}

void TestMdiframe::startsAsDesigned()
{
    QCOMPARE(frame->windowTitle(), QStringLiteral("Quillery"));
    QCOMPARE(frame->pos(), QPoint(35, 21));
    auto* status = frame->findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
    QVERIFY(status);
    // The designed size with a row for the status bar below the documents, which have the designed client
    // area.
    QCOMPARE(frame->size(), QSize(551, 447 + status->height()));
    // The status bar height is added to the window and not taken from the documents. With a menu
    // bar 22 high, the area is 447 - 22 = 425 high.
    QCOMPARE(frame->mdiArea()->geometry(), QRect(0, 0, 551, 447 - frame->menuBar()->height()));
    QVERIFY(!frame->windowIcon().isNull());
    QCOMPARE(menuBarTitles(frame->menuBar()->actions()),
        QStringList(
            {QStringLiteral("&File"), QStringLiteral("&Window"), QStringLiteral("&About"), QStringLiteral("&Help")}));
    // About and Help are commands on the bar itself, not drop-down menus.
    QVERIFY(!frame->menuBar()->actions().at(2)->menu<QMenu*>());
    QVERIFY(!frame->menuBar()->actions().at(3)->menu<QMenu*>());
    QVERIFY(findAction(frame.get(), QStringLiteral("New1")));
    QCOMPARE(findAction(frame.get(), QStringLiteral("New1"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    QCOMPARE(findAction(frame.get(), QStringLiteral("Open1"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(findAction(frame.get(), QStringLiteral("Open1"))->text(), QStringLiteral("&Open..."));

    // The area starts at y 0, so its height is also the first row below it, where the bar begins.
    QCOMPARE(status->pos(), QPoint(8, frame->mdiArea()->height()));
    QCOMPARE(status->width(), 529);
    QCOMPARE(status->geometry().bottom(), frame->centralWidget()->rect().bottom());
    QVERIFY(status->isVisible());
    // Direct children only, so that a label nested inside another widget of the bar is not taken
    // for a panel.
    const QList<QLabel*> panels = status->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QStringList texts;
    // Starts as a null rectangle, which intersects nothing, so the first panel passes the
    // neighbour check.
    QRect previous;
    for (QLabel* panel : panels) {
        texts.append(panel->text());
        // Each panel shows its text whole: inside the bar, clear of its neighbour, as wide and as tall as the
        // text needs.
        const QRect shown = panel->geometry();
        QVERIFY2(status->rect().contains(shown), qPrintable(panel->text()));
        QVERIFY2(!shown.intersects(previous), qPrintable(panel->text()));
        QVERIFY(panel->width() <= 200);
        // The size hint of a QLabel follows its text and font, so this holds for whatever font the
        // platform supplies.
        QCOMPARE_GE(panel->width(), panel->minimumSizeHint().width());
        QCOMPARE_GE(panel->contentsRect().height(), panel->fontMetrics().height());
        QCOMPARE_GE(panel->height(), panel->minimumSizeHint().height());
        previous = shown;
    }
    QCOMPARE(texts,
        QStringList({QStringLiteral("              Multiply  Pages  Review"),
            QStringLiteral("              Column  Scroll  Content"), QStringLiteral(" Display  Image Control ")}));
    QVERIFY(frame->documents().isEmpty());
}

void TestMdiframe::newDocumentHoldsTheTemplate()
{
    QTest::keyClick(frame.get(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(frame->documents().size(), 1);
    TEditForm* form = frame->documents().constFirst();
    QCOMPARE(form->windowTitle(), QStringLiteral(" "));
    QCOMPARE(form->documentPath(), QString());
    const QString expected = QStringLiteral(
        "<HTML>\r\n<HEAD><TITLE><H1>\r\nMy Web Page Name\r\n</H1></TITLE></HEAD>\r\n<HR>\r\n\r\n"
        "<Frameset Cols=\"168,32\" Frameborder=\"No\">\r\n<Frame Src=\"left_frm.htm\" Name=\"LeftFrame\">\r\n"
        "<Frame Src=\"rght_frm.htm\" Name=\"RightFrame\"\r\n       Scrolling=Auto MarginWidth=0>\r\n</Frameset>\r\n"
        "<BODY background=\"\" >\r\n\r\n</BODY>\r\n<HR>\r\n</HTML>\r\n");
    QCOMPARE(form->document()->text(), expected);
    // The page is in no file yet, so it counts as changed although nobody has typed in it.
    QVERIFY(form->isModified());
    // The caret is on the empty line after the last template line.
    QCOMPARE(form->document()->caret(), form->document()->length());
    QCOMPARE(form->document()->line(16), QString());
    QVERIFY(!form->document()->hasSelection());
    QCOMPARE(frame->activeEditForm(), form);
    QCOMPARE(QApplication::focusWidget(), form->memo());
}

void TestMdiframe::newDocumentShowsTheTemplateFromTheTop_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("fromDocument");
    QTest::newRow("File/New") << QStringLiteral("menu") << false;
    QTest::newRow("Ctrl+N") << QStringLiteral("keys") << false;
    QTest::newRow("document's File/New") << QStringLiteral("menu") << true;
    QTest::newRow("Ctrl+N in a document") << QStringLiteral("keys") << true;
    // The file bar belongs to a document window, so this way needs a document open beforehand;
    // with false the button would be looked up through a null pointer.
    QTest::newRow("file bar's New") << QStringLiteral("button") << true;
}

void TestMdiframe::newDocumentShowsTheTemplateFromTheTop()
{
    QFETCH(QString, way);
    QFETCH(bool, fromDocument);
    if (fromDocument)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    TEditForm* from = fromDocument ? frame->activeEditForm() : nullptr;
    // The cast gives both branches of the conditional one common pointer type. Starting from the
    // document triggers its own New1, starting from the frame triggers the frame's.
    if (way == QStringLiteral("menu"))
        QVERIFY(triggerAction(from ? static_cast<QObject*>(from) : frame.get(), QStringLiteral("New1")));
    else if (way == QStringLiteral("keys"))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    else
        QTest::mouseClick(from->findChild<QToolButton*>(QStringLiteral("SpeedButton19")), Qt::LeftButton);
    // The starting document counts too, so the rows that begin inside one end with two.
    QCOMPARE(frame->documents().size(), fromDocument ? 2 : 1);
    TextView* memo = frame->documents().constLast()->memo();
    QCOMPARE(frame->activeEditForm()->memo(), memo);
    memo->clearFocus(); // no caret in the picture
    // The first lines are drawn from the top of the text area, each as wide as its text.
    const QFontMetrics metrics(memo->font());
    const QStringList first
        = {QStringLiteral("<HTML>"), QStringLiteral("<HEAD><TITLE><H1>"), QStringLiteral("My Web Page Name")};
    for (int row = 0; row < int(first.size()); ++row) {
        const auto [left, right] = inkOfRow(memo, row);
        QVERIFY2(right - left > 0, qPrintable(QStringLiteral("row %1 shows nothing").arg(row)));
        // Letters do not fill their advance exactly, so one average character of difference is
        // allowed. With 8-pixel characters "<HTML>" is 48 wide and 40 to 56 passes. A view
        // scrolled down by one line would show the 17 characters of "<HEAD><TITLE><H1>" in row 0,
        // about 136 wide, and fail.
        QCOMPARE_LE(std::abs(right - left - metrics.horizontalAdvance(first.at(row))), metrics.averageCharWidth());
        // The ink must also begin near the left margin, which fails when the view is scrolled
        // sideways.
        QCOMPARE_LE(left, 4 + metrics.averageCharWidth());
    }
}

void TestMdiframe::twoNewDocumentsAreIndependent()
{
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    TEditForm* first = frame->documents().constFirst();
    // With a document active, Ctrl+N reaches the document window's own New.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(frame->documents().size(), 2);
    TEditForm* second = frame->documents().constLast();
    QCOMPARE(second->windowTitle(), QStringLiteral(" "));
    QVERIFY(second->isModified());
    QTest::keyClicks(second->memo(), QStringLiteral("x"));
    // Both pages started from the same template, so the one typed letter has to be the whole
    // difference. An equal size would mean that the letter went to both or to neither.
    QCOMPARE(first->document()->text().size() + 1, second->document()->text().size());
}

// The template is the page's starting text, not an edit: Undo is greyed right after New and never takes the
// page back to empty; the page still counts as changed.
void TestMdiframe::newDocumentHistoryStartsAfterTheTemplate()
{
    QTest::keyClick(frame.get(), Qt::Key_N, Qt::ControlModifier);
    TEditForm* form = frame->activeEditForm();
    QVERIFY(form);
    const QString page = form->document()->text();
    QAction* undo = findAction(form, QStringLiteral("Undo1"));
    QVERIFY(undo);
    QVERIFY(!undo->isEnabled());
    QTest::keyClick(form->memo(), Qt::Key_Z, Qt::ControlModifier);
    // The key press with an empty history must leave the page alone, not just the greyed item.
    QCOMPARE(form->document()->text(), page);
    QVERIFY(form->isModified());

    // Typing is taken back to the template, no further.
    QTest::keyClicks(form->memo(), QStringLiteral("typed"));
    QVERIFY(undo->isEnabled());
    // One Ctrl+Z takes back all five letters, so typing without a break forms a single undo step.
    QTest::keyClick(form->memo(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(form->document()->text(), page);
    QVERIFY(!undo->isEnabled());
    // Being back at the start of the history does not make the page unmodified, because that start
    // was never saved.
    QVERIFY(form->isModified());
    QCOMPARE(form->document()->caret(), form->document()->length());
    discardChanges(form);
}

void TestMdiframe::openCancelledCreatesNoWindow()
{
    // No folder is listed before the user asks to open a file: the dialog comes with the first Open, and the
    // same one (with the folder it was left in) with every later Open.
    QCOMPARE(frame->findChildren<QFileDialog*>().size(), 0);
    auto answer = rejectDialog();
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
    QVERIFY(answer->answered);
    QVERIFY(frame->documents().isEmpty());
    const QList<QFileDialog*> dialogs = frame->findChildren<QFileDialog*>();
    QCOMPARE(dialogs.size(), 1);
    // A new answer is set up for the second dialog; the first one has already been used.
    answer = rejectDialog();
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
    QVERIFY(answer->answered);
    // The lists hold pointers, so equality means the very same dialog object, not just one dialog
    // again.
    QCOMPARE(frame->findChildren<QFileDialog*>(), dialogs);
}

void TestMdiframe::openFilterShowsHtmlFiles()
{
    // Two names that the first filter should show and two that it should hide, one of them without
    // any extension.
    for (const char* name : {"a.htm", "b.html", "c.txt", "d"})
        QVERIFY(!writeFile(*dir, QLatin1String(name), "x").isEmpty());
    QStringList shown;
    QStringList filters;
    QString selected;
    // The callback captures locals by reference. That works because the trigger below does not
    // return until the dialog is closed, so they are still alive when it runs.
    auto answer = whenModal<QFileDialog>([&](QFileDialog* dialog, Answer&) {
        filters = dialog->nameFilters();
        selected = dialog->selectedNameFilter();
        dialog->setDirectory(dir->path());
        // This is the object name inside Qt's own file dialog; a native platform dialog would have
        // no such child.
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        // The dialog reads the folder in the background, so the rows appear after a while. Waiting
        // for at least 2, not exactly 2, lets a listing with too many names go on to the
        // comparison at the end, which prints them.
        QTRY_VERIFY(view && view->model()->rowCount(view->rootIndex()) >= 2);
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            shown.append(view->model()->index(row, 0, view->rootIndex()).data().toString());
        dialog->reject();
    });
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
    QVERIFY(answer->answered);
    QCOMPARE(filters.size(), 3);
    QCOMPARE(selected, filters.constFirst());
    // Sorted so that the result does not depend on the order in which the dialog lists the files.
    shown.sort();
    QCOMPARE(shown, QStringList({QStringLiteral("a.htm"), QStringLiteral("b.html")}));
}

void TestMdiframe::openLoadsIntoANewWindow()
{
    const QString path = writeFile(*dir, QStringLiteral("page.htm"), "<P>one</P>\n<P>two</P>\n");
    TEditForm* form = openThroughDialog(path);
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QStringLiteral("page.htm"));
    QCOMPARE(form->documentPath(), path);
    QCOMPARE(form->document()->text(), QStringLiteral("<P>one</P>\r\n<P>two</P>\r\n"));
    // An opened file starts with the caret at the top, unlike a new page, where it is at the end.
    QCOMPARE(form->document()->caret(), 0);
    QVERIFY(!form->document()->hasSelection());
    QVERIFY(!form->isModified());
    QCOMPARE(frame->activeEditForm(), form);
}

void TestMdiframe::openingTwiceGivesTwoWindows()
{
    const QString path = writeFile(*dir, QStringLiteral("twice.txt"), "same");
    TEditForm* first = openThroughDialog(path);
    TEditForm* second = openThroughDialog(path);
    QVERIFY(first && second && first != second);
    // The caret of an opened file is at 0, so the typed text lands before "same".
    QTest::keyClicks(second->memo(), QStringLiteral("more "));
    QCOMPARE(first->document()->text(), QStringLiteral("same"));
    QCOMPARE(second->document()->text(), QStringLiteral("more same"));
    QVERIFY(!first->isModified());
    QVERIFY(second->isModified());
}

void TestMdiframe::openWithTheCompletionListShowing()
{
    QVERIFY(!writeFile(*dir, QStringLiteral("page.htm"), "<P>one</P>\n").isEmpty());
    QVERIFY(!writeFile(*dir, QStringLiteral("pages.htm"), "x").isEmpty());
    // Stays false when a waiting check inside the callback fails, because such a check returns
    // from the callback early. The test looks at it once the dialog has closed.
    bool listShown = false;
    // Typed as a person types, the name box offers the matching names; Enter then accepts the dialog.
    auto answer = whenModal<QFileDialog>([&](QFileDialog* dialog, Answer&) {
        dialog->setDirectory(dir->path());
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QTRY_VERIFY(view && view->model()->rowCount(view->rootIndex()) == 2);
        // Again a name from Qt's own file dialog. The keys go in one at a time, since setting the
        // text in one step would not bring up the completion list.
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QTest::keyClicks(nameBox, QStringLiteral("page.htm"));
        QTRY_VERIFY(QApplication::activePopupWidget());
        listShown = true;
        // While a pop-up is open the keyboard belongs to it, so the key is sent there and not to
        // the name box. It has to close the list and accept the dialog in one press.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Return);
    });
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
    QVERIFY(answer->answered);
    QVERIFY(listShown);
    QCOMPARE(frame->documents().size(), 1);
    TEditForm* form = frame->documents().constFirst();
    QCOMPARE(form->windowTitle(), QStringLiteral("page.htm"));
    // The list goes with its dialog, and the next key reaches the new document.
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The focus returns through events after the dialog has gone, so it is waited for.
    QTRY_COMPARE(QApplication::focusWidget(), form->memo());
    QCOMPARE(QApplication::activeWindow(), frame.get());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z);
    // The letter goes in at the caret, which is at 0, and the LF from the file has become CR LF.
    QCOMPARE(form->document()->text(), QStringLiteral("z<P>one</P>\r\n"));
}

void TestMdiframe::failedOpenLeavesNoWindow_data()
{
    QTest::addColumn<QString>("kind");
    // The %1 is filled with the path by the test; a message without it is compared as it stands.
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("Cannot open file %1");
    QTest::newRow("directory") << QStringLiteral("directory") << QStringLiteral("Cannot open file %1");
    // Opening a FIFO for reading normally blocks until something writes to it, so a loader that
    // simply opened it would hang here instead of reporting an error.
    QTest::newRow("fifo") << QStringLiteral("fifo") << QStringLiteral("Cannot open file %1");
    QTest::newRow("too large") << QStringLiteral("large") << QStringLiteral("Text exceeds memo capacity");
}

void TestMdiframe::failedOpenLeavesNoWindow()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // For the "missing" row nothing is created at this path.
    QString path = dir->filePath(kind);
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(dir->path()).mkdir(kind));
    } else if (kind == QLatin1String("fifo")) {
        // execute() waits for the command to finish and returns its exit code, so the FIFO exists
        // before the open is tried.
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {path}), 0);
    } else if (kind == QLatin1String("large")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // resize() sets the length without writing the content. One byte above the limit is the
        // smallest size that must be refused.
        QVERIFY(f.resize(DocumentFile::MaxDocumentBytes + 1));
    }
    auto answer = answerMessageBox(QMessageBox::Ok);
    // Returns only after the message box has been answered, and then gives null.
    QVERIFY(!frame->openDocument(path));
    QVERIFY(answer->answered);
    QCOMPARE(answer->text, message.contains(QLatin1String("%1")) ? message.arg(path) : message);
    QCOMPARE(answer->title, QStringLiteral("Quillery"));
    // Objects passed to deleteLater() go away when their DeferredDelete event is delivered.
    // Sending those events now means that a window discarded after the failed load is gone before
    // the lists are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(frame->documents().isEmpty());
    QVERIFY(frame->mdiArea()->subWindowList().isEmpty());
}

void TestMdiframe::menuBarMergesTheActiveDocument()
{
    const QStringList merged = {QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("&Character"),
        QStringLiteral("H&TML"), QStringLiteral("&Window"), QStringLiteral("&About"), QStringLiteral("&Help")};
    QMenuBar* bar = frame->menuBar();
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    TEditForm* first = frame->documents().constFirst();
    QCOMPARE(menuBarTitles(bar->actions()), merged);
    // The documents have equal menu titles, so the action object itself is compared: it alone
    // tells whose File menu is on the bar.
    QCOMPARE(bar->actions().constFirst(), first->mergedMenus().constFirst()->menuAction());

    QVERIFY(triggerAction(first, QStringLiteral("New1")));
    TEditForm* second = frame->documents().constLast();
    QCOMPARE(menuBarTitles(bar->actions()), merged);
    QCOMPARE(bar->actions().constFirst(), second->mergedMenus().constFirst()->menuAction());

    // The parent of a document form is the QMdiSubWindow around it, which is what the area
    // activates.
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    QCOMPARE(bar->actions().constFirst(), first->mergedMenus().constFirst()->menuAction());

    // Cleared so that closing asks nothing; the close prompt has tests of its own.
    discardChanges(first);
    discardChanges(second);
    QVERIFY(triggerAction(first, QStringLiteral("Close1")));
    QTRY_COMPARE(frame->documents().size(), 1);
    QTRY_COMPARE(bar->actions().constFirst(), second->mergedMenus().constFirst()->menuAction());
    QVERIFY(triggerAction(second, QStringLiteral("Close1")));
    // With the last document gone the bar shows the frame's own File menu again, and Edit,
    // Character and HTML have left it.
    QTRY_COMPARE(menuBarTitles(bar->actions()),
        QStringList(
            {QStringLiteral("&File"), QStringLiteral("&Window"), QStringLiteral("&About"), QStringLiteral("&Help")}));
}

void TestMdiframe::shortcutsReachOnlyTheActiveDocument()
{
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    TEditForm* first = frame->documents().constFirst();
    TEditForm* second = frame->documents().constLast();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier); // nothing bound
    // Both windows have a Copy item on Ctrl+C. If both were live at once Qt would treat the key as
    // ambiguous and trigger neither, so the clipboard would stay without the text.
    second->document()->selectAll();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), second->document()->selectedText());

    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    QCOMPARE(QApplication::focusWidget(), first->memo());
    first->document()->select(0, first->document()->line(0).size());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<HTML>"));
    QVERIFY(first->document()->text().startsWith(QStringLiteral("\r\n<HEAD>")));
    QVERIFY(second->document()->text().startsWith(QStringLiteral("<HTML>\r\n")));
}

void TestMdiframe::windowMenuListsDocuments()
{
    // An ampersand in a menu text marks the underlined letter, so one that belongs to a file name
    // must be doubled to be shown.
    const QString path = writeFile(*dir, QStringLiteral("R&D.htm"), "x");
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    QVERIFY(openThroughDialog(path));
    auto* menu = frame->findChild<QMenu*>(QStringLiteral("Window1"));
    QVERIFY(menu);
    menu->popup(frame->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(menu->isVisible());
    QStringList titles = menuBarTitles(menu->actions());
    menu->hide();
    // The new page's title is a single space, which gives "&1 " followed by that space. Documents
    // follow the three commands and the separator, so the first has index 4.
    QCOMPARE(titles,
        QStringList({QStringLiteral("&Tile"), QStringLiteral("&Cascade"), QStringLiteral("&Arrange Icons"), QString(),
            QStringLiteral("&1  "), QStringLiteral("&2 R&&D.htm")}));
    // What the menu shows: the number underlined, the name as it is.
    QCOMPARE(menu->actions().constLast()->iconText(), QStringLiteral("2 R&D.htm"));
    // The document opened last is the active one, and the check mark shows it.
    QVERIFY(menu->actions().constLast()->isChecked());

    // Choosing an entry activates that document.
    menu->actions().at(4)->trigger();
    QCOMPARE(frame->activeEditForm(), frame->documents().constFirst());
}

void TestMdiframe::switchingDocumentsFocusesTheirText()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    QMdiArea* area = frame->mdiArea();
    const QList<QMdiSubWindow*> subs = area->subWindowList(QMdiArea::CreationOrder);
    // False also when no document is active, so the checks using it need no null test of their
    // own.
    auto focusedText = [&] {
        TEditForm* form = frame->activeEditForm();
        return form && QApplication::focusWidget() == form->memo();
    };
    // Ctrl+Tab between maximised windows, several times round.
    subs.constLast()->showMaximized();
    // Three windows make six switches, two full rounds, so a window is also reached again after it
    // has lost the focus once.
    for (int i = 0; i < 2 * subs.size(); ++i) {
        QMdiSubWindow* before = area->activeSubWindow();
        // The press and the release of Ctrl are sent separately because QMdiArea marks the next
        // window on Ctrl+Tab and activates it when Ctrl is let go.
        QTest::keyPress(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Control);
        QVERIFY(area->activeSubWindow() != before);
        QVERIFY2(focusedText(), qPrintable(QStringLiteral("switch %1").arg(i + 1)));
    }
    TEditForm* typedInto = frame->activeEditForm();
    const qsizetype length = typedInto->document()->text().size();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z);
    // Shows that the focused view really takes input: one key makes the text longer by one.
    QCOMPARE(typedInto->document()->text().size(), length + 1);

    // The Window menu's list.
    auto* menu = frame->findChild<QMenu*>(QStringLiteral("Window1"));
    // Emitting the signal brings the list of documents up to date without putting the menu on the
    // screen.
    emit menu->aboutToShow();
    // The documents are the last entries, one for each sub-window. With 3 of them and 7 entries
    // the index is 7 - 3 = 4, the oldest document.
    menu->actions().at(menu->actions().size() - subs.size())->trigger();
    QCOMPARE(area->activeSubWindow(), subs.constFirst());
    QVERIFY(focusedText());

    // A click on the title bar of a window below another.
    subs.constFirst()->showNormal();
    area->setActiveSubWindow(subs.constLast());
    QVERIFY(focusedText());
    // Halfway along the title bar, which keeps clear of the buttons at its ends.
    QTest::mouseClick(subs.constFirst(), Qt::LeftButton, {}, QPoint(subs.constFirst()->width() / 2, 6));
    QCOMPARE(area->activeSubWindow(), subs.constFirst());
    QVERIFY(focusedText());
    for (TEditForm* form : frame->documents())
        discardChanges(form);
}

// Closing the active document makes the one that was active before it active again, with the keys in its
// text, not the oldest one.
void TestMdiframe::closingActivatesTheDocumentActiveBefore()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    const QList<TEditForm*> forms = frame->documents();
    // Closing below must not stop at a prompt, so the new pages are marked as unchanged first.
    for (TEditForm* form : forms)
        discardChanges(form);
    QCOMPARE(frame->activeEditForm(), forms.at(2));
    // The first chosen from the Window menu, after the third.
    auto* menu = frame->findChild<QMenu*>(QStringLiteral("Window1"));
    emit menu->aboutToShow();
    // The order of last use is now first, third, second. It differs from the order of creation,
    // which lets the checks below tell the two apart.
    menu->actions().at(menu->actions().size() - forms.size())->trigger();
    QCOMPARE(frame->activeEditForm(), forms.at(0));

    QVERIFY(triggerAction(forms.at(0), QStringLiteral("Close1")));
    QTRY_COMPARE(frame->documents().size(), 2);
    // The third was active just before the first. The second is the oldest one left, and choosing
    // it would be the failure this test looks for.
    QCOMPARE(frame->activeEditForm(), forms.at(2));
    QCOMPARE(QApplication::focusWidget(), forms.at(2)->memo());
    QVERIFY(triggerAction(forms.at(2), QStringLiteral("Close1")));
    QTRY_COMPARE(frame->documents().size(), 1);
    QCOMPARE(frame->activeEditForm(), forms.at(1));
}

void TestMdiframe::tileStacksWindowsAcrossTheWidth()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Tile1")));
    // The viewport is the space the windows can really use inside the area.
    const QRect area = frame->mdiArea()->viewport()->rect();
    QList<int> tops;
    for (QMdiSubWindow* sub : frame->mdiArea()->subWindowList()) {
        QCOMPARE(sub->x(), 0);
        QCOMPARE(sub->width(), area.width());
        // Whole-number division: a height of 403 gives 134 for each window and tops at 0, 134 and
        // 268, with one row left over at the bottom.
        QCOMPARE(sub->height(), area.height() / 3);
        tops.append(sub->y());
    }
    // Sorted because the test asks for three bands without gaps, not for a certain window in each.
    std::sort(tops.begin(), tops.end());
    QCOMPARE(tops, QList<int>({0, area.height() / 3, 2 * (area.height() / 3)}));
}

void TestMdiframe::cascadeKeepsEachWindowsSize()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    QMdiArea* area = frame->mdiArea();
    // Stacking order runs from the lowest window to the topmost, and the cascade is expected to
    // follow it.
    const QList<QMdiSubWindow*> subs = area->subWindowList(QMdiArea::StackingOrder);
    QList<QSize> sizes;
    // Taken before a window is maximised, so these are the normal sizes that Cascade has to bring
    // back.
    for (QMdiSubWindow* sub : subs)
        sizes.append(sub->size());
    QMdiSubWindow* active = area->activeSubWindow();
    // A maximised window makes sure that Cascade restores it first; otherwise it would keep
    // filling the area.
    active->showMaximized();
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Cascade1")));

    QCOMPARE(area->subWindowList(QMdiArea::StackingOrder), subs);
    QCOMPARE(area->activeSubWindow(), active);
    QCOMPARE(subs.constFirst()->pos(), QPoint(0, 0));
    for (int i = 0; i < subs.size(); ++i) {
        QMdiSubWindow* sub = subs.at(i);
        QVERIFY(!sub->isMaximized());
        QCOMPARE(sub->size(), sizes.at(i));
        if (i == 0)
            continue;
        // Down and right from the window below it by as much as it has on top, so each title bar shows.
        const QPoint step = sub->pos() - subs.at(i - 1)->pos();
        QCOMPARE(step.x(), step.y());
        // The y of the inner widget is the height of the title bar above it. With 24 there,
        // windows at 0, 24 and 48 leave each title bar clear.
        QCOMPARE_GE(step.y(), sub->widget()->y());
    }
}

void TestMdiframe::mdiAreaFollowsTheWindowSize()
{
    auto* status = frame->findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
    QWidget* client = frame->centralWidget();
    QMdiArea* area = frame->mdiArea();
    const QSize designed = frame->size();
    // Grows, shrinks and returns to the start, so a layout that follows in one direction only is
    // noticed.
    for (const QSize size : {QSize(760, 600), QSize(420, 300), designed}) {
        frame->resize(size);
        QTRY_COMPARE(client->width(), size.width());
        // The bar keeps to the bottom edge; the documents fill the rest, down to the bar.
        QCOMPARE(status->geometry(), QRect(8, client->height() - status->height(), 529, status->height()));
        // The area ends where the bar begins: a client 578 high with a bar of 22 leaves 556 rows
        // for the documents. The bar keeps its width of 529 even in the window 420 wide, where it
        // runs past the right edge.
        QCOMPARE(area->geometry(), QRect(0, 0, client->width(), status->y()));
    }
}

void TestMdiframe::everyPartOfEveryDocumentCanBeReached()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    QMdiArea* area = frame->mdiArea();
    auto* status = frame->findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
    QVERIFY(!area->geometry().intersects(status->geometry()));
    // In a smaller main window the windows reach past the area: it shows both scroll bars.
    frame->resize(420, 300);
    QTRY_VERIFY(area->horizontalScrollBar()->isVisible() && area->verticalScrollBar()->isVisible());
    QWidget* viewport = area->viewport();
    // Scrolls the area until the point of w is in view, as a person would with its scroll bars; then where
    // the point is on the main window, or an invalid point when a scroll bar that was needed is not shown.
    auto reveal = [&](QWidget* w, QPoint point) {
        // Pairs each scroll bar with the QPoint coordinate it moves, so one loop body serves both
        // directions.
        for (auto [bar, along] :
            {std::pair(area->horizontalScrollBar(), &QPoint::x), std::pair(area->verticalScrollBar(), &QPoint::y)}) {
            const int at = (w->mapTo(viewport, point).*along)();
            const int length = bar == area->horizontalScrollBar() ? viewport->width() : viewport->height();
            // The point is already in view in this direction, so a hidden scroll bar does no harm.
            if (at >= 0 && at < length)
                continue;
            if (!bar->isVisible())
                return QPoint(-1, -1);
            // Scrolls by the smallest step that is enough. In a view 400 long, a point at 450
            // needs 450 - 400 + 1 = 51 and ends on 399, the last visible pixel; a point at -30
            // moves the bar back by 30 and ends on 0.
            bar->setValue(bar->value() + (at < 0 ? at : at - length + 1));
        }
        // Mapped again after the scrolling, because the widget has moved with its window.
        return w->mapTo(frame.get(), point);
    };
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::CreationOrder)) {
        // Raises the window, so that the others do not cover the points about to be tested.
        area->setActiveSubWindow(sub);
        auto* form = qobject_cast<TEditForm*>(sub->widget());
        QScrollBar* textBar = form->memo()->horizontalScrollBar();
        // childAt() gives the topmost visible widget at the point, so a match means that a click
        // there would reach it. The invalid point lies outside the frame, finds nothing and fails
        // the comparison.
        QCOMPARE(frame->childAt(reveal(textBar, textBar->rect().center())), textBar);
        // The right end of the title bar, where the close box is.
        const QPoint closeBox(sub->width() - 8, 8);
        // The sub-window draws its own title bar, so the hit is the sub-window and not a child of
        // it.
        QCOMPARE(frame->childAt(reveal(sub, closeBox)), sub);
        QCOMPARE(frame->childAt(reveal(form->memo()->viewport(), QPoint(2, 2))), form->memo()->viewport());
    }
}

void TestMdiframe::documentWindowShowsWhole_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<QSize>("growth"); // of the main window past its designed size
    QTest::newRow("first window") << false << QSize(0, 0);
    QTest::newRow("maximised") << true << QSize(0, 0);
    QTest::newRow("maximised in a larger main window") << true << QSize(200, 150);
}

void TestMdiframe::documentWindowShowsWhole()
{
    QFETCH(bool, maximised);
    QFETCH(QSize, growth);
    // The size is set before the document is made, so the new window meets the final area.
    frame->resize(frame->size() + growth);
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    TEditForm* form = frame->documents().constFirst();
    auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    QMdiArea* area = frame->mdiArea();
    if (maximised)
        sub->showMaximized();
    else
        QCOMPARE(sub->geometry(), QRect(0, 0, 539, 405));
    QTRY_VERIFY(area->viewport()->rect().contains(sub->geometry()));
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());

    // Each part is on the screen, where a click reaches it: nothing lies over it.
    TextView* memo = form->memo();
    auto* status = frame->findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
    const QList<QWidget*> parts = {memo->viewport(), memo->horizontalScrollBar(), memo->verticalScrollBar(),
        form->findChild<QWidget*>(QStringLiteral("EncodingLabel")), form->findChild<QWidget*>(QStringLiteral("Panel1")),
        form->findChild<QWidget*>(QStringLiteral("Panel2")), status};
    for (QWidget* part : parts) {
        // The top left and bottom right corners, each one pixel inside, so that something covering
        // either end of the part is found.
        for (const QPoint corner : {QPoint(1, 1), QPoint(part->width() - 2, part->height() - 2)}) {
            QWidget* hit = frame->childAt(part->mapTo(frame.get(), corner));
            // A hit on a child of the part, such as a button on a panel, counts as the part
            // itself. The message allows for no widget at all being hit.
            QVERIFY2(hit == part || part->isAncestorOf(hit),
                qPrintable(part->objectName() + QStringLiteral(" is under ")
                    + (hit ? QLatin1String(hit->metaObject()->className()) + u' ' + hit->objectName() : QString())));
        }
    }

    // A line wider than the text: a click on the right of the text's horizontal scroll bar scrolls it.
    QTest::keyClicks(memo, QString(120, QLatin1Char('w')));
    // The caret of a new page is on the empty last line, so the 120 letters make up that line
    // alone. Home takes the caret and the view back to its left end.
    QTest::keyClick(memo, Qt::Key_Home);
    QScrollBar* bar = memo->horizontalScrollBar();
    QCOMPARE(bar->value(), 0);
    QVERIFY(bar->maximum() > 0);
    const QPoint onFrame = bar->mapTo(frame.get(), QPoint(bar->width() * 3 / 4, bar->height() / 2));
    QWidget* hit = frame->childAt(onFrame);
    QCOMPARE(hit, bar);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(frame.get(), onFrame));
    QTRY_VERIFY(bar->value() > 0);
    discardChanges(form);
}

void TestMdiframe::laterWindowsCascadeInsideTheArea_data()
{
    QTest::addColumn<QSize>("growth"); // of the main window past its designed size
    QTest::newRow("designed size") << QSize(0, 0);
    QTest::newRow("larger main window") << QSize(400, 300);
}

void TestMdiframe::laterWindowsCascadeInsideTheArea()
{
    QFETCH(QSize, growth);
    frame->resize(frame->size() + growth);
    QMdiArea* area = frame->mdiArea();
    const QRect inside = area->viewport()->rect();
    // Five windows, so that in the designed size the later ones no longer fit whole at their
    // places.
    for (int i = 0; i < 5; ++i)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    const QList<QMdiSubWindow*> subs = area->subWindowList(QMdiArea::CreationOrder);
    for (int i = 0; i < subs.size(); ++i) {
        QMdiSubWindow* sub = subs.at(i);
        // Where the cascade puts it, at its designed size as far as the area has room for it there.
        const QRect designed(
            subs.constFirst()->pos() + (subs.at(1)->pos() - subs.constFirst()->pos()) * i, QSize(539, 405));
        // With a step of 24 the fifth window starts at 96 and would reach 96 + 539 = 635. In an
        // area 551 wide it is cut to 455, while the larger main window has room for the full
        // width.
        QCOMPARE(sub->geometry(), designed.intersected(inside));
    }
    QCOMPARE(subs.constFirst()->pos(), QPoint(0, 0));
    // Needed next to the loop above, which takes its step from the windows themselves and would
    // accept a step of zero. The step must clear the title bar of the window below.
    QCOMPARE_GE(subs.at(1)->y(), subs.at(1)->widget()->y());
    QCOMPARE(subs.at(1)->x(), subs.at(1)->y());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());
}

void TestMdiframe::windowCommandsWithoutDocuments()
{
    const QSize before = frame->size();
    // The commands stay available with no windows to arrange. They have to be found and run, and
    // leave the frame as it was.
    for (const char* name : {"Tile1", "Cascade1", "ArrangeIcons1"})
        QVERIFY(triggerAction(frame.get(), QLatin1String(name)));
    QVERIFY(frame->mdiArea()->subWindowList().isEmpty());
    QCOMPARE(frame->size(), before);
}

void TestMdiframe::arrangeIconsLinesUpMinimised()
{
    for (int i = 0; i < 2; ++i)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    const QList<QMdiSubWindow*> subs = frame->mdiArea()->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow* sub : subs) {
        sub->showMinimized();
        // Puts both on the same spot away from the bottom edge, so the positions checked below can
        // come only from Arrange Icons.
        sub->move(100, 50);
    }
    QVERIFY(triggerAction(frame.get(), QStringLiteral("ArrangeIcons1")));
    const QRect area = frame->mdiArea()->viewport()->rect();
    // The bottom of a QRect is its last row, not the one after it, so equal values mean that the
    // window touches the lower edge exactly.
    QCOMPARE(subs.at(0)->geometry().bottomLeft(), QPoint(0, area.bottom()));
    // The second begins where the first ends: the first starts at x 0, so its width is the next
    // free column.
    QCOMPARE(subs.at(1)->x(), subs.at(0)->width());
    QCOMPARE(subs.at(1)->geometry().bottom(), area.bottom());
}

void TestMdiframe::exitClosesTheMainWindow()
{
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    TEditForm* form = frame->documents().constFirst();
    // The new page counts as modified, so leaving asks about it. The answer No lets the close go
    // ahead without a file name being needed.
    auto prompt = answerMessageBox(QMessageBox::No);
    // Triggered from the document's own File menu, yet it must close the main window and not just
    // that document.
    QVERIFY(triggerAction(form, QStringLiteral("Exit1")));
    QVERIFY(prompt->answered);
    QVERIFY(!frame->isVisible());
}

// Supplies main() with a QApplication, so these tests form a program of their own. The class is
// declared in a source file, which is why its moc output is included after it.
QTEST_MAIN(TestMdiframe)
#include "tst_Mdiframe.moc"
