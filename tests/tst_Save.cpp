/*
 * Drives the editor's save, save-as, close and exit commands through a real main window, then
 * checks the bytes on disk, the backup beside them and the state of the document window. Each test
 * works in a temporary folder, where it usually writes a file, opens it in a form and types into
 * it. Message boxes and file dialogs block the command that raises them, so a test registers its
 * answer first, triggers the command, and afterwards reads what the answer recorded. When one box
 * follows another, the handler of the first registers the answer to the second before it clicks.
 */
#include "DocumentFile.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QToolButton>
#include <cerrno>
#include <sys/stat.h>

using namespace GuiTest;

// The fixture base supplies the main window as frame and the temporary folder as dir. Tests share
// no documents or files of their own, so each has to create what it needs.
class TestSave : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test function, and again for each data row,
    // so rows of one test do not see each other's files.
    void init();
    void cleanup();

    void saveOnNewDocumentAsksForAName();
    void savingTwiceKeepsOneBackup();
    void htmAndTxtShareOneBackup();
    void saveRoads_data();
    void saveRoads();
    void readOnlyFileWarnsThenAsksForAName();
    void readOnlyLoopEndsOnCancel();
    void saveDialogRefusesReadOnlyFile();
    void closePrompt_data();
    void closePrompt();
    void yesWithoutSaveKeepsTheWindow();
    void closeUnchangedAsksNothing();
    void exitAsksEachDocumentAndStopsAtCancel();
    void failedWriteKeepsDocumentChanged();
    void failedSaveInClosePromptKeepsWindow();
    void vanishedFileIsWrittenAnew();
    void backupThatCannotBeMadeAsks();
    void fileNamedAsItsBackupIsTold();
    void folderThatCannotBeSyncedWarns();
    void unchangedDocumentSavesByteForByte_data();
    void unchangedDocumentSavesByteForByte();

private:
    // Turns a bare file name into a full path inside the temporary folder. Expected document paths
    // and error texts are built with it too.
    QString path(const QString& name) const { return dir->filePath(name); }
    QByteArray bytes(const QString& name) const;
    void writeBytes(const QString& name, const QByteArray& data);
    TEditForm* open(const QString& name);
};

void TestSave::init()
{
    // When this check fails, Qt Test skips the test function, so no test runs against a window
    // that did not start.
    QVERIFY(begin());
}

void TestSave::cleanup()
{
    // The list from end() has to be empty. Comparing it with an empty list, rather than testing a
    // flag, puts any difference into the failure report.
    QCOMPARE(end(), QStringList());
}

QByteArray TestSave::bytes(const QString& name) const
{
    QFile f(path(name));
    // A file that cannot be opened yields a marker text instead of an empty array, so a missing
    // file cannot pass for an empty one. The "empty" row of the byte-for-byte test depends on this
    // difference.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void TestSave::writeBytes(const QString& name, const QByteArray& data)
{
    QFile f(path(name));
    // A failed check in this helper marks the test as failed but returns only from the helper, so
    // the calling test goes on to its next line.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

TEditForm* TestSave::open(const QString& name)
{
    return frame->openDocument(path(name));
}

void TestSave::saveOnNewDocumentAsksForAName()
{
    TEditForm* form = frame->NewChild();
    // Starts with a text the dialog would not hold, so the later comparison with an empty string
    // proves that the handler ran and found the name field blank.
    QString presetName = QStringLiteral("<not asked>");
    QStringList filters;
    auto answer = whenModal<QFileDialog>([&](QFileDialog* dialog, Answer&) {
        presetName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        filters = dialog->nameFilters();
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path(QStringLiteral("page")));
        // accept is protected in QFileDialog, so it is invoked by name. Queuing it lets the
        // handler return before the dialog closes.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    // The key goes to whichever widget has the focus rather than to the form, so the test also
    // proves that a new document is ready for the shortcut without a click.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(answer->answered);
    QCOMPARE(presetName, QString());
    QCOMPARE(filters,
        QStringList({QStringLiteral("HTML Files (*.htm)"), QStringLiteral("Text Files (*.txt)"),
            QStringLiteral("All Files (*)")}));
    // No default extension: the name is used as typed.
    QCOMPARE(form->documentPath(), path(QStringLiteral("page")));
    QCOMPARE(form->windowTitle(), QStringLiteral("page"));
    QVERIFY(!form->isModified());
    QCOMPARE(bytes(QStringLiteral("page")), form->document()->text().toUtf8());
    QVERIFY(bytes(QStringLiteral("page")).endsWith("</HTML>\r\n"));
    // Nothing existed under this name before the save, so there was no earlier version to keep.
    QVERIFY(!QFile::exists(path(QStringLiteral("page.BAK"))));
}

void TestSave::savingTwiceKeepsOneBackup()
{
    writeBytes(QStringLiteral("index.htm"), "before\r\n");
    TEditForm* form = open(QStringLiteral("index.htm"));
    QVERIFY(form);
    QTest::keyClicks(form->memo(), QStringLiteral("first "));
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QCOMPARE(bytes(QStringLiteral("index.htm")), QByteArray("first before\r\n"));
    QCOMPARE(bytes(QStringLiteral("index.BAK")), QByteArray("before\r\n"));

    // The caret still stands after "first ", so this text lands between "first " and "before". The
    // backup must then hold the result of the first save, "first before", and no longer the
    // original "before".
    QTest::keyClicks(form->memo(), QStringLiteral("second "));
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QCOMPARE(bytes(QStringLiteral("index.htm")), QByteArray("first second before\r\n"));
    QCOMPARE(bytes(QStringLiteral("index.BAK")), QByteArray("first before\r\n"));
    // Exactly index.htm and index.BAK may remain. Hidden files are counted as well, so a leftover
    // temporary file would make the count three.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// The backup name replaces the extension instead of adding to it, so index.htm and index.txt both
// map to index.BAK. The first save leaves "page" there and the second replaces it with "notes".
// Both documents are unedited, which shows that Save writes even when nothing has changed.
void TestSave::htmAndTxtShareOneBackup()
{
    writeBytes(QStringLiteral("index.htm"), "page");
    writeBytes(QStringLiteral("index.txt"), "notes");
    TEditForm* page = open(QStringLiteral("index.htm"));
    TEditForm* notes = open(QStringLiteral("index.txt"));
    QVERIFY(page && notes);
    QVERIFY(triggerAction(page, QStringLiteral("Save1")));
    QVERIFY(triggerAction(notes, QStringLiteral("Save1")));
    QCOMPARE(bytes(QStringLiteral("index.BAK")), QByteArray("notes"));
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.BAK")}, QDir::Files).size(), 1);
}

void TestSave::saveRoads_data()
{
    // The value picks the branch in saveRoads. All three ways of saving must end in the same file
    // content and the same unmodified state.
    QTest::addColumn<QString>("road");
    QTest::newRow("menu item") << QStringLiteral("menu");
    QTest::newRow("Ctrl+S") << QStringLiteral("key");
    QTest::newRow("file bar") << QStringLiteral("button");
}

void TestSave::saveRoads()
{
    QFETCH(QString, road);
    writeBytes(QStringLiteral("a.htm"), "a");
    TEditForm* form = open(QStringLiteral("a.htm"));
    QTest::keyClicks(form->memo(), QStringLiteral("b"));
    if (road == QLatin1String("menu"))
        QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    else if (road == QLatin1String("key"))
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    else
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton22")), Qt::LeftButton);
    // The caret starts at the beginning of an opened document, so typing "b" into "a" gives "ba".
    QCOMPARE(bytes(QStringLiteral("a.htm")), QByteArray("ba"));
    QVERIFY(!form->isModified());
}

void TestSave::readOnlyFileWarnsThenAsksForAName()
{
    writeBytes(QStringLiteral("locked.htm"), "locked");
    // The permissions are taken away before the file is opened, so the document is read-only from
    // the start. Typing into it is still possible; only the save is turned away.
    QVERIFY(QFile::setPermissions(path(QStringLiteral("locked.htm")), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    TEditForm* form = open(QStringLiteral("locked.htm"));
    QTest::keyClicks(form->memo(), QStringLiteral("new "));
    std::shared_ptr<Answer> dialog;
    auto warning = whenModal<QMessageBox>([&](QMessageBox* box, Answer& a) {
        a.text = box->text();
        a.buttons.append(QString::number(box->buttons().size()));
        // The file dialog appears only after this box closes, and triggerAction does not return
        // until both are done. Its answer must therefore be registered here, before the click on
        // Ok.
        dialog = acceptFileDialog(path(QStringLiteral("free.htm")));
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(warning->answered);
    QCOMPARE(warning->text, QStringLiteral("locked.htm is read only."));
    QCOMPARE(warning->buttons, QStringList(QStringLiteral("1")));
    // The pointer is filled inside the warning's handler and stays null if no warning came, so it
    // is tested before it is used.
    QVERIFY(dialog && dialog->answered);
    QCOMPARE(bytes(QStringLiteral("locked.htm")), QByteArray("locked"));
    QCOMPARE(bytes(QStringLiteral("free.htm")), QByteArray("new locked"));
    QCOMPARE(form->windowTitle(), QStringLiteral("free.htm"));
    QVERIFY(!form->isModified());
}

void TestSave::readOnlyLoopEndsOnCancel()
{
    writeBytes(QStringLiteral("locked.htm"), "locked");
    QVERIFY(QFile::setPermissions(path(QStringLiteral("locked.htm")), QFileDevice::ReadOwner));
    TEditForm* form = open(QStringLiteral("locked.htm"));
    QTest::keyClicks(form->memo(), QStringLiteral("x"));
    std::shared_ptr<Answer> dialog;
    auto warning = whenModal<QMessageBox>([&](QMessageBox* box, Answer&) {
        // Cancelling the file dialog must end the save instead of bringing the warning back. The
        // document then keeps its path, its title and its modified state, and the file keeps its
        // content.
        dialog = rejectDialog();
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(warning->answered && dialog && dialog->answered);
    QCOMPARE(form->documentPath(), path(QStringLiteral("locked.htm")));
    QCOMPARE(form->windowTitle(), QStringLiteral("locked.htm"));
    QVERIFY(form->isModified());
    QCOMPARE(bytes(QStringLiteral("locked.htm")), QByteArray("locked"));
}

void TestSave::saveDialogRefusesReadOnlyFile()
{
    writeBytes(QStringLiteral("locked.htm"), "locked");
    QVERIFY(QFile::setPermissions(path(QStringLiteral("locked.htm")), QFileDevice::ReadOwner));
    TEditForm* form = frame->NewChild();
    QString refusal;
    std::shared_ptr<Answer> again;
    // Three answers follow in turn: this one picks the read-only name, the warning refuses it, and
    // the handler of the warning supplies other.htm. The last one is registered only in that
    // handler, so it cannot take the place of this first answer.
    auto first = acceptFileDialog(path(QStringLiteral("locked.htm")));
    auto warning = whenModal<QMessageBox>([&](QMessageBox* box, Answer&) {
        refusal = box->text();
        again = acceptFileDialog(path(QStringLiteral("other.htm")));
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(triggerAction(form, QStringLiteral("SaveAs1")));
    QVERIFY(first->answered && warning->answered && again && again->answered);
    QCOMPARE(refusal, QStringLiteral("locked.htm is read only.\nChoose another name."));
    QCOMPARE(bytes(QStringLiteral("locked.htm")), QByteArray("locked"));
    QCOMPARE(form->windowTitle(), QStringLiteral("other.htm"));
    QCOMPARE(bytes(QStringLiteral("other.htm")), form->document()->text().toUtf8());
    QVERIFY(!form->isModified());
}

void TestSave::closePrompt_data()
{
    // The button travels as an int and is cast back to QMessageBox::StandardButton in the test.
    // The other columns say whether the window goes away and what the file holds afterwards.
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QByteArray>("onDisk");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true << QByteArray("edited page");
    QTest::newRow("No") << int(QMessageBox::No) << true << QByteArray("page");
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false << QByteArray("page");
}

void TestSave::closePrompt()
{
    QFETCH(int, button);
    QFETCH(bool, closed);
    QFETCH(QByteArray, onDisk);
    writeBytes(QStringLiteral("page.htm"), "page");
    // A QPointer turns null when the form is deleted, which is how the test sees that the window
    // has really gone.
    QPointer<TEditForm> form = open(QStringLiteral("page.htm"));
    QTest::keyClicks(form->memo(), QStringLiteral("edited "));
    auto answer = answerMessageBox(QMessageBox::StandardButton(button));
    QVERIFY(triggerAction(form, QStringLiteral("Close1")));
    QVERIFY(answer->answered);
    QCOMPARE(answer->text, QStringLiteral("Save Changes to 'page.htm'?"));
    // Sorted so that the comparison does not depend on the order in which the box lists its
    // buttons.
    answer->buttons.sort();
    QCOMPARE(answer->buttons, QStringList({QStringLiteral("Cancel"), QStringLiteral("No"), QStringLiteral("Yes")}));
    QCOMPARE(bytes(QStringLiteral("page.htm")), onDisk);
    if (closed) {
        // The form may be deleted only after the close command has returned, so this check keeps
        // the event loop running until the pointer is null or the time runs out.
        QTRY_VERIFY(form.isNull());
    } else {
        QVERIFY(form);
        QVERIFY(form->isModified());
    }
}

void TestSave::yesWithoutSaveKeepsTheWindow()
{
    QPointer<TEditForm> form = frame->NewChild();
    std::shared_ptr<Answer> dialog;
    auto prompt = whenModal<QMessageBox>([&](QMessageBox* box, Answer& a) {
        a.text = box->text();
        // Yes on an unnamed document leads to the file dialog, and that dialog is cancelled here.
        // With nothing saved, the close has to be called off, or the text would be lost.
        dialog = rejectDialog();
        box->button(QMessageBox::Yes)->click();
    });
    // close() returns false when the window refuses to close. No typing was needed to get the
    // prompt, because a new document already counts as modified.
    QVERIFY(!frame->mdiArea()->currentSubWindow()->close());
    QVERIFY(prompt->answered && dialog && dialog->answered);
    // A document without a name appears in the prompt as a single space between the quotes.
    QCOMPARE(prompt->text, QStringLiteral("Save Changes to ' '?"));
    QVERIFY(form);
    QVERIFY(form->isModified());
}

void TestSave::closeUnchangedAsksNothing()
{
    writeBytes(QStringLiteral("page.htm"), "page");
    QPointer<TEditForm> form = open(QStringLiteral("page.htm"));
    // Registered although no box is expected. If one did appear, Cancel would dismiss it and the
    // test would fail on its checks instead of waiting for a user.
    auto answer = answerMessageBox(QMessageBox::Cancel);
    QVERIFY(triggerAction(form, QStringLiteral("Close1")));
    QTRY_VERIFY(form.isNull());
    QVERIFY(!answer->answered);
}

void TestSave::exitAsksEachDocumentAndStopsAtCancel()
{
    QList<QPointer<TEditForm>> forms;
    for (const char* name : {"one.htm", "two.htm", "three.htm"}) {
        writeBytes(QLatin1String(name), "text");
        forms.append(open(QLatin1String(name)));
        QTest::keyClicks(forms.constLast()->memo(), QStringLiteral("changed "));
    }
    QStringList asked;
    // Yes on the first box saves one.htm and brings up the second, whose answer is therefore
    // registered before that click. Cancel there stops the whole exit, so no third box may come.
    // The asked list records both texts in order, which makes the returned answers unnecessary.
    whenModal<QMessageBox>([&](QMessageBox* first, Answer&) {
        asked.append(first->text());
        whenModal<QMessageBox>([&](QMessageBox* second, Answer&) {
            asked.append(second->text());
            second->button(QMessageBox::Cancel)->click();
        });
        first->button(QMessageBox::Yes)->click();
    });
    // Exit is triggered from the third document, yet the prompts are expected in the order in
    // which the documents were opened.
    QVERIFY(triggerAction(forms.at(2), QStringLiteral("Exit1")));
    QCOMPARE(asked,
        QStringList({QStringLiteral("Save Changes to 'one.htm'?"), QStringLiteral("Save Changes to 'two.htm'?")}));
    QVERIFY(frame->isVisible());
    // The exit asks first and closes later: one.htm has been saved, but its window must still be
    // open after the cancel.
    for (const auto& form : forms)
        QVERIFY(form);
    QCOMPARE(bytes(QStringLiteral("one.htm")), QByteArray("changed text"));
    QCOMPARE(bytes(QStringLiteral("two.htm")), QByteArray("text"));
    QVERIFY(!forms.at(0)->isModified());
    QVERIFY(forms.at(1)->isModified());
    QVERIFY(forms.at(2)->isModified());
}

void TestSave::failedWriteKeepsDocumentChanged()
{
    // A folder that is a file: creating anything under it fails, even for root.
    writeBytes(QStringLiteral("plain"), "x");
    TEditForm* form = frame->NewChild();
    const QString target = path(QStringLiteral("plain/page.htm"));
    auto dialog = acceptFileDialog(target);
    // Filled by the timer once an event loop runs during the save. It stays null if that never
    // happens, hence the double check further down.
    std::shared_ptr<Answer> failure;
    // The failure box comes up after the dialog closes.
    QTimer::singleShot(0, [&] { failure = answerMessageBox(QMessageBox::Ok); });
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(dialog->answered);
    QVERIFY(failure && failure->answered);
    // arg() replaces every occurrence of %1, so the one path fills both places in the message.
    QCOMPARE(failure->text, QStringLiteral("Cannot create file %1\n%1: Not a directory").arg(target));
    QVERIFY(form->isModified());
    QCOMPARE(bytes(QStringLiteral("plain")), QByteArray("x"));
}

void TestSave::failedSaveInClosePromptKeepsWindow()
{
    writeBytes(QStringLiteral("page.htm"), "page");
    QPointer<TEditForm> form = open(QStringLiteral("page.htm"));
    QTest::keyClicks(form->memo(), QStringLiteral("more "));
    // The folder is gone by the time the user saves.
    QVERIFY(QFile::remove(path(QStringLiteral("page.htm"))));
    // Removes the temporary folder itself, so the system reports "No such file or directory"
    // instead of the "Not a directory" of the test above.
    QVERIFY(QDir(dir->path()).removeRecursively());
    std::shared_ptr<Answer> failure;
    auto prompt = whenModal<QMessageBox>([&](QMessageBox* box, Answer&) {
        failure = answerMessageBox(QMessageBox::Ok);
        box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(triggerAction(form, QStringLiteral("Close1")));
    QVERIFY(prompt->answered && failure && failure->answered);
    QCOMPARE(failure->text,
        QStringLiteral("Cannot create file %1\n%1: No such file or directory").arg(path(QStringLiteral("page.htm"))));
    QVERIFY(form);
    // The text now exists only in this window, so the failed save must neither close it nor mark
    // it as unmodified.
    QVERIFY(form->isModified());
}

void TestSave::vanishedFileIsWrittenAnew()
{
    writeBytes(QStringLiteral("gone.htm"), "old");
    QVERIFY(QFile::setPermissions(path(QStringLiteral("gone.htm")), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    TEditForm* form = open(QStringLiteral("gone.htm"));
    QVERIFY(QFile::remove(path(QStringLiteral("gone.htm"))));
    auto warning = answerMessageBox(QMessageBox::Ok);
    // Under mask 022 a file created with mode 0666 comes out as 0644. Fixing the mask makes sure
    // that default permissions differ from the owner-only ones expected below, whatever mask the
    // test was started with.
    const mode_t mask = ::umask(022);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    ::umask(mask);
    // A file that has disappeared is no reason to ask: the save recreates it under the same name
    // without a box.
    QVERIFY(!warning->answered);
    QCOMPARE(bytes(QStringLiteral("gone.htm")), QByteArray("old"));
    QVERIFY(!form->isModified());
    // Private when opened, private when written again: not the umask's 0644.
    QCOMPARE(QFile::permissions(path(QStringLiteral("gone.htm"))),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

void TestSave::backupThatCannotBeMadeAsks()
{
    writeBytes(QStringLiteral("index.htm"), "old");
    // A folder with the backup's name blocks the backup even for a user with full rights, and
    // gives the "Is a directory" reason in the question.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("index.BAK")));
    TEditForm* form = open(QStringLiteral("index.htm"));
    QTest::keyClicks(form->memo(), QStringLiteral("new "));

    auto no = answerMessageBox(QMessageBox::No);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(no->answered);
    QCOMPARE(no->text,
        QStringLiteral(
            "The previous version of index.htm cannot be kept as index.BAK: Is a directory. Save without a backup?"));
    no->buttons.sort();
    QCOMPARE(no->buttons, QStringList({QStringLiteral("No"), QStringLiteral("Yes")}));
    // No gives up the whole save, not just the backup: the file stays as it was and the document
    // stays modified, so the same command can be tried again with Yes.
    QCOMPARE(bytes(QStringLiteral("index.htm")), QByteArray("old"));
    QVERIFY(form->isModified());

    auto yes = answerMessageBox(QMessageBox::Yes);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(yes->answered);
    QCOMPARE(bytes(QStringLiteral("index.htm")), QByteArray("new old"));
    QVERIFY(!form->isModified());
    QVERIFY(QFileInfo(path(QStringLiteral("index.BAK"))).isDir());
    // The full listing shows that neither attempt left a temporary file behind, and that the
    // folder in the way was not replaced.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({QStringLiteral("index.BAK"), QStringLiteral("index.htm")}));
}

void TestSave::fileNamedAsItsBackupIsTold()
{
    writeBytes(QStringLiteral("x.BAK"), "old");
    TEditForm* form = open(QStringLiteral("x.BAK"));
    QTest::keyClicks(form->memo(), QStringLiteral("new "));
    auto box = answerMessageBox(QMessageBox::Ok);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    // The missing backup is reported through the form's note instead of a message box, so the save
    // is not interrupted.
    QVERIFY(!box->answered);
    QCOMPARE(bytes(QStringLiteral("x.BAK")), QByteArray("new old"));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList(QStringLiteral("x.BAK")));
    QVERIFY(!form->isModified());
    QCOMPARE(form->note(), QStringLiteral("No backup of x.BAK is kept: it has the name its backup would have."));

    // A file with a backup of its own is told nothing.
    writeBytes(QStringLiteral("x.htm"), "page");
    TEditForm* page = open(QStringLiteral("x.htm"));
    QVERIFY(triggerAction(page, QStringLiteral("Save1")));
    // This backup replaces the x.BAK saved above, "new old", although the first form still has
    // that document open.
    QCOMPARE(bytes(QStringLiteral("x.BAK")), QByteArray("page"));
    QCOMPARE(page->note(), QString());
}

namespace {

// Stands in for the folder sync and fails the way a system call does, with -1 and errno set. EIO
// is what becomes "Input/output error" in the warning.
int folderSyncFails(int)
{
    errno = EIO;
    return -1;
}

} // namespace

void TestSave::folderThatCannotBeSyncedWarns()
{
    writeBytes(QStringLiteral("page.htm"), "old");
    TEditForm* form = open(QStringLiteral("page.htm"));
    QTest::keyClicks(form->memo(), QStringLiteral("new "));
    // systemCalls() hands out a reference to a table shared by the whole process, so a copy is
    // kept to put back after the save.
    const DocumentFile::SystemCalls real = DocumentFile::systemCalls();
    DocumentFile::systemCalls().fsyncFolder = folderSyncFails;
    auto warning = answerMessageBox(QMessageBox::Ok);
    // The result is stored and checked only after the table has been restored. A failing QVERIFY
    // returns at once and would leave the failing sync in place for later tests.
    const bool triggered = triggerAction(form, QStringLiteral("Save1"));
    DocumentFile::systemCalls() = real;
    QVERIFY(triggered);
    QVERIFY(warning->answered);
    QCOMPARE(warning->text,
        QStringLiteral("page.htm has been saved, but its folder could not be synced to disk (Input/output error), so "
                       "the save may not survive a power cut."));
    // Saved all the same: the text is on disk under its name, with the backup.
    QCOMPARE(bytes(QStringLiteral("page.htm")), QByteArray("new old"));
    QCOMPARE(bytes(QStringLiteral("page.BAK")), QByteArray("old"));
    QVERIFY(!form->isModified());
}

void TestSave::unchangedDocumentSavesByteForByte_data()
{
    // The second column differs from the first only where a line break is a bare LF or CR. Those
    // become CR LF in the encoding of the file, and all other bytes must come back unchanged.
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("LF only") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
    QTest::newRow("CR only") << QByteArray("a\rb") << QByteArray("a\r\nb");
    // The length is given because the array would otherwise end at the first NUL and hold just
    // "a".
    QTest::newRow("NUL bytes") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
    // 0xC3 opens a two-byte sequence that 0x28 cannot complete, and 0xFF never occurs in UTF-8.
    // Neither may be replaced by a substitute character.
    QTest::newRow("invalid UTF-8") << QByteArray("\xc3\x28 \xff") << QByteArray("\xc3\x28 \xff");
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9\r\n\x80\x81") << QByteArray("caf\xe9\r\n\x80\x81");
    QTest::newRow("UTF-8 with mark") << QByteArray("\xef\xbb\xbf\xc3\xa9\n") << QByteArray("\xef\xbb\xbf\xc3\xa9\r\n");
    // The literal is split because a hex escape takes in all hex digits that follow, and "a" is
    // one. The mark, "a" and LF make 6 bytes; the added CR takes two more, giving 8.
    QTest::newRow("UTF-16 with mark") << QByteArray("\xff\xfe"
                                                    "a\0\n\0",
        6)
                                      << QByteArray("\xff\xfe"
                                                    "a\0\r\0\n\0",
                                             8);
    QTest::newRow("no-break space") << QByteArray("a\xc2\xa0") << QByteArray("a\xc2\xa0");
    // U+2029 separates paragraphs in Qt's text classes, but here it is an ordinary character and
    // must not turn into CR LF.
    QTest::newRow("paragraph separator") << QByteArray("a\xe2\x80\xa9"
                                                       "b")
                                         << QByteArray("a\xe2\x80\xa9"
                                                       "b");
    // An empty file stays empty, with no line end added.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // Without a mark the encoding has to be recognised from the content. The added CR is two bytes
    // wide, so 4 bytes become 6, and no mark is added.
    QTest::newRow("UTF-16LE without mark") << QByteArray("\xe9\0\n\0", 4) << QByteArray("\xe9\0\r\0\n\0", 6);
    // Each unit is four bytes: the mark, a character above U+FFFF, which takes two QChars in
    // memory, and a lone CR. Completing the line break adds one unit, so 12 bytes become 16.
    QTest::newRow("UTF-32BE with mark") << QByteArray("\0\0\xfe\xff\0\x01\xf6\0\0\0\0\r", 12)
                                        << QByteArray("\0\0\xfe\xff\0\x01\xf6\0\0\0\0\r\0\0\0\n", 16);
    // The page names its own charset, and its Korean bytes must be written back in that encoding,
    // not as UTF-8.
    QTest::newRow("EUC-KR page") << QByteArray("<meta charset=euc-kr>\xc0\xce\xc1\xf5\n")
                                 << QByteArray("<meta charset=euc-kr>\xc0\xce\xc1\xf5\r\n");
    // The stray byte is the character U+DCE9 in the control.
    const QByteArray stray = QStringLiteral("Ünïcödé ëvërÿwhérë, déjà vu: caf").toUtf8() + "\xe9";
    // One bad byte at the end must not change how the valid UTF-8 before it is read, and it has to
    // be written back as the same single byte.
    QTest::newRow("UTF-8 with a stray byte") << stray << stray;
}

void TestSave::unchangedDocumentSavesByteForByte()
{
    QFETCH(QByteArray, original);
    QFETCH(QByteArray, saved);
    writeBytes(QStringLiteral("odd.txt"), original);
    TEditForm* form = open(QStringLiteral("odd.txt"));
    QVERIFY(form);
    // The control holds every character as it was decoded.
    QCOMPARE(form->memo()->text(), DocumentFile::decode(original).text);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QCOMPARE(bytes(QStringLiteral("odd.txt")), saved);
    // The backup keeps the original bytes, including line breaks that the save has changed. For
    // "LF only" it still holds "a\nb\n" while the file has CR LF.
    QCOMPARE(bytes(QStringLiteral("odd.BAK")), original);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestSave)
#include "tst_Save.moc"
