#include "Document.h"
#include "FindDialog.h"
#include "FindInFilesDialog.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTreeWidget>
#include <sys/stat.h>

using namespace GuiTest;

// Find in Files through its menu item and its dialog, over a folder of fixtures, with the results opening
// the documents at their matches.
class TestFindInFiles : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void searchesTheDocumentsFolder();
    void findTextFromTheUsersSelection();
    void resultOpensItsWindowAtTheMatch();
    void refusesWhatCannotBeSearched_data();
    void refusesWhatCannotBeSearched();
    void cancelStops();
    void fixesALinkAcrossPages();

private:
    FindInFilesDialog* dialog() const { return frame->findChild<FindInFilesDialog*>(); }
    template <typename T> T* part(const char* name) const { return dialog()->findChild<T*>(QLatin1String(name)); }
    QString status() const { return part<QLabel>("StatusLabel")->text(); }
    // Opens the dialog from the active document with Ctrl+Shift+F.
    bool openDialog();
    bool search(const QString& text);
    QStringList rows() const;

    std::unique_ptr<TFrameForm> frame;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestFindInFiles::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("sub")));
    QVERIFY(!writeFile(
        *dir, QStringLiteral("a.htm"), "<a href=\"old.htm\">\r\nnothing\r\n  <A HREF=\"OLD.HTM\">old.htm</a>\r\n")
                 .isEmpty());
    QVERIFY(!writeFile(*dir, QStringLiteral("sub/b.html"), "x\nsee old.htm\n").isEmpty());
    QVERIFY(!writeFile(*dir, QStringLiteral("notes.css"), "old.htm").isEmpty());
    QVERIFY(!writeFile(*dir, QStringLiteral("image.htm"), QByteArray("GIF89a\0\0\0old.htm", 16)).isEmpty());
    // A FIFO opens for no one, root included.
    QCOMPARE(::mkfifo(QFile::encodeName(dir->filePath(QStringLiteral("pipe.htm"))).constData(), 0644), 0);
    frame = startFrame();
    QVERIFY(frame);
}

void TestFindInFiles::cleanup()
{
    for (TEditForm* f : frame->documents())
        discardChanges(f);
    QCOMPARE(endFrame(frame), QStringList());
    dir.reset();
}

bool TestFindInFiles::openDialog()
{
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    return dialog() && dialog()->isVisible();
}

bool TestFindInFiles::search(const QString& text)
{
    part<QLineEdit>("FindText")->setText(text);
    auto* find = part<QPushButton>("FindButton");
    if (!find->isEnabled())
        return false;
    find->click();
    return QTest::qWaitFor([&] { return !dialog()->isSearching(); }, 10000);
}

QStringList TestFindInFiles::rows() const
{
    QStringList out;
    auto* results = part<QTreeWidget>("Results");
    for (int i = 0; i < results->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = results->topLevelItem(i);
        QStringList cells;
        for (int c = 0; c < results->columnCount(); ++c)
            cells << item->text(c);
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

void TestFindInFiles::searchesTheDocumentsFolder()
{
    TEditForm* page = frame->openDocument(dir->filePath(QStringLiteral("a.htm")));
    QVERIFY(page);
    QVERIFY(openDialog());
    QCOMPARE(part<QLineEdit>("FolderText")->text(), QDir::toNativeSeparators(dir->path()));
    QCOMPARE(part<QLineEdit>("PatternsText")->text(), QStringLiteral("*.htm *.html *.txt"));
    QVERIFY(search(QStringLiteral("old.htm")));
    const QString pipe = QStringLiteral("pipe.htm|||Cannot be read: Cannot open file %1")
                             .arg(dir->filePath(QStringLiteral("pipe.htm")));
    QCOMPARE(rows(),
        QStringList({QStringLiteral("a.htm|1|10|<a href=\"old.htm\">"),
            QStringLiteral("a.htm|3|12|  <A HREF=\"OLD.HTM\">old.htm</a>"),
            QStringLiteral("a.htm|3|21|  <A HREF=\"OLD.HTM\">old.htm</a>"), pipe,
            QStringLiteral("sub/b.html|2|5|see old.htm")}));
    QCOMPARE(status(), QStringLiteral("4 matches in 2 files; 1 file could not be read; 1 binary file skipped."));

    // Match case, and the folder alone.
    part<QCheckBox>("MatchCase")->setChecked(true);
    part<QCheckBox>("Subfolders")->setChecked(false);
    QVERIFY(search(QStringLiteral("OLD.HTM")));
    QCOMPARE(rows(), QStringList({QStringLiteral("a.htm|3|12|  <A HREF=\"OLD.HTM\">old.htm</a>"), pipe}));
    QCOMPARE(status(), QStringLiteral("1 match in 1 file; 1 file could not be read; 1 binary file skipped."));
}

// The text to find comes from a selection the person made on one line, not from one a command made.
void TestFindInFiles::findTextFromTheUsersSelection()
{
    TEditForm* page = frame->openDocument(dir->filePath(QStringLiteral("a.htm")));
    QVERIFY(page);
    Document* doc = page->document();
    const qsizetype nothing = doc->find(QStringLiteral("nothing"));
    doc->select(nothing, nothing + 7);
    QVERIFY(openDialog());
    QCOMPARE(part<QLineEdit>("FindText")->text(), QString());
    QTest::keyClick(part<QLineEdit>("FindText"), Qt::Key_Escape);
    QTRY_COMPARE(QApplication::focusWidget(), page->memo());
    doc->setCaret(nothing + 7);
    QTest::keyClick(page->memo(), Qt::Key_Home, Qt::ShiftModifier);
    QCOMPARE(doc->selectedText(), QStringLiteral("nothing"));
    QVERIFY(openDialog());
    QCOMPARE(part<QLineEdit>("FindText")->text(), QStringLiteral("nothing"));
}

void TestFindInFiles::resultOpensItsWindowAtTheMatch()
{
    TEditForm* page = frame->openDocument(dir->filePath(QStringLiteral("a.htm")));
    QVERIFY(page);
    QVERIFY(openDialog());
    QVERIFY(search(QStringLiteral("old.htm")));
    auto* results = part<QTreeWidget>("Results");

    // A file not open yet opens in a new window, the match selected.
    results->setFocus();
    results->setCurrentItem(results->topLevelItem(4));
    QTest::keyClick(results, Qt::Key_Return);
    QCOMPARE(frame->documents().size(), 2);
    TEditForm* opened = frame->activeEditForm();
    QVERIFY(opened != page);
    QCOMPARE(opened->windowTitle(), QStringLiteral("b.html"));
    QCOMPARE(opened->document()->selectedText(), QStringLiteral("old.htm"));
    QCOMPARE(opened->document()->lineAt(opened->document()->caret()), 1);
    QTRY_COMPARE(QApplication::focusWidget(), opened->memo());

    // An open file's window comes forward, at the match of that row.
    results->setCurrentItem(results->topLevelItem(1));
    QTest::keyClick(results, Qt::Key_Return);
    QCOMPARE(frame->documents().size(), 2);
    QTRY_COMPARE(frame->activeEditForm(), page);
    QCOMPARE(page->document()->selectedText(), QStringLiteral("OLD.HTM"));
    QCOMPARE(page->document()->lineAt(page->document()->caret()), 2);

    // A file that could not be read opens nothing.
    results->setCurrentItem(results->topLevelItem(3));
    QTest::keyClick(results, Qt::Key_Return);
    QCOMPARE(frame->documents().size(), 2);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestFindInFiles::refusesWhatCannotBeSearched_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("said");

    QTest::newRow("no text") << ""
                             << "."
                             << "*.htm" << false << "Type the text to find.";
    QTest::newRow("bad pattern") << "a("
                                 << "."
                                 << "*.htm" << true
                                 << "The regular expression is not valid: missing closing parenthesis at offset 2.";
    QTest::newRow("no folder") << "x"
                               << "missing"
                               << "*.htm" << false << "There is no folder %1.";
    QTest::newRow("no file patterns") << "x"
                                      << "."
                                      << " ; " << false
                                      << "Give the names of the files to search, such as *.htm *.html *.txt.";
}

void TestFindInFiles::refusesWhatCannotBeSearched()
{
    QFETCH(QString, text);
    QFETCH(QString, folder);
    QFETCH(QString, patterns);
    QFETCH(bool, regex);
    QFETCH(QString, said);

    frame->NewChild();
    QVERIFY(openDialog());
    const QString path = folder == QLatin1String(".") ? dir->path() : dir->filePath(folder);
    part<QLineEdit>("FolderText")->setText(path);
    part<QLineEdit>("PatternsText")->setText(patterns);
    part<QCheckBox>("RegularExpression")->setChecked(regex);
    QVERIFY(search(text));
    QCOMPARE(status(), said.contains(QLatin1String("%1")) ? said.arg(path) : said);
    QCOMPARE(part<QTreeWidget>("Results")->topLevelItemCount(), 0);
}

void TestFindInFiles::cancelStops()
{
    for (int i = 0; i < 3000; ++i)
        QVERIFY(
            !writeFile(*dir, QStringLiteral("sub/page%1.htm").arg(i, 4, 10, QLatin1Char('0')), "a match\n").isEmpty());
    frame->NewChild();
    QVERIFY(openDialog());
    part<QLineEdit>("FolderText")->setText(dir->path());
    part<QLineEdit>("FindText")->setText(QStringLiteral("match"));
    part<QPushButton>("FindButton")->click();
    QVERIFY(dialog()->isSearching());
    QVERIFY(!part<QPushButton>("FindButton")->isEnabled());
    QVERIFY(part<QPushButton>("CancelButton")->isEnabled());
    part<QPushButton>("CancelButton")->click();
    QTRY_VERIFY(!dialog()->isSearching());
    QTRY_VERIFY(status().startsWith(QStringLiteral("Cancelled. ")));
    QVERIFY(part<QTreeWidget>("Results")->topLevelItemCount() < 3000);
    QVERIFY(part<QPushButton>("FindButton")->isEnabled());
    QVERIFY(!part<QPushButton>("CancelButton")->isEnabled());
}

// The link fix across a small site, by keys alone: Find in Files lists the pages holding the old link, Enter on
// a result opens its page with the link selected and in view, Replace in that window replaces every one of
// its links in one step, Ctrl+S saves; and Escape gives the keys back to the text each time.
void TestFindInFiles::fixesALinkAcrossPages()
{
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("site")));
    const QStringList pages = {QStringLiteral("about.htm"), QStringLiteral("contact.htm"), QStringLiteral("index.htm")};
    QByteArray page = "<html>\r\n";
    for (int i = 0; i < 60; ++i)
        page += "<p>filler line</p>\r\n";
    page += "<a href=\"old.htm\">Old</a> and <a href=\"old.htm\">again</a>\r\n</html>\r\n";
    for (const QString& name : pages)
        QVERIFY(!writeFile(*dir, QStringLiteral("site/") + name, page).isEmpty());
    QByteArray fixed = page;
    fixed.replace("old.htm", "new.htm");
    TEditForm* index = frame->openDocument(dir->filePath(QStringLiteral("site/index.htm")));
    QVERIFY(index);

    QVERIFY(openDialog());
    QTest::keyClicks(part<QLineEdit>("FindText"), QStringLiteral("old.htm"));
    QTest::keyClick(part<QLineEdit>("FindText"), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !dialog()->isSearching(); }, 10000));
    QCOMPARE(status(), QStringLiteral("6 matches in 3 files."));
    auto* results = part<QTreeWidget>("Results");
    for (int p = 0; p < pages.size(); ++p) {
        const QString name = pages.at(p);
        // The page's first result, Enter on it.
        dialog()->activateWindow();
        results->setFocus();
        results->setCurrentItem(results->topLevelItem(2 * p));
        QCOMPARE(results->currentItem()->text(0), name);
        QTest::keyClick(results, Qt::Key_Return);
        TEditForm* form = frame->activeEditForm();
        QCOMPARE(form->windowTitle(), name);
        QCOMPARE(form->document()->selectedText(), QStringLiteral("old.htm"));
        QTRY_COMPARE(QApplication::focusWidget(), form->memo());
        QVERIFY(form->memo()->firstVisibleLine() > 0);
        QVERIFY(form->memo()->viewport()->rect().contains(form->memo()->cursorRect()));

        // Ctrl+H takes the selected link as the text to find.
        QTest::keyClick(form->memo(), Qt::Key_H, Qt::ControlModifier);
        FindDialog* find = frame->findChild<FindDialog*>();
        QVERIFY(find && find->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), find);
        QCOMPARE(find->findChild<QLineEdit*>(QStringLiteral("FindText"))->text(), QStringLiteral("old.htm"));
        auto* with = find->findChild<QLineEdit*>(QStringLiteral("ReplaceText"));
        with->selectAll();
        QTest::keyClicks(with, QStringLiteral("new.htm"));
        QTest::keyClick(with, Qt::Key_A, Qt::AltModifier); // Replace All
        // A mnemonic clicks its button a moment later.
        QTRY_COMPARE(
            find->findChild<QLabel*>(QStringLiteral("StatusLabel"))->text(), QStringLiteral("Replaced 2 matches."));
        QTest::keyClick(with, Qt::Key_Escape);
        QVERIFY(!find->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), form->memo());
        QTest::keyClick(form->memo(), Qt::Key_S, Qt::ControlModifier);
        QVERIFY(!form->isModified());
        QFile saved(dir->filePath(QStringLiteral("site/") + name));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), fixed);
    }
    QCOMPARE(frame->documents().size(), 3);
    // Searched again, the old link is gone from the site.
    dialog()->activateWindow();
    part<QLineEdit>("FindText")->setFocus();
    QTest::keyClick(part<QLineEdit>("FindText"), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !dialog()->isSearching(); }, 10000));
    QCOMPARE(status(), QStringLiteral("0 matches in 0 files."));
    QCOMPARE(results->topLevelItemCount(), 0);
}

QTEST_MAIN(TestFindInFiles)
#include "tst_FindInFiles.moc"
