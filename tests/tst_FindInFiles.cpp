#include "Document.h"
#include "Encoding.h"
#include "FindDialog.h"
#include "FindInFilesDialog.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextSearch.h"
#include "TextView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QThreadPool>
#include <QTreeWidget>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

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
    void cancelTakesEffectInALongLine();
    void tooComplexLineListed();
    void readsFilesAsOpenReads_data();
    void readsFilesAsOpenReads();
    void namesThatAreNoUtf8AreListedAndOpened();
    void linksAndSpecialFilesListedWithTheirReason();
    void fixesALinkAcrossPages();

private:
    // Looked up anew on each call, and null until the dialog has been created, so openDialog() has
    // to succeed before the helpers below are used.
    FindInFilesDialog* dialog() const { return frame->findChild<FindInFilesDialog*>(); }
    // Finds a widget by object name and type together; a wrong name or type gives null, which the
    // callers dereference unchecked.
    template <typename T> T* part(const char* name) const { return dialog()->findChild<T*>(QLatin1String(name)); }
    QString status() const { return part<QLabel>("StatusLabel")->text(); }
    // Opens the dialog from the active document with Ctrl+Shift+F.
    bool openDialog();
    // True means the search has ended, not that it found something: a refused search returns true
    // as well. False means a disabled Find button or a search still running after 10 seconds.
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
    // Holds the text but fits none of the dialog's default patterns, so it must show up in neither
    // the rows nor the counts.
    QVERIFY(!writeFile(*dir, QStringLiteral("notes.css"), "old.htm").isEmpty());
    // The length is given because the data holds NUL bytes, where a plain C string would end: 6 +
    // 3 + 7 = 16. The name fits the patterns and the text is in it, yet the file must be skipped
    // as binary.
    QVERIFY(!writeFile(*dir, QStringLiteral("image.htm"), QByteArray("GIF89a\0\0\0old.htm", 16)).isEmpty());
    // A FIFO opens for no one, root included.
    QCOMPARE(::mkfifo(QFile::encodeName(dir->filePath(QStringLiteral("pipe.htm"))).constData(), 0644), 0);
    frame = startFrame();
    QVERIFY(frame);
}

// The frame ends before the folder is removed, so no window is left showing a file that has gone.
// The list from endFrame() must be empty for the test to pass.
void TestFindInFiles::cleanup()
{
    for (TEditForm* f : frame->documents())
        discardChanges(f);
    QCOMPARE(endFrame(frame), QStringList());
    dir.reset();
}

bool TestFindInFiles::openDialog()
{
    // The keys go to whichever widget has the focus, so a document window must be active first;
    // the tests open one for this.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    return dialog() && dialog()->isVisible();
}

bool TestFindInFiles::search(const QString& text)
{
    part<QLineEdit>("FindText")->setText(text);
    auto* find = part<QPushButton>("FindButton");
    // Clicking a disabled button does nothing, and the wait below would then pass at once with the
    // previous search's rows still listed.
    if (!find->isEnabled())
        return false;
    find->click();
    // A search that starts is already under way when click() returns, as cancelStops() checks, so
    // this wait cannot end before it has begun. Waiting also runs the event loop.
    return QTest::qWaitFor([&] { return !dialog()->isSearching(); }, 10000);
}

// One string per row, cells joined by bars in the order file, line, column, text. A file that
// could not be read has empty line and column cells, hence the three bars after its name.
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
    const QString pipe = QStringLiteral("pipe.htm|||Cannot be read: a named pipe (FIFO), not a file");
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
    // Row 4 is sub/b.html: rows 0 to 2 belong to a.htm and row 3 to the pipe.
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
    // The capitals tell this match from the other two in the file, so the right row was followed
    // and not just the right file.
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
    // A folder of "." stands for the fixture folder and another name for a path inside it; %1 in
    // the expected message stands for the full path.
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

    // An untitled document is enough to receive the shortcut; the folder is typed in below.
    frame->NewChild();
    QVERIFY(openDialog());
    const QString path = folder == QLatin1String(".") ? dir->path() : dir->filePath(folder);
    part<QLineEdit>("FolderText")->setText(path);
    part<QLineEdit>("PatternsText")->setText(patterns);
    part<QCheckBox>("RegularExpression")->setChecked(regex);
    QVERIFY(search(text));
    // arg() is called only where there is a %1 to fill, as Qt warns about a string without one.
    QCOMPARE(status(), said.contains(QLatin1String("%1")) ? said.arg(path) : said);
    QCOMPARE(part<QTreeWidget>("Results")->topLevelItemCount(), 0);
}

void TestFindInFiles::cancelStops()
{
    // Names run from page0000.htm to page2999.htm with one match in each, so a search that ran to
    // its end would list at least 3000 rows.
    for (int i = 0; i < 3000; ++i)
        QVERIFY(
            !writeFile(*dir, QStringLiteral("sub/page%1.htm").arg(i, 4, 10, QLatin1Char('0')), "a match\n").isEmpty());
    frame->NewChild();
    QVERIFY(openDialog());
    part<QLineEdit>("FolderText")->setText(dir->path());
    part<QLineEdit>("FindText")->setText(QStringLiteral("match"));
    // Clicked directly, because search() would wait for the end and leave nothing to cancel.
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

// Cancel takes effect at once, even while the worker is in the match of one long line, which nothing can
// interrupt: the dialog is idle and says so, and the worker, left to end on its own, lists nothing more.
void TestFindInFiles::cancelTakesEffectInALongLine()
{
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("long")));
    QVERIFY(!writeFile(*dir, QStringLiteral("long/a.htm"), "one!\n").isEmpty());
    // A line \w*\w*\W takes seconds over, trying every split of the letters from each of their starts.
    QVERIFY(!writeFile(*dir, QStringLiteral("long/b.htm"), QByteArray(60000, 'a') + "\n").isEmpty());
    QVERIFY(!writeFile(*dir, QStringLiteral("long/c.htm"), "c!\n").isEmpty());
    frame->NewChild();
    QVERIFY(openDialog());
    part<QLineEdit>("FolderText")->setText(dir->filePath(QStringLiteral("long")));
    part<QLineEdit>("FindText")->setText(QStringLiteral("\\w*\\w*\\W"));
    part<QCheckBox>("RegularExpression")->setChecked(true);
    part<QPushButton>("FindButton")->click();
    QTRY_COMPARE(rows(), QStringList({QStringLiteral("a.htm|1|1|one!")}));
    QVERIFY(dialog()->isSearching());
    part<QPushButton>("CancelButton")->click();
    QVERIFY(!dialog()->isSearching());
    QCOMPARE(status(), QStringLiteral("Cancelled. 1 match in 1 file."));
    QVERIFY(part<QPushButton>("FindButton")->isEnabled());
    QVERIFY(!part<QPushButton>("CancelButton")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(TextSearch::threadPool()->activeThreadCount(), 0, 60000);
    QCoreApplication::processEvents();
    QCOMPARE(rows(), QStringList({QStringLiteral("a.htm|1|1|one!")}));
}

// A file with a line the pattern is too complex to search lists that line with the reason, after the matches
// before it; it opens at that line; the other files are searched as ever.
void TestFindInFiles::tooComplexLineListed()
{
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("complex")));
    QVERIFY(
        !writeFile(*dir, QStringLiteral("complex/a.htm"), "match\n" + QByteArray(30, 'a') + "b\nmatch\n").isEmpty());
    QVERIFY(!writeFile(*dir, QStringLiteral("complex/b.htm"), "a match\n").isEmpty());
    frame->NewChild();
    QVERIFY(openDialog());
    part<QLineEdit>("FolderText")->setText(dir->filePath(QStringLiteral("complex")));
    part<QCheckBox>("RegularExpression")->setChecked(true);
    QVERIFY(search(QStringLiteral("match|(a+)+$")));
    QCOMPARE(rows(),
        QStringList(
            {QStringLiteral("a.htm|1|1|match"), QStringLiteral("a.htm|2||The pattern is too complex to search line 2."),
                QStringLiteral("b.htm|1|3|a match")}));
    QCOMPARE(status(), QStringLiteral("2 matches in 2 files; 1 file not searched to its end."));

    auto* results = part<QTreeWidget>("Results");
    results->setFocus();
    results->setCurrentItem(results->topLevelItem(1));
    QTest::keyClick(results, Qt::Key_Return);
    TEditForm* opened = frame->activeEditForm();
    QCOMPARE(opened->windowTitle(), QStringLiteral("a.htm"));
    QCOMPARE(opened->document()->caret(), opened->document()->lineStart(1));
    QVERIFY(!opened->document()->hasSelection());
}

namespace {

// Writes bytes under a name given by its own bytes, which need be no UTF-8.
bool writeNative(const QByteArray& path, const QByteArray& bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

QByteArray readNative(const QByteArray& path)
{
    QFile file;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return {};
    return file.readAll();
}

// A folder's names as bytes, as the file system has them.
QList<QByteArray> namesIn(const QByteArray& folder)
{
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.append(entry->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void TestFindInFiles::readsFilesAsOpenReads_data()
{
    QTest::addColumn<int>("encoding"); // a QStringConverter::Encoding
    QTest::addColumn<QByteArray>("mark");
    QTest::addColumn<bool>("searched");

    QTest::newRow("UTF-16LE without a mark") << int(QStringConverter::Utf16LE) << QByteArray() << true;
    QTest::newRow("UTF-16BE without a mark") << int(QStringConverter::Utf16BE) << QByteArray() << true;
    QTest::newRow("UTF-32LE without a mark") << int(QStringConverter::Utf32LE) << QByteArray() << true;
    QTest::newRow("UTF-32BE without a mark") << int(QStringConverter::Utf32BE) << QByteArray() << true;
    QTest::newRow("UTF-32BE with its mark") << int(QStringConverter::Utf32BE) << QByteArray("\0\0\xFE\xFF", 4) << true;
    // NUL bytes in what File/Open reads as Windows-1252 or UTF-8: a binary file, skipped.
    QTest::newRow("UTF-8 with NUL bytes") << int(QStringConverter::Utf8) << QByteArray("\0\0", 2) << false;
}

// Find in Files decides what a file holds as File/Open does: text in UTF-16 or UTF-32 without a mark has
// NUL bytes, and is searched all the same.
void TestFindInFiles::readsFilesAsOpenReads()
{
    QFETCH(int, encoding);
    QFETCH(QByteArray, mark);
    QFETCH(bool, searched);
    const QString text = QStringLiteral("<p>Caf\u00E9 \u4E2D\u6587</p>\r\n<a href=\"old.htm\">old</a>\r\n");
    QStringEncoder encoder {QStringConverter::Encoding(encoding)};
    const QByteArray bytes = mark + QByteArray(encoder.encode(text));
    QVERIFY(!writeFile(*dir, QStringLiteral("wide.htm"), bytes).isEmpty());
    QCOMPARE(DocumentFile::decodeText(bytes).text == text, searched);

    frame->NewChild();
    QVERIFY(openDialog());
    part<QLineEdit>("FolderText")->setText(dir->path());
    QVERIFY(search(QStringLiteral("old.htm")));
    const QString row = QStringLiteral("wide.htm|2|10|<a href=\"old.htm\">old</a>");
    QCOMPARE(rows().contains(row), searched);
    QCOMPARE(status(),
        searched ? QStringLiteral("5 matches in 3 files; 1 file could not be read; 1 binary file skipped.")
                 : QStringLiteral("4 matches in 2 files; 1 file could not be read; 2 binary files skipped."));
    if (!searched)
        return;
    // And opens as it was read, the match selected.
    auto* results = part<QTreeWidget>("Results");
    results->setFocus();
    results->setCurrentItem(results->topLevelItem(int(rows().indexOf(row))));
    QTest::keyClick(results, Qt::Key_Return);
    TEditForm* opened = frame->activeEditForm();
    QCOMPARE(opened->windowTitle(), QStringLiteral("wide.htm"));
    QCOMPARE(opened->document()->text(), text);
    QCOMPARE(opened->document()->selectedText(), QStringLiteral("old.htm"));
}

// A name that is no UTF-8 (a Latin-1 é, a folder's as well) is listed, shown with U+FFFD for its stray
// bytes, and opens that very file, which a save then writes, under the same bytes.
void TestFindInFiles::namesThatAreNoUtf8AreListedAndOpened()
{
    const QByteArray root = QFile::encodeName(dir->path());
    const QByteArray page = root + "/caf\xE9.htm";
    // QTemporaryDir cannot remove what Qt cannot list.
    const auto removeNames = qScopeGuard([&] {
        for (const char* name : {"/caf\xE9.htm", "/caf\xE9.BAK", "/\xC9t\xE9/p.htm"})
            ::unlink(root + name);
        ::rmdir(root + "/\xC9t\xE9");
    });
    QVERIFY(writeNative(page, "<p>caf\xC3\xA9</p>\r\n<a href=\"old.htm\">old</a>\r\n"));
    QCOMPARE(::mkdir(root + "/\xC9t\xE9", 0755), 0);
    QVERIFY(writeNative(root + "/\xC9t\xE9/p.htm", "see old.htm\r\n"));
    frame->NewChild();
    QVERIFY(openDialog());
    part<QLineEdit>("FolderText")->setText(dir->path());
    QVERIFY(search(QStringLiteral("old.htm")));
    const QString name = QStringLiteral("caf\uFFFD.htm|2|10|<a href=\"old.htm\">old</a>");
    const QStringList found = rows();
    QVERIFY2(found.contains(name), qPrintable(found.join(u'\n')));
    QVERIFY2(found.contains(QStringLiteral("\uFFFDt\uFFFD/p.htm|1|5|see old.htm")), qPrintable(found.join(u'\n')));
    QCOMPARE(status(), QStringLiteral("6 matches in 4 files; 1 file could not be read; 1 binary file skipped."));

    auto* results = part<QTreeWidget>("Results");
    const auto open = [&] {
        results->setFocus();
        results->setCurrentItem(results->topLevelItem(int(rows().indexOf(name))));
        QTest::keyClick(results, Qt::Key_Return);
        return frame->activeEditForm();
    };
    TEditForm* opened = open();
    QVERIFY(opened);
    QCOMPARE(DocumentFile::encodeFileName(opened->documentPath()), page);
    QCOMPARE(opened->document()->text(), QStringLiteral("<p>caf\u00E9</p>\r\n<a href=\"old.htm\">old</a>\r\n"));
    QCOMPARE(opened->document()->selectedText(), QStringLiteral("old.htm"));
    const int windows = int(frame->documents().size());
    QCOMPARE(open(), opened);
    QCOMPARE(frame->documents().size(), windows);

    opened->document()->insert(QStringLiteral("new.htm"));
    QTRY_COMPARE(QApplication::focusWidget(), opened->memo());
    QTest::keyClick(opened->memo(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!opened->isModified());
    // The window's watch on its file found it, under the same bytes, as it was: nothing to say.
    QCOMPARE(opened->note(), QString());
    QCOMPARE(readNative(page), QByteArray("<p>caf\xC3\xA9</p>\r\n<a href=\"new.htm\">old</a>\r\n"));
    QCOMPARE(readNative(root + "/caf\xE9.BAK"), QByteArray("<p>caf\xC3\xA9</p>\r\n<a href=\"old.htm\">old</a>\r\n"));
    QCOMPARE(namesIn(root),
        (QList<QByteArray> {
            "a.htm", "caf\xE9.BAK", "caf\xE9.htm", "image.htm", "notes.css", "pipe.htm", "sub", "\xC9t\xE9"}));
}

// What is in a file's place but cannot be searched is listed with the reason, and never holds the search up:
// a loop of links, a link to nothing, a named pipe (itself or through a link), a socket, a device. A link to a
// folder that holds it is not followed.
void TestFindInFiles::linksAndSpecialFilesListedWithTheirReason()
{
    const QByteArray root = QFile::encodeName(dir->path());
    QCOMPARE(::symlink("loop2.htm", root + "/loop1.htm"), 0);
    QCOMPARE(::symlink("loop1.htm", root + "/loop2.htm"), 0);
    QCOMPARE(::symlink("nowhere.htm", root + "/gone.htm"), 0);
    QCOMPARE(::symlink("pipe.htm", root + "/pipelink.htm"), 0);
    QCOMPARE(::symlink("..", root + "/sub/up"), 0);
    QCOMPARE(::symlink("..", root + "/sub/up.htm"), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = root + "/socket.htm";
    QVERIFY(size_t(socketPath.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A device node needs root (as CI runs); /dev/null's numbers.
    const bool device = ::mknod(root + "/null.htm", S_IFCHR | 0644, makedev(1, 3)) == 0;

    frame->NewChild();
    QVERIFY(openDialog());
    part<QLineEdit>("FolderText")->setText(dir->path());
    QVERIFY(search(QStringLiteral("old.htm")));
    ::close(listener);
    const QString unreadable = QStringLiteral("|||Cannot be read: ");
    const QString loop
        = unreadable + QStringLiteral("a symbolic link that cannot be followed: Too many levels of symbolic links");
    QStringList expected {
        QStringLiteral("a.htm|1|10|<a href=\"old.htm\">"),
        QStringLiteral("a.htm|3|12|  <A HREF=\"OLD.HTM\">old.htm</a>"),
        QStringLiteral("a.htm|3|21|  <A HREF=\"OLD.HTM\">old.htm</a>"),
        QStringLiteral("gone.htm") + unreadable
            + QStringLiteral("a symbolic link that cannot be followed: No such file or directory"),
        QStringLiteral("loop1.htm") + loop,
        QStringLiteral("loop2.htm") + loop,
        QStringLiteral("null.htm") + unreadable + QStringLiteral("a device, not a file"),
        QStringLiteral("pipe.htm") + unreadable + QStringLiteral("a named pipe (FIFO), not a file"),
        QStringLiteral("pipelink.htm") + unreadable + QStringLiteral("a named pipe (FIFO), not a file"),
        QStringLiteral("socket.htm") + unreadable + QStringLiteral("a socket, not a file"),
        QStringLiteral("sub/b.html|2|5|see old.htm"),
    };
    if (!device)
        expected.removeAt(6);
    QCOMPARE(rows(), expected);
    QCOMPARE(status(),
        QStringLiteral("4 matches in 2 files; %1 files could not be read; 1 binary file skipped.").arg(device ? 7 : 6));
}

// The link fix across a small site, by keys alone: Find in Files lists the pages holding the old link, Enter on
// a result opens its page with the link selected and in view, Replace in that window replaces every one of
// its links in one step, Ctrl+S saves; and Escape gives the keys back to the text each time.
void TestFindInFiles::fixesALinkAcrossPages()
{
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("site")));
    // In the order the results list them; the loop below relies on it to find each page's rows.
    const QStringList pages = {QStringLiteral("about.htm"), QStringLiteral("contact.htm"), QStringLiteral("index.htm")};
    QByteArray page = "<html>\r\n";
    for (int i = 0; i < 60; ++i)
        page += "<p>filler line</p>\r\n";
    page += "<a href=\"old.htm\">Old</a> and <a href=\"old.htm\">again</a>\r\n</html>\r\n";
    for (const QString& name : pages)
        QVERIFY(!writeFile(*dir, QStringLiteral("site/") + name, page).isEmpty());
    QByteArray fixed = page;
    fixed.replace("old.htm", "new.htm");
    // Opened from site, so the dialog starts in that folder and the fixtures of init() stay out of
    // the counts.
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
        // Each page has two matches, so its first row is 0, 2 or 4. The rows stay as they were
        // while the pages are edited, which the next check confirms.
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
        // From the second page on the field may still hold the last replacement, and typing must
        // replace it, not add to it.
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
        // Compared byte for byte, so the line ends must come through the save unchanged as well.
        QCOMPARE(saved.readAll(), fixed);
    }
    // The index page was open from the start and its window was used again; only the other two
    // pages added windows.
    QCOMPARE(frame->documents().size(), 3);
    // Searched again, the old link is gone from the site.
    dialog()->activateWindow();
    part<QLineEdit>("FindText")->setFocus();
    QTest::keyClick(part<QLineEdit>("FindText"), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !dialog()->isSearching(); }, 10000));
    QCOMPARE(status(), QStringLiteral("0 matches in 0 files."));
    QCOMPARE(results->topLevelItemCount(), 0);
}

// Supplies main() with a QApplication; init() and cleanup() run around each test and each data
// row.
QTEST_MAIN(TestFindInFiles)
#include "tst_FindInFiles.moc"
