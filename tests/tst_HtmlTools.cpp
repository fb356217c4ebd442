#include "Document.h"
#include "FitText.h"
#include "GuiTest.h"
#include "HtmlTools.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "PageCheckDialog.h"
#include "PageCheckProcess.h"
#include "TextView.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace GuiTest;
using namespace Qt::StringLiterals;

namespace {

// Records the URLs handed to the desktop instead of opening them.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices finds this by the name given in init(), not by a pointer, so renaming it or
    // making it an ordinary method breaks the tests at run time, not when compiling.
    void open(const QUrl& url) { urls.append(url); }
};

// Opened without text mode, so CR LF and a leading byte order mark come back as they are on disk.
// A file that can't be opened reads as empty, which fails a comparison with expected content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A page with findings Tidy is known to report (see tst_PageCheck), in CR LF lines as a saved page has them.
const QByteArray CheckedPage = "<!DOCTYPE html>\r\n"
                               "<html>\r\n"
                               "<head><title>t</title></head>\r\n"
                               "<body>\r\n"
                               "<p>Gr\xC3\xBC\xC3\x9F"
                               "e <foo>x</foo></p>\r\n"
                               "<p>\xF0\x9F\x98\x80 <img src=\"a.png\"></p>\r\n"
                               "<p><b><i>x</b></i></p>\r\n"
                               "</body>\r\n"
                               "</html>\r\n";

// Fitted, the text fills its window's client area from its designed top, edge to edge, down to the encoding
// indicator, which keeps to the bottom right corner one pixel below the text, as designed, and clear of it.
void checkFitted(const QWidget* text, const QWidget* indicator, const QWidget* area)
{
    QCOMPARE(indicator->geometry(), QRect(area->width() - 200, area->height() - 16, 200, 16));
    QCOMPARE(text->geometry(), QRect(0, 56, area->width(), indicator->y() - 1 - 56));
    QVERIFY(!indicator->geometry().intersects(text->geometry()));
}

// Check Page runs in a process of its own: true once the dialog has listed what it found, or said why not.
bool checkEnds(const PageCheckDialog* dialog)
{
    return QTest::qWaitFor([&] { return !dialog->isChecking(); }, 30000);
}

// The page that overflows HTML Tidy's stack: its parser recurses once per level of nesting.
const QByteArray NestedLists = "<!DOCTYPE html>\r\n<html><head><title>t</title></head><body>\r\n"
    + QByteArray("<ul><li>").repeated(100000) + "\r\n</body></html>\r\n";

// Joins the four columns of each top-level row with bars, as in "5|10|Error|<foo> is not
// recognized!". Rows keep the tree's order, so an index in the result is also the index of the
// item; the jumps in checkPageListsAndJumps() depend on that.
QStringList rowTexts(const QTreeWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        // One arg() call with all four texts fills the places together, so a percent sign inside a
        // message is not taken for a place to fill.
        rows.append(u"%1|%2|%3|%4"_s.arg(row->text(0), row->text(1), row->text(2), row->text(3)));
    }
    return rows;
}

} // namespace

class tst_HtmlTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void htmlMenuBetweenCharacterAndWindow();
    void previewInBrowser_data();
    void previewInBrowser();
    void previewInBrowserSaysWhyNoCopy();
    void checkPageListsAndJumps();
    void checkPageChecksTheTextNotTheFile();
    void checkPageStandsBeside_data();
    void checkPageStandsBeside();
    void checkPageLeavesTheLineInSight();
    void checkPageSurvivesAPageThatCrashesTidy();
    void checkAgainWhileCheckingStartsAnew();
    void checkPageWithoutItsProcess();
    void fitTextFollowsTheWindow();

private:
    std::unique_ptr<TFrameForm> m_frame;
    std::unique_ptr<QTemporaryDir> m_site;
    // Outlives the single test, so init() has to empty its list or the counts of caught URLs would
    // include those of earlier tests.
    UrlCatcher m_catcher;
};

void tst_HtmlTools::init()
{
    m_frame = startFrame();
    QVERIFY(m_frame);
    m_site = std::make_unique<QTemporaryDir>();
    QVERIFY(m_site->isValid());
    // From here on QDesktopServices::openUrl() with a file URL ends in the catcher, so no real
    // browser starts during the tests.
    QDesktopServices::setUrlHandler(u"file"_s, &m_catcher, "open");
    m_catcher.urls.clear();
}

void tst_HtmlTools::cleanup()
{
    QDesktopServices::unsetUrlHandler(u"file"_s);
    // Edits are dropped before the frame ends, and the frame ends before the site folder is
    // deleted, so documents still have their files while they close. If the comparison below fails
    // it returns at once; the next init() then replaces the folder.
    for (TEditForm* form : m_frame ? m_frame->documents() : QList<TEditForm*>())
        discardChanges(form);
    if (m_frame)
        QCOMPARE(endFrame(m_frame), QStringList());
    m_site.reset();
}

void tst_HtmlTools::htmlMenuBetweenCharacterAndWindow()
{
    TEditForm* form = m_frame->NewChild();
    QVERIFY(form);
    const QList<QAction*> bar = m_frame->menuBar()->actions();
    QCOMPARE(menuBarTitles(bar).mid(2, 3), (QStringList {u"&Character"_s, u"H&TML"_s, u"&Window"_s}));
    QMenu* html = bar.at(3)->menu();
    QVERIFY(html);
    QCOMPARE(menuBarTitles(html->actions()),
        (QStringList {u"&Live Preview"_s, u"Preview in &Browser"_s, u"&Check Page with HTML Tidy"_s}));
    // One Live Preview for the program, off until the user ticks it.
    QAction* livePreview = html->actions().constFirst();
    QCOMPARE(livePreview, m_frame->livePreviewAction());
    QVERIFY(livePreview->isCheckable());
    QVERIFY(!livePreview->isChecked());
    QVERIFY(!m_frame->previewWindow());
    TEditForm* second = m_frame->NewChild();
    QVERIFY(second);
    QCOMPARE(m_frame->menuBar()->actions().at(3)->menu()->actions().constFirst(), livePreview);
}

// The file itself is expected only when it exists and matches the text: saved, not edited, not
// deleted. Each other row expects a copy. The "edited" column is also the modified state expected
// after the preview, so it is true for the new document as well.
void tst_HtmlTools::previewInBrowser_data()
{
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("fileItself");
    QTest::newRow("saved and unchanged: the file itself") << true << false << false << true;
    QTest::newRow("saved, then edited: a copy") << true << true << false << false;
    QTest::newRow("saved, the file deleted since: a copy") << true << false << true << false;
    QTest::newRow("new document: a copy without a folder") << false << true << false << false;
}

void tst_HtmlTools::previewInBrowser()
{
    QFETCH(bool, saved);
    QFETCH(bool, edited);
    QFETCH(bool, deleted);
    QFETCH(bool, fileItself);
    const QByteArray page = "<!DOCTYPE html>\r\n<html><body><img src=\"pic.png\"><p>Gr\xC3\xBC\xC3\x9F"
                            "e</p></body></html>\r\n";
    TEditForm* form = nullptr;
    QString path;
    const QString folder = m_site->filePath(u"my site"_s);
    QVERIFY(QDir().mkpath(folder));
    if (saved) {
        path = writeFile(*m_site, u"my site/my page.html"_s, page);
        QVERIFY(!path.isEmpty());
        form = m_frame->openDocument(path);
    } else {
        form = m_frame->NewChild();
        QVERIFY(form);
        form->document()->setText(QString::fromUtf8(page));
    }
    QVERIFY(form);
    Document* document = form->document();
    if (edited) {
        document->setCaret(document->find(u"</p>"_s));
        document->insert(u" & more"_s);
    }
    if (deleted)
        QVERIFY(QFile::remove(path));
    const QString textBefore = document->text();

    const auto failure = answerMessageBox(QMessageBox::Ok);
    QVERIFY(triggerAction(form, u"PreviewInBrowser1"_s));
    QVERIFY2(!failure->answered, qPrintable(failure->text));
    QCOMPARE(m_catcher.urls.size(), 1);
    const QUrl url = m_catcher.urls.constFirst();
    QVERIFY(url.isLocalFile());
    if (fileItself) {
        QCOMPARE(url, QUrl::fromLocalFile(path));
        return;
    }
    // A copy outside the site, of the text as it is now, as UTF-8 with a mark, the base just after the doctype.
    const QString copy = url.toLocalFile();
    QVERIFY2(!copy.startsWith(m_site->path()), qPrintable(copy));
    QVERIFY2(copy.endsWith(saved ? u"-my page.html"_s : u"-untitled.html"_s), qPrintable(copy));
    const QString base = saved
        ? u"<base href=\"%1\">"_s.arg(QUrl::fromLocalFile(folder + u'/').toString(QUrl::FullyEncoded))
        : QString();
    QCOMPARE(
        readAll(copy), "\xEF\xBB\xBF" + textBefore.left(15).toUtf8() + base.toUtf8() + textBefore.mid(15).toUtf8());
    QCOMPARE(base.contains(u"/my%20site/\">"_s), saved);
    QCOMPARE(document->text(), textBefore);
    QCOMPARE(document->isModified(), edited);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        saved && !deleted ? QStringList {u"my page.html"_s} : QStringList());

    // Another preview is another copy; all go when the program ends.
    QVERIFY(triggerAction(form, u"PreviewInBrowser1"_s));
    QCOMPARE(m_catcher.urls.size(), 2);
    QVERIFY(m_catcher.urls.at(1) != url);
    QVERIFY(QFile::exists(m_catcher.urls.at(1).toLocalFile()));
    discardChanges(form);
    QCOMPARE(endFrame(m_frame), QStringList());
    QVERIFY(!QFile::exists(copy));
    QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
}

void tst_HtmlTools::previewInBrowserSaysWhyNoCopy()
{
    // No folder can be made where the temporary folder should be, even by root: a file stands there.
    const QString blocked = writeFile(*m_site, u"not a folder"_s, "x");
    QVERIFY(!blocked.isEmpty());
    const QByteArray tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(blocked));
    TEditForm* form = m_frame->NewChild();
    QVERIFY(form);
    form->document()->insert(u"<p>unsaved</p>"_s);
    const QString text = form->document()->text();
    const auto failure = answerMessageBox(QMessageBox::Ok);
    QVERIFY(triggerAction(form, u"PreviewInBrowser1"_s));
    qputenv("TMPDIR", tmpdir);
    QVERIFY(failure->answered);
    QVERIFY2(failure->text.startsWith(u"No temporary folder can be made for the page's copy: "_s),
        qPrintable(failure->text));
    QCOMPARE(m_catcher.urls, QList<QUrl>());
    QCOMPARE(form->document()->text(), text);
    QVERIFY(form->document()->isModified());
}

void tst_HtmlTools::checkPageListsAndJumps()
{
    const QString path = writeFile(*m_site, u"checked.html"_s, CheckedPage);
    QVERIFY(!path.isEmpty());
    TEditForm* form = m_frame->openDocument(path);
    QVERIFY(form);
    TEditForm* other = m_frame->NewChild();
    QVERIFY(other);
    m_frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    const QString before = form->document()->text();

    QVERIFY(triggerAction(form, u"CheckPage1"_s));
    PageCheckDialog* dialog = form->htmlTools()->pageCheck();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(dialog->windowTitle(), u"Check Page: checked.html"_s);
    auto* summary = dialog->findChild<QLabel*>(u"Summary"_s);
    QVERIFY(summary);
    QCOMPARE(summary->text(), u"Checking..."_s);
    QVERIFY(dialog->isChecking());
    QVERIFY(checkEnds(dialog));
    QCOMPARE(summary->text(), u"1 errors, 6 warnings, 0 other notes."_s);
    auto* list = dialog->findChild<QTreeWidget*>(u"Findings"_s);
    QVERIFY(list);
    // Lines and columns from 1, columns in UTF-16 units as the caret counts them (the emoji counts two).
    const QStringList rows = rowTexts(list);
    QVERIFY2(rows.contains(u"5|10|Error|<foo> is not recognized!"_s), qPrintable(rows.join(u'\n')));
    QVERIFY2(rows.contains(u"7|15|Warning|inserting implicit <i>"_s), qPrintable(rows.join(u'\n')));
    QVERIFY2(rows.contains(u"6|7|Warning|<img> lacks \"alt\" attribute"_s), qPrintable(rows.join(u'\n')));
    QCOMPARE(rows.size(), 7);
    QCOMPARE(form->document()->text(), before);
    QVERIFY(!form->document()->isModified());

    // Enter on a row puts the caret there, in the document window brought forward with the keys.
    const auto jumpTo = [&](const QString& row) {
        list->setFocus();
        list->setCurrentItem(list->topLevelItem(int(rows.indexOf(row))));
        QTest::keyClick(list, Qt::Key_Return);
    };
    m_frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(other->parentWidget()));
    jumpTo(u"5|10|Error|<foo> is not recognized!"_s);
    QCOMPARE(form->document()->caret(), form->document()->find(u"<foo>"_s));
    QVERIFY(!form->document()->hasSelection());
    QCOMPARE(m_frame->activeEditForm(), form);
    QTRY_COMPARE(QApplication::focusWidget(), form->focusProxy());
    jumpTo(u"7|15|Warning|inserting implicit <i>"_s);
    QCOMPARE(form->document()->caret(), form->document()->find(u"</i>"_s));
    QCOMPARE(form->document()->text(), before);
}

void tst_HtmlTools::checkPageChecksTheTextNotTheFile()
{
    const QString path = writeFile(*m_site, u"checked.html"_s, CheckedPage);
    TEditForm* form = m_frame->openDocument(path);
    QVERIFY(form);
    Document* document = form->document();
    document->setCaret(document->find(u"<foo>x</foo>"_s));
    document->insert(u"<bar>"_s);
    QVERIFY(triggerAction(form, u"CheckPage1"_s));
    PageCheckDialog* dialog = form->htmlTools()->pageCheck();
    QVERIFY(dialog);
    QVERIFY(checkEnds(dialog));
    auto* list = dialog->findChild<QTreeWidget*>(u"Findings"_s);
    QVERIFY(list);
    QVERIFY2(rowTexts(list).contains(u"5|10|Error|<bar> is not recognized!"_s), qPrintable(rowTexts(list).join(u'\n')));
    QVERIFY2(rowTexts(list).contains(u"5|15|Error|<foo> is not recognized!"_s), qPrintable(rowTexts(list).join(u'\n')));

    // Mended in the text, and checked again from the dialog: the findings of the text as it is then.
    document->selectAll();
    document->insert(u"<!DOCTYPE html>\r\n<html><head><title>t</title></head><body><p>fine</p></body></html>\r\n"_s);
    auto* again = dialog->findChild<QPushButton*>(u"CheckAgain"_s);
    QVERIFY(again);
    QTest::mouseClick(again, Qt::LeftButton);
    QVERIFY(checkEnds(dialog));
    QCOMPARE(list->topLevelItemCount(), 0);
    auto* summary = dialog->findChild<QLabel*>(u"Summary"_s);
    QVERIFY(summary);
    QCOMPARE(summary->text(), u"HTML Tidy finds nothing to report."_s);
    QCOMPARE(readAll(path), CheckedPage);
}

void tst_HtmlTools::checkPageStandsBeside_data()
{
    // Where the main window's frame is on the screen (800x800 offscreen), and where the findings go.
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QString>("side");
    QTest::addColumn<bool>("shrunk");
    QTest::newRow("designed: below") << QRect(35, 21, 553, 449) << u"below"_s << false;
    QTest::newRow("no room below or beside: above") << QRect(35, 351, 553, 449) << u"above"_s << false;
    QTest::newRow("room only to the right, narrower") << QRect(0, 0, 420, 800) << u"right"_s << true;
    QTest::newRow("room only to the left, narrower") << QRect(380, 0, 420, 800) << u"left"_s << true;
}

// Placed when it comes up, the findings window leaves the main window uncovered, as near it as it can.
void tst_HtmlTools::checkPageStandsBeside()
{
    QFETCH(QRect, frame);
    QFETCH(QString, side);
    QFETCH(bool, shrunk);
    const QMargins margins(m_frame->geometry().left() - m_frame->frameGeometry().left(),
        m_frame->geometry().top() - m_frame->frameGeometry().top(),
        m_frame->frameGeometry().right() - m_frame->geometry().right(),
        m_frame->frameGeometry().bottom() - m_frame->geometry().bottom());
    m_frame->setGeometry(frame - margins);
    QCOMPARE(m_frame->frameGeometry(), frame);
    TEditForm* form = m_frame->NewChild();
    QVERIFY(form);
    QVERIFY(triggerAction(form, u"CheckPage1"_s));
    PageCheckDialog* dialog = form->htmlTools()->pageCheck();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    const QRect placed = dialog->frameGeometry();
    const QRect room = dialog->screen()->availableGeometry();
    QVERIFY(room.contains(placed));
    QVERIFY(!placed.intersects(frame));
    const QMap<QString, bool> beside
        = {{u"below"_s, placed.top() == frame.bottom() + 1 && placed.left() == frame.left()},
            {u"above"_s, placed.bottom() == frame.top() - 1 && placed.left() == frame.left()},
            {u"right"_s, placed.left() == frame.right() + 1 && placed.top() == frame.top()},
            {u"left"_s, placed.right() == frame.left() - 1 && placed.top() == frame.top()}};
    QVERIFY2(beside.value(side),
        qPrintable(u"%1,%2 %3x%4"_s.arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())));
    QCOMPARE(dialog->size() != QSize(560, 320), shrunk);
    if (shrunk)
        QCOMPARE(placed.width(), room.width() - frame.width());

    // Moved by the user while it is up, it stays there when the page is checked again.
    dialog->move(placed.topLeft() + QPoint(5, 5));
    QVERIFY(triggerAction(form, u"CheckPage1"_s));
    QCOMPARE(dialog->frameGeometry().topLeft(), placed.topLeft() + QPoint(5, 5));
}

// On a desktop the findings stand beside the main window, and the line a finding is on, once Enter has taken
// the keys to the document, shows on the screen: in the text's view, in the document area, under no window.
void tst_HtmlTools::checkPageLeavesTheLineInSight()
{
    if (QGuiApplication::platformName() == u"offscreen"_s)
        QSKIP("Needs a window manager: tst_HtmlTools_x11 runs this on a virtual X display");
    QByteArray page = "<!DOCTYPE html>\r\n<html>\r\n<head><title>t</title></head>\r\n<body>\r\n";
    for (int i = 0; i < 200; ++i)
        page += "<p>line " + QByteArray::number(i) + "</p>\r\n";
    page += "<p>near the end <foo>x</foo></p>\r\n</body>\r\n</html>\r\n";
    const QString path = writeFile(*m_site, u"long.html"_s, page);
    QVERIFY(!path.isEmpty());
    TEditForm* form = m_frame->openDocument(path);
    QVERIFY(form);
    TextView* memo = form->memo();
    QVERIFY(triggerAction(form, u"CheckPage1"_s));
    PageCheckDialog* dialog = form->htmlTools()->pageCheck();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    // The window manager has framed both windows by now.
    QTRY_VERIFY(dialog->frameGeometry() != dialog->geometry());
    QVERIFY2(!dialog->frameGeometry().intersects(m_frame->frameGeometry()),
        qPrintable(u"findings at %1,%2 %3x%4"_s.arg(dialog->frameGeometry().x())
                       .arg(dialog->frameGeometry().y())
                       .arg(dialog->frameGeometry().width())
                       .arg(dialog->frameGeometry().height())));
    QVERIFY(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));

    QVERIFY(checkEnds(dialog));
    auto* list = dialog->findChild<QTreeWidget*>(u"Findings"_s);
    QVERIFY(list);
    const QStringList rows = rowTexts(list);
    const qsizetype row = rows.indexOf(u"205|17|Error|<foo> is not recognized!"_s);
    QVERIFY2(row >= 0, qPrintable(rows.join(u'\n')));
    list->setFocus();
    list->setCurrentItem(list->topLevelItem(int(row)));
    // A key from the X server, as a person's is: the window manager moves the activation only for a request
    // as recent as the last one.
    QVERIFY2(QProcess::execute(u"xdotool"_s, {u"key"_s, u"Return"_s}) == 0, "xdotool sends the key (package xdotool)");
    QTRY_COMPARE(form->document()->caret(), form->document()->find(u"<foo>"_s));
    QTRY_COMPARE(QApplication::activeWindow(), m_frame.get());
    QTRY_COMPARE(QApplication::focusWidget(), memo);

    // The caret's line, as the text draws it, against what the screen shows there; the caret itself blinks
    // and is left out.
    const QRect caret = memo->cursorRect();
    QVERIFY(memo->viewport()->rect().contains(caret));
    const QRect line(0, caret.top(), memo->viewport()->width(), caret.height());
    const auto onScreen = [&](const QRect& part) {
        const QPoint at = memo->viewport()->mapToGlobal(part.topLeft());
        const QImage screen = memo->screen()
                                  ->grabWindow(0, at.x(), at.y(), part.width(), part.height())
                                  .toImage()
                                  .convertToFormat(QImage::Format_RGB32);
        const QImage drawn = memo->viewport()->grab(part).toImage().convertToFormat(QImage::Format_RGB32);
        return screen == drawn;
    };
    const QRect before(line.left(), line.top(), caret.left() - 2 - line.left(), line.height());
    const QRect after(caret.right() + 3, line.top(), line.right() - caret.right() - 2, line.height());
    QTRY_VERIFY(onScreen(before));
    QVERIFY(onScreen(after));
}

// A page that makes Tidy overflow its stack takes down only the check's own process: the window says so, the
// program and the document are as they were, and the next check works.
void tst_HtmlTools::checkPageSurvivesAPageThatCrashesTidy()
{
    const QString path = writeFile(*m_site, u"deep.html"_s, NestedLists);
    TEditForm* form = m_frame->openDocument(path);
    QVERIFY(form);
    Document* document = form->document();
    const QString before = document->text();
    QVERIFY(triggerAction(form, u"CheckPage1"_s));
    PageCheckDialog* dialog = form->htmlTools()->pageCheck();
    QVERIFY(dialog);
    auto* summary = dialog->findChild<QLabel*>(u"Summary"_s);
    QVERIFY(summary);
    QCOMPARE(summary->text(), u"Checking..."_s);
    // The text may be edited meanwhile: what is checked is the text as it was when asked.
    document->setCaret(0);
    QTest::keyClicks(form->memo(), u"x"_s);
    QVERIFY(checkEnds(dialog));
    QCOMPARE(summary->text(), u"Check Page could not check this page: HTML Tidy crashed"_s);
    QCOMPARE(dialog->findChild<QTreeWidget*>(u"Findings"_s)->topLevelItemCount(), 0);
    QVERIFY(dialog->isVisible());
    QCOMPARE(document->text(), u"x"_s + before);
    QVERIFY(triggerAction(form, u"Undo1"_s));
    QCOMPARE(document->text(), before);
    QVERIFY(!document->isModified());
    QCOMPARE(readAll(path), NestedLists);

    document->selectAll();
    document->insert(QString::fromUtf8(CheckedPage));
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"CheckAgain"_s), Qt::LeftButton);
    QVERIFY(checkEnds(dialog));
    QCOMPARE(summary->text(), u"1 errors, 6 warnings, 0 other notes."_s);
}

// Check Again while a check runs drops that one: only the text as it is then is listed, once.
void tst_HtmlTools::checkAgainWhileCheckingStartsAnew()
{
    TEditForm* form = m_frame->NewChild();
    QVERIFY(form);
    Document* document = form->document();
    document->setText(QString::fromUtf8(NestedLists));
    QVERIFY(triggerAction(form, u"CheckPage1"_s));
    PageCheckDialog* dialog = form->htmlTools()->pageCheck();
    QVERIFY(dialog);
    QVERIFY(dialog->isChecking());
    QSignalSpy ended(dialog, &PageCheckDialog::checkEnded);
    document->setText(QString::fromUtf8(CheckedPage));
    QTest::mouseClick(dialog->findChild<QPushButton*>(u"CheckAgain"_s), Qt::LeftButton);
    QVERIFY(checkEnds(dialog));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(dialog->findChild<QLabel*>(u"Summary"_s)->text(), u"1 errors, 6 warnings, 0 other notes."_s);
    QCOMPARE(dialog->findChild<QTreeWidget*>(u"Findings"_s)->topLevelItemCount(), 7);
    // The dropped check says nothing later either.
    QTest::qWait(300);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(dialog->findChild<QLabel*>(u"Summary"_s)->text(), u"1 errors, 6 warnings, 0 other notes."_s);
}

// Built a second time a folder further down (tst_HtmlTools_nohelper), where quillery-pagecheck is missing as
// it is from a broken installation: the window says why it cannot check, and the document is untouched.
void tst_HtmlTools::checkPageWithoutItsProcess()
{
#ifndef QUILLERY_NO_HELPER
    QSKIP("quillery-pagecheck is where it belongs here: tst_HtmlTools_nohelper runs this");
#else
    // Where the program looks for it, as the installed program would: beside its libraries.
    const QString checker = PageCheckProcess::defaultHelper();
    QCOMPARE(
        checker, QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../lib/quillery/quillery-pagecheck"_s));
    QVERIFY(!QFileInfo::exists(checker));
    const QString path = writeFile(*m_site, u"checked.html"_s, CheckedPage);
    TEditForm* form = m_frame->openDocument(path);
    QVERIFY(form);
    QVERIFY(triggerAction(form, u"CheckPage1"_s));
    PageCheckDialog* dialog = form->htmlTools()->pageCheck();
    QVERIFY(dialog);
    QVERIFY(checkEnds(dialog));
    const QString summary = dialog->findChild<QLabel*>(u"Summary"_s)->text();
    const QString expected
        = u"Check Page could not check this page: the checker %1 could not be started: "_s.arg(checker);
    QVERIFY2(summary.startsWith(expected), qPrintable(summary));
    QVERIFY2(summary.size() > expected.size(), qPrintable(summary));
    QCOMPARE(form->document()->text(), QString::fromUtf8(CheckedPage));
    QVERIFY(!form->document()->isModified());
#endif
}

void tst_HtmlTools::fitTextFollowsTheWindow()
{
    TEditForm* form = m_frame->NewChild();
    QVERIFY(form);
    auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    QVERIFY(sub);
    // The text control by its name, whatever its class.
    auto* text = form->findChild<QWidget*>(u"Memo1"_s);
    QVERIFY(text);
    QWidget* area = form->centralWidget();
    QAction* fit = findAction(form, u"FitText1"_s);
    QVERIFY(fit);
    QVERIFY(fit->isCheckable());
    QVERIFY(!fit->isChecked());
    const QRect designed(0, 56, 529, 302);
    QCOMPARE(text->geometry(), designed);
    auto* indicator = form->findChild<QWidget*>(u"EncodingLabel"_s);
    QVERIFY(indicator);
    const QRect designedIndicator(329, 359, 200, 16);
    QCOMPARE(indicator->geometry(), designedIndicator);
    // Off, a larger window leaves the text as designed.
    sub->resize(sub->size() + QSize(100, 80));
    QCOMPARE(text->geometry(), designed);

    // Wrapped, a long line takes fewer screen lines as the text widens.
    form->document()->setText(QStringList(200, u"word"_s).join(u' '));
    auto* memo = qobject_cast<TextView*>(text);
    QVERIFY(memo);
    for (int tries = 0; tries < 2 && !memo->wrapsOnScreen(); ++tries)
        QVERIFY(triggerAction(form, u"WordWrap1"_s));
    QVERIFY(memo->wrapsOnScreen());
    const qsizetype designedRows = memo->shownLines().size();
    QVERIFY(designedRows > 3);

    fit->trigger();
    QVERIFY(fit->isChecked());
    checkFitted(text, indicator, area);
    if (QTest::currentTestFailed())
        return;
    sub->resize(sub->size() + QSize(150, 120));
    checkFitted(text, indicator, area);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(text->width() > designed.width() + 200);
    // The formatting rectangle is the whole client area, and the lines wrap at its width.
    QCOMPARE(memo->formatRect(), memo->clientRect());
    QCOMPARE(memo->formatRect().size(), memo->viewport()->size());
    QVERIFY(memo->shownLines().size() < designedRows);
    sub->resize(300, 200);
    checkFitted(text, indicator, area);
    if (QTest::currentTestFailed())
        return;

    // Per window: another window's text keeps its designed place.
    TEditForm* other = m_frame->NewChild();
    QVERIFY(other);
    QCOMPARE(other->findChild<QWidget*>(u"Memo1"_s)->geometry(), designed);
    QVERIFY(!findAction(other, u"FitText1"_s)->isChecked());

    fit->trigger();
    QVERIFY(!fit->isChecked());
    QCOMPARE(text->geometry(), designed);
    QCOMPARE(indicator->geometry(), designedIndicator);
    QCOMPARE(memo->formatRect(), memo->clientRect());
    QCOMPARE(memo->shownLines().size(), designedRows);
    sub->resize(sub->size() + QSize(90, 90));
    QCOMPARE(text->geometry(), designed);
}

// Supplies a main() with a QApplication, which the widgets need. The moc output is included after
// it because the Q_OBJECT classes are defined in this source file, not in a header.
QTEST_MAIN(tst_HtmlTools)
#include "tst_HtmlTools.moc"
