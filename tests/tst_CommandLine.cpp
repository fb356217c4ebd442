/*
 * Checks the ways a file name can reach the editor: parsed from arguments, opened through
 * CommandLine::openFiles, or dropped on a widget of the main window. The options that answer with
 * text are tested on the built program, run as a child process. Parsing and opening are separate
 * steps: setUp() prepares the parser before parse(), files() turns the result into absolute paths,
 * and openFiles() makes a document window for each file it can open. The last test takes a name
 * that is not valid UTF-8 along these roads and follows it through saving.
 */
#include "CommandLine.h"
#include "DocumentFile.h"
#include "FileGuard.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QCommandLineParser>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

using namespace GuiTest;

// A document window as the user sees it: caption, file, text, changed flag.
struct Opened
{
    QString caption;
    QString path;
    QString text;
    bool modified = false;

    // Copies the state out of the form, so the value can still be compared after more windows have
    // opened.
    static Opened of(const TEditForm* form)
    {
        return {form->windowTitle(), form->documentPath(), form->document()->text(), form->isModified()};
    }
    // Memberwise, so a field added to the struct joins the comparison by itself.
    bool operator==(const Opened&) const = default;
};

namespace QTest {
// QCOMPARE picks this specialisation to print two values that differ. The text appears as its
// length, so two texts of equal length look alike in the message. QTest frees the result with
// delete[], which is why it comes from qstrdup.
template <> char* toString(const Opened& o)
{
    return qstrdup(qPrintable(QStringLiteral("{%1, %2, %3 chars, %4}")
                                  .arg(o.caption, o.path)
                                  .arg(o.text.size())
                                  .arg(o.modified ? QStringLiteral("modified") : QStringLiteral("unchanged"))));
}
} // namespace QTest

// QTest calls init() before and cleanup() after each test function, and for each data row of it,
// so every row gets its own begin() and end() of the fixture.
class TestCommandLine : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void namesFiles_data();
    void namesFiles();
    void programOptions_data();
    void programOptions();
    void filesOpenAsFileOpenOpensThem();
    void aFailingFileShowsItsFailureAndTheRestOpen();
    void droppedFilesOpen();
    void otherDropsAreRefused_data();
    void otherDropsAreRefused();
    void nameThatIsNoUtf8OpensAndSavesBack_data();
    void nameThatIsNoUtf8OpensAndSavesBack();

private:
    bool drop(QWidget* target, QMimeData* data);
};

void TestCommandLine::init()
{
    // If this fails, QTest does not run the test function, so the tests can use the fixture
    // without checking it again.
    QVERIFY(begin());
}

void TestCommandLine::cleanup()
{
    // Any entry in the list end() returns fails the test that has just run.
    QCOMPARE(end(), QStringList());
}

// Drags data over target and drops it there, as a file manager would; true when the drop was taken.
bool TestCommandLine::drop(QWidget* target, QMimeData* data)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so the answer can be read right after. QApplication
    // offers the enter event to target and then to its parents until one accepts, so the widget
    // that answers need not be target itself.
    QApplication::sendEvent(target, &enter);
    // A widget that refuses the enter event gets no drop in a real drag either, so the second
    // event must not be sent.
    if (!enter.isAccepted())
        return false;
    // The event just points to data; the caller keeps ownership and must keep it alive until
    // drop() returns.
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted();
}

void TestCommandLine::namesFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("files");
    // The relative rows are expected to resolve against the working folder, so it is read at run
    // time and not written into the table.
    const QString here = QDir::currentPath();
    QTest::newRow("none") << QStringList() << QStringList();
    QTest::newRow("absolute, in order") << QStringList({QStringLiteral("/tmp/b.html"), QStringLiteral("/tmp/a.txt")})
                                        << QStringList({QStringLiteral("/tmp/b.html"), QStringLiteral("/tmp/a.txt")});
    // Nothing here creates these files or the folder sub, so "sub/../x.html" has to become
    // "/x.html" by cleaning the path, not by looking on the disk.
    QTest::newRow("relative to the working folder")
        << QStringList({QStringLiteral("page.htm"), QStringLiteral("sub/../x.html")})
        << QStringList({here + QStringLiteral("/page.htm"), here + QStringLiteral("/x.html")});
    QTest::newRow("file URL") << QStringList({QStringLiteral("file:///tmp/my%20page.html")})
                              << QStringList({QStringLiteral("/tmp/my page.html")});
    // The part before the colon must not be taken for a URL scheme.
    QTest::newRow("name with a colon") << QStringList({QStringLiteral("/tmp/a:b.html")})
                                       << QStringList({QStringLiteral("/tmp/a:b.html")});
    // Without "--" the parser would read "-v.html" as options. The separator itself must not come
    // back as a file.
    QTest::newRow("dash name after --") << QStringList({QStringLiteral("--"), QStringLiteral("-v.html")})
                                        << QStringList({here + QStringLiteral("/-v.html")});
}

void TestCommandLine::namesFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, files);
    QCommandLineParser parser;
    CommandLine::setUp(parser);
    // parse() skips the first entry as the program's name, so one is put in front. Unlike
    // process(), it reports an error by its result and does not end the test program.
    QVERIFY2(parser.parse(QStringList(QStringLiteral("quillery")) + arguments), qPrintable(parser.errorText()));
    QCOMPARE(CommandLine::files(parser), files);
}

void TestCommandLine::programOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString version = QStringLiteral("quillery " QUILLERY_VERSION "\n");
    // The %1 stands for the program's path, filled in by programOptions(), which also takes it as
    // the sign that a row expects the help text.
    const QString usage = QStringLiteral("Usage: %1 [options] [file...]\n");
    QTest::newRow("--version") << QStringList({QStringLiteral("--version")}) << true << 0 << version << QString();
    QTest::newRow("--help") << QStringList({QStringLiteral("--help")}) << true << 0 << usage << QString();
    // As on a terminal with no window system: neither needs a display.
    QTest::newRow("--version, no display")
        << QStringList({QStringLiteral("--version")}) << false << 0 << version << QString();
    QTest::newRow("-v, no display") << QStringList({QStringLiteral("-v")}) << false << 0 << version << QString();
    QTest::newRow("--help, no display") << QStringList({QStringLiteral("--help")}) << false << 0 << usage << QString();
    QTest::newRow("-h after a file, no display")
        << QStringList({QStringLiteral("a.html"), QStringLiteral("-h")}) << false << 0 << usage << QString();
    // Qt's option and its value have to be stepped over: taken as unknown, "-platform" would end
    // in an error and not in the version.
    QTest::newRow("Qt's own option, then --version")
        << QStringList({QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--version")}) << false
        << 0 << version << QString();
    QTest::newRow("unknown option") << QStringList({QStringLiteral("--bogus"), QStringLiteral("a.html")}) << true << 1
                                    << QString() << QStringLiteral("Unknown option 'bogus'.");
}

// The built program itself: the options answer on the terminal and end it before any window opens.
void TestCommandLine::programOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess program;
    // Starts from the full environment and changes just the display settings, so that the program
    // still finds its libraries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        // QT_QPA_PLATFORM goes too: a test run that is itself offscreen would otherwise hand its
        // platform on to the program.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QLatin1String(name));
    }
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(QUILLERY_PROGRAM), arguments);
    // Also false when the program could not be started, or when it still runs after 30 seconds, as
    // it would with a window open.
    QVERIFY(program.waitForFinished(30000));
    const QString stdErr = QString::fromLocal8Bit(program.readAllStandardError());
    // Comes before the exit code, which means nothing after a crash.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(stdErr));
    QCOMPARE(program.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(program.readAllStandardOutput());
    // Help is compared by its first line and one sentence, since the option list between them is
    // partly Qt's own wording. The version must match to the last character.
    if (out.contains(QLatin1String("%1"))) {
        QVERIFY2(stdOut.startsWith(out.arg(QStringLiteral(QUILLERY_PROGRAM))), qPrintable(stdOut));
        QVERIFY2(stdOut.contains(QLatin1String("Files to open, each in its own document window.")), qPrintable(stdOut));
    } else {
        QCOMPARE(stdOut, out);
    }
    QVERIFY2(stdErr.contains(err), qPrintable(stdErr));
}

void TestCommandLine::filesOpenAsFileOpenOpensThem()
{
    const QString page = writeFile(*dir, QStringLiteral("page.html"), "<P>one</P>\r\n<P>two</P>\n");
    const QString text = writeFile(*dir, QStringLiteral("notes.txt"), "caf\xe9\r");
    QVERIFY(!page.isEmpty() && !text.isEmpty());

    CommandLine::openFiles(*frame, {page, text});
    const QList<TEditForm*> forms = frame->documents();
    QCOMPARE(forms.size(), 2);
    // The file named last ends up as the active window.
    QCOMPARE(frame->activeEditForm(), forms.at(1));
    // Taken before the loop below adds windows to the frame.
    const Opened fromCommandLine[] = {Opened::of(forms.at(0)), Opened::of(forms.at(1))};

    // The same files through File/Open, for comparison.
    for (int i = 0; i < 2; ++i) {
        const QString path = i == 0 ? page : text;
        // Set up before the command, because triggerAction does not return while the dialog is
        // open.
        auto answer = acceptFileDialog(path);
        QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
        QVERIFY(answer->answered);
        // Opening a file that is already open adds another window: 2 from the command line, then 3
        // and 4 in the two rounds.
        QCOMPARE(frame->documents().size(), 3 + i);
        QCOMPARE(fromCommandLine[i], Opened::of(frame->documents().constLast()));
    }
    // Fixed values as well, since the comparison above would also pass if both roads went wrong in
    // the same way.
    QCOMPARE(fromCommandLine[0].caption, QStringLiteral("page.html"));
    QCOMPARE(fromCommandLine[1].text, QStringLiteral("caf\u00e9\r\n"));
    QVERIFY(!fromCommandLine[0].modified);
}

void TestCommandLine::aFailingFileShowsItsFailureAndTheRestOpen()
{
    const QString first = writeFile(*dir, QStringLiteral("first.htm"), "1");
    // Only the path is made, no file, and it stands in the middle so that a stop at the failure
    // would lose the last file.
    const QString missing = dir->filePath(QStringLiteral("missing.htm"));
    const QString last = writeFile(*dir, QStringLiteral("last.htm"), "3");
    auto answer = answerMessageBox(QMessageBox::Ok);
    CommandLine::openFiles(*frame, {first, missing, last});
    QVERIFY(answer->answered);
    QCOMPARE(answer->text, QStringLiteral("Cannot open file %1").arg(missing));
    // Objects given to deleteLater() live until the event loop deletes them; this does it now, so
    // a window on its way out is not counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList paths;
    for (const TEditForm* form : frame->documents())
        paths.append(form->documentPath());
    QCOMPARE(paths, QStringList({first, last}));
    // Counts the frames around the documents too: the failed file must not leave an empty one
    // behind.
    QCOMPARE(frame->mdiArea()->subWindowList().size(), 2);
}

void TestCommandLine::droppedFilesOpen()
{
    const QString a = writeFile(*dir, QStringLiteral("a.html"), "<B>a</B>");
    const QString b = writeFile(*dir, QStringLiteral("b b.txt"), "b");
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    // setUrls and the events leave data with the test, so it is freed here, also when a check
    // returns early.
    std::unique_ptr<QMimeData> owner(data);
    // Onto the empty document area, as a file manager drops them.
    QVERIFY(drop(frame->mdiArea()->viewport(), data));
    // Waits, so the files may also open after the drop event has returned.
    QTRY_COMPARE(frame->documents().size(), 2);
    QCOMPARE(frame->documents().at(0)->documentPath(), a);
    QCOMPARE(frame->documents().at(0)->document()->text(), QStringLiteral("<B>a</B>"));
    QCOMPARE(frame->documents().at(1)->windowTitle(), QStringLiteral("b b.txt"));

    // Onto the main window's menu bar as well.
    std::unique_ptr<QMimeData> again(new QMimeData);
    again->setUrls({QUrl::fromLocalFile(a)});
    QVERIFY(drop(frame->menuBar(), again.get()));
    QTRY_COMPARE(frame->documents().size(), 3);
}

void TestCommandLine::otherDropsAreRefused_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");
    QTest::newRow("web address") << QList<QUrl>({QUrl(QStringLiteral("https://example.org/a.html"))}) << QString();
    // One remote address refuses the whole drop, even with a local file before it.
    QTest::newRow("local and remote") << QList<QUrl>(
        {QUrl::fromLocalFile(QStringLiteral("/tmp/a.html")), QUrl(QStringLiteral("sftp://host/b.html"))})
                                      << QString();
    // A text that looks like a path is still no list of files.
    QTest::newRow("plain text") << QList<QUrl>() << QStringLiteral("/tmp/a.html");
}

void TestCommandLine::otherDropsAreRefused()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    QVERIFY(!drop(frame->mdiArea()->viewport(), &data));
    // Lets anything the drop may have queued run first, or an opening still to come would go
    // unseen.
    QCoreApplication::processEvents();
    QVERIFY(frame->documents().isEmpty());
}

void TestCommandLine::nameThatIsNoUtf8OpensAndSavesBack_data()
{
    QTest::addColumn<QString>("road");
    // "argument" has no branch of its own in the test: the full path is passed as it is.
    QTest::newRow("command line") << QStringLiteral("argument");
    QTest::newRow("command line, relative to a folder that is no UTF-8") << QStringLiteral("relative");
    QTest::newRow("command line, file URL") << QStringLiteral("url");
    QTest::newRow("dropped") << QStringLiteral("drop");
}

void TestCommandLine::nameThatIsNoUtf8OpensAndSavesBack()
{
    QFETCH(QString, road);
    // A folder and a file named in Latin-1, as an old archive or a USB stick has them.
    const QByteArray folder = QFile::encodeName(dir->path()) + "/d\xe9j\xe0";
    const QByteArray file = folder + "/caf\xe9.htm";
    const QByteArray backup = folder + "/caf\xe9.BAK";
    // The names go to the system calls as bytes, because \xe9 followed by "j" or "." is not UTF-8
    // and may not survive a trip through QString.
    QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    // Reads through a descriptor, so no file name passes through Qt. "(none)" tells a file that
    // cannot be opened from an empty one.
    const auto bytesAt = [](const QByteArray& native) {
        QFile f;
        const int fd = ::open(native.constData(), O_RDONLY);
        return fd >= 0 && f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ? f.readAll()
                                                                                        : QByteArray("(none)");
    };
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0 && ::write(fd, "<P>old</P>", 10) == 10 && ::close(fd) == 0);

    if (road == QLatin1String("drop")) {
        auto* data = new QMimeData;
        std::unique_ptr<QMimeData> owner(data);
        // The slashes stay and the byte \xe9 becomes %E9, so the URL carries the exact bytes of
        // the name in plain ASCII.
        data->setUrls({QUrl::fromEncoded("file://" + file.toPercentEncoding("/"))});
        QVERIFY(drop(frame->mdiArea()->viewport(), data));
        QTRY_COMPARE(frame->documents().size(), 1);
    } else {
        // As main() has it: argv as the system gave it, parsed.
        QByteArray argument = file;
        const QByteArray here = QFile::encodeName(QDir::currentPath());
        if (road == QLatin1String("relative")) {
            argument = "caf\xe9.htm";
            QCOMPARE(::chdir(folder.constData()), 0);
        } else if (road == QLatin1String("url")) {
            argument = "file://" + file.toPercentEncoding("/");
        }
        const char* argv[] = {"quillery", argument.constData()};
        QCommandLineParser parser;
        CommandLine::setUp(parser);
        const bool parsed = parser.parse(CommandLine::arguments(2, argv));
        // Has to run while the process is still in the folder, since "caf\xe9.htm" is resolved
        // against it.
        const QStringList files = CommandLine::files(parser);
        // Goes back before the result is checked: a failing QVERIFY returns at once and would
        // leave later tests in the wrong folder.
        QCOMPARE(::chdir(here.constData()), 0);
        QVERIFY(parsed);
        CommandLine::openFiles(*frame, files);
        QCOMPARE(frame->documents().size(), 1);
    }
    TEditForm* form = frame->documents().constFirst();
    // The path kept as a QString must turn back into the very bytes the file was created with.
    QCOMPARE(DocumentFile::encodeFileName(form->documentPath()), file);
    QCOMPARE(form->document()->text(), QStringLiteral("<P>old</P>"));
    QVERIFY(!form->isModified());

    // Saved to that very name, with its backup beside it.
    QTest::keyClicks(form->memo(), QStringLiteral("new "));
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(!form->isModified());
    QCOMPARE(bytesAt(file), QByteArray("new <P>old</P>"));
    QCOMPARE(bytesAt(backup), QByteArray("<P>old</P>"));
    // A look at the file finds it there, as saved: no note that it has gone or changed.
    auto* guard = form->findChild<FileGuard*>();
    QVERIFY(guard);
    guard->check();
    // The check may finish in the background; once it has, the events that follow it are run, so
    // that a note would be there to see.
    QTRY_VERIFY(!guard->isChecking());
    QCoreApplication::processEvents();
    QCOMPARE(form->note(), QString());
}

QTEST_MAIN(TestCommandLine)
#include "tst_CommandLine.moc"
