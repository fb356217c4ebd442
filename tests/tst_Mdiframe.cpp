#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "MemoEdit.h"

#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>

using namespace GuiTest;

class TestMdiframe : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsAsDesigned();
    void newDocumentHoldsTheTemplate();
    void twoNewDocumentsAreIndependent();
    void openCancelledCreatesNoWindow();
    void openFilterShowsHtmlFiles();
    void openLoadsIntoANewWindow();
    void openingTwiceGivesTwoWindows();
    void failedOpenLeavesNoWindow_data();
    void failedOpenLeavesNoWindow();
    void menuBarMergesTheActiveDocument();
    void shortcutsReachOnlyTheActiveDocument();
    void windowMenuListsDocuments();
    void tileStacksWindowsAcrossTheWidth();
    void windowCommandsWithoutDocuments();
    void arrangeIconsLinesUpMinimised();
    void exitClosesTheMainWindow();

private:
    TEditForm* openThroughDialog(const QString& path);

    std::unique_ptr<TFrameForm> frame;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestMdiframe::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    frame = startFrame();
    QVERIFY(frame);
}

void TestMdiframe::cleanup()
{
    QCOMPARE(endFrame(frame), QStringList());
    dir.reset();
}

TEditForm* TestMdiframe::openThroughDialog(const QString& path)
{
    const int before = int(frame->documents().size());
    auto answer = acceptFileDialog(path);
    if (!triggerAction(frame.get(), QStringLiteral("Open1")))
        return nullptr;
    if (!answer->answered || frame->documents().size() != before + 1)
        return nullptr;
    return frame->documents().constLast();
}

void TestMdiframe::startsAsDesigned()
{
    QCOMPARE(frame->windowTitle(), QStringLiteral("Quillery"));
    QCOMPARE(frame->pos(), QPoint(35, 21));
    QCOMPARE(frame->size(), QSize(551, 447));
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

    auto* status = frame->findChild<QStatusBar*>(QStringLiteral("StatusBar1"));
    QVERIFY(status);
    QCOMPARE(status->geometry(), QRect(8, 360, 529, 17));
    QVERIFY(status->isVisible());
    const QList<QLabel*> panels = status->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QStringList texts;
    for (QLabel* panel : panels) {
        texts.append(panel->text());
        QCOMPARE(panel->width(), 200);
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
    QVERIFY(form->isModified());
    // The caret is on the empty line after the last template line.
    QCOMPARE(form->document()->caret(), form->document()->length());
    QCOMPARE(form->document()->line(16), QString());
    QVERIFY(!form->document()->hasSelection());
    QCOMPARE(frame->activeEditForm(), form);
    QCOMPARE(QApplication::focusWidget(), form->memo());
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
    QCOMPARE(first->document()->text().size() + 1, second->document()->text().size());
}

void TestMdiframe::openCancelledCreatesNoWindow()
{
    auto answer = rejectDialog();
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
    QVERIFY(answer->answered);
    QVERIFY(frame->documents().isEmpty());
}

void TestMdiframe::openFilterShowsHtmlFiles()
{
    for (const char* name : {"a.htm", "b.html", "c.txt", "d"})
        QVERIFY(!writeFile(*dir, QLatin1String(name), "x").isEmpty());
    QStringList shown;
    QStringList filters;
    QString selected;
    auto answer = whenModal<QFileDialog>([&](QFileDialog* dialog, Answer&) {
        filters = dialog->nameFilters();
        selected = dialog->selectedNameFilter();
        dialog->setDirectory(dir->path());
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        QTRY_VERIFY(view && view->model()->rowCount(view->rootIndex()) >= 2);
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            shown.append(view->model()->index(row, 0, view->rootIndex()).data().toString());
        dialog->reject();
    });
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
    QVERIFY(answer->answered);
    QCOMPARE(filters.size(), 3);
    QCOMPARE(selected, filters.constFirst());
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
    QTest::keyClicks(second->memo(), QStringLiteral("more "));
    QCOMPARE(first->document()->text(), QStringLiteral("same"));
    QCOMPARE(second->document()->text(), QStringLiteral("more same"));
    QVERIFY(!first->isModified());
    QVERIFY(second->isModified());
}

void TestMdiframe::failedOpenLeavesNoWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("Cannot open file %1");
    QTest::newRow("directory") << QStringLiteral("directory") << QStringLiteral("Cannot open file %1");
    QTest::newRow("fifo") << QStringLiteral("fifo") << QStringLiteral("Cannot open file %1");
    QTest::newRow("too large") << QStringLiteral("large") << QStringLiteral("Text exceeds memo capacity");
}

void TestMdiframe::failedOpenLeavesNoWindow()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QString path = dir->filePath(kind);
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(dir->path()).mkdir(kind));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {path}), 0);
    } else if (kind == QLatin1String("large")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(DocumentFile::MaxDocumentBytes + 1));
    }
    auto answer = answerMessageBox(QMessageBox::Ok);
    QVERIFY(!frame->openDocument(path));
    QVERIFY(answer->answered);
    QCOMPARE(answer->text, message.contains(QLatin1String("%1")) ? message.arg(path) : message);
    QCOMPARE(answer->title, QStringLiteral("Quillery"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(frame->documents().isEmpty());
    QVERIFY(frame->mdiArea()->subWindowList().isEmpty());
}

void TestMdiframe::menuBarMergesTheActiveDocument()
{
    const QStringList merged = {QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("&Character"),
        QStringLiteral("&Window"), QStringLiteral("&About"), QStringLiteral("&Help")};
    QMenuBar* bar = frame->menuBar();
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    TEditForm* first = frame->documents().constFirst();
    QCOMPARE(menuBarTitles(bar->actions()), merged);
    QCOMPARE(bar->actions().constFirst(), first->mergedMenus().constFirst()->menuAction());

    QVERIFY(triggerAction(first, QStringLiteral("New1")));
    TEditForm* second = frame->documents().constLast();
    QCOMPARE(menuBarTitles(bar->actions()), merged);
    QCOMPARE(bar->actions().constFirst(), second->mergedMenus().constFirst()->menuAction());

    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(first->parentWidget()));
    QCOMPARE(bar->actions().constFirst(), first->mergedMenus().constFirst()->menuAction());

    // Cleared so that closing asks nothing; the close prompt has tests of its own.
    discardChanges(first);
    discardChanges(second);
    QVERIFY(triggerAction(first, QStringLiteral("Close1")));
    QTRY_COMPARE(frame->documents().size(), 1);
    QTRY_COMPARE(bar->actions().constFirst(), second->mergedMenus().constFirst()->menuAction());
    QVERIFY(triggerAction(second, QStringLiteral("Close1")));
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
    const QString path = writeFile(*dir, QStringLiteral("listed.htm"), "x");
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    QVERIFY(openThroughDialog(path));
    auto* menu = frame->findChild<QMenu*>(QStringLiteral("Window1"));
    QVERIFY(menu);
    menu->popup(frame->mapToGlobal(QPoint(0, 0)));
    QTRY_VERIFY(menu->isVisible());
    QStringList titles = menuBarTitles(menu->actions());
    menu->hide();
    QCOMPARE(titles,
        QStringList({QStringLiteral("&Tile"), QStringLiteral("&Cascade"), QStringLiteral("&Arrange Icons"), QString(),
            QStringLiteral("&1  "), QStringLiteral("&2 listed.htm")}));
    QVERIFY(menu->actions().constLast()->isChecked());

    // Choosing an entry activates that document.
    menu->actions().at(4)->trigger();
    QCOMPARE(frame->activeEditForm(), frame->documents().constFirst());
}

void TestMdiframe::tileStacksWindowsAcrossTheWidth()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Tile1")));
    const QRect area = frame->mdiArea()->viewport()->rect();
    QList<int> tops;
    for (QMdiSubWindow* sub : frame->mdiArea()->subWindowList()) {
        QCOMPARE(sub->x(), 0);
        QCOMPARE(sub->width(), area.width());
        QCOMPARE(sub->height(), area.height() / 3);
        tops.append(sub->y());
    }
    std::sort(tops.begin(), tops.end());
    QCOMPARE(tops, QList<int>({0, area.height() / 3, 2 * (area.height() / 3)}));
}

void TestMdiframe::windowCommandsWithoutDocuments()
{
    const QSize before = frame->size();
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
        sub->move(100, 50);
    }
    QVERIFY(triggerAction(frame.get(), QStringLiteral("ArrangeIcons1")));
    const QRect area = frame->mdiArea()->viewport()->rect();
    QCOMPARE(subs.at(0)->geometry().bottomLeft(), QPoint(0, area.bottom()));
    QCOMPARE(subs.at(1)->x(), subs.at(0)->width());
    QCOMPARE(subs.at(1)->geometry().bottom(), area.bottom());
}

void TestMdiframe::exitClosesTheMainWindow()
{
    QVERIFY(triggerAction(frame.get(), QStringLiteral("New1")));
    TEditForm* form = frame->documents().constFirst();
    auto prompt = answerMessageBox(QMessageBox::No);
    QVERIFY(triggerAction(form, QStringLiteral("Exit1")));
    QVERIFY(prompt->answered);
    QVERIFY(!frame->isVisible());
}

QTEST_MAIN(TestMdiframe)
#include "tst_Mdiframe.moc"
