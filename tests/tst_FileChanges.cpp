// Other programs and an open document's file: changed, replaced, deleted and recreated under a document with
// and without changes of its own, a save after such a change, and the document's own saves.
#include "Document.h"
#include "DocumentFile.h"
#include "DocumentLoader.h"
#include "EffectiveUser.h"
#include "FileGuard.h"
#include "FileWatch.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <climits>
#include <optional>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace GuiTest;

namespace {

const QByteArray Original = "<HTML>\r\nline one\r\nline two\r\nline three\r\n</HTML>\r\n";
const QByteArray Theirs = "<HTML>\r\nTHEIR one\r\nTHEIR two\r\nTHEIR three\r\nand a fourth\r\n</HTML>\r\n";

enum class Outside
{
    InPlace, // the same file rewritten: an editor that writes in place, an append
    Atomically, // a new file renamed over it: an editor that saves atomically
    DeletedAndRecreated,
};

bool putBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// What another program does to the file.
bool change(Outside how, const QString& path, const QByteArray& bytes)
{
    switch (how) {
    case Outside::InPlace:
        return putBytes(path, bytes);
    case Outside::Atomically:
        return putBytes(path + QStringLiteral(".new"), bytes)
            && ::rename(
                   QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData())
            == 0;
    case Outside::DeletedAndRecreated:
        return QFile::remove(path) && putBytes(path, bytes);
    }
    return false;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Closes every dialog that comes up within ms, as its Escape would, and counts them; then calls done.
std::shared_ptr<int> dismissDialogs(int ms, std::function<void()> done = {})
{
    auto count = std::make_shared<int>(0);
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("GuiTestAnswer")); // dropped with the test's other answers
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++*count;
            if (done)
                done();
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (box && box->escapeButton())
                box->escapeButton()->click();
            else
                dialog->reject();
        } else if (clock->elapsed() > ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
    return count;
}

// Answers the reload question with the named button (Reload or KeepThisVersion). Questions that follow
// within two seconds are dismissed and marked in the answer's text, which then no longer matches.
std::shared_ptr<Answer> answerReloadQuestion(const QString& button)
{
    return whenModal<QMessageBox>([button](QMessageBox* box, Answer& answer) {
        answer.text = box->text();
        if (auto* b = box->findChild<QPushButton*>(button))
            b->click();
        else
            box->reject();
        QTimer::singleShot(
            0, [&answer] { dismissDialogs(2000, [&answer] { answer.text += QStringLiteral("\n(asked again)"); }); });
    });
}

// The dismisser of questions after the reload question is running: dropped with the pending answers, it no
// longer answers what the test asks next.
bool followUpDismisserUp()
{
    const auto timers = qApp->findChildren<QTimer*>(QStringLiteral("GuiTestAnswer"), Qt::FindDirectChildrenOnly);
    return std::any_of(timers.begin(), timers.end(), [](const QTimer* timer) { return timer->isActive(); });
}

// Lets the watch settle and the looks finish, then says whether any dialog came up meanwhile. One that did
// is dismissed, so that the test goes on to fail rather than wait for an answer.
bool modalCameUp(int ms = 3 * FileWatch::SettleMs)
{
    const auto dismissed = dismissDialogs(ms);
    QTest::qWait(ms + 20);
    return *dismissed > 0;
}

// Another program's save renamed into place while Quillery makes its new text durable: at the first flush of
// a file in the document's folder, once. The save's system calls are Quillery's own again at the end of the
// scope.
class RenameDuringFlush
{
public:
    RenameDuringFlush(const QString& from, const QString& to)
    {
        s_from = QFile::encodeName(from);
        s_to = QFile::encodeName(to);
        s_folder = QFile::encodeName(QFileInfo(to).absolutePath()) + '/';
        s_real = DocumentFile::systemCalls();
        s_armed = true;
        DocumentFile::systemCalls().fsync = fsync;
    }
    ~RenameDuringFlush() { DocumentFile::systemCalls() = s_real; }
    RenameDuringFlush(const RenameDuringFlush&) = delete;
    RenameDuringFlush& operator=(const RenameDuringFlush&) = delete;

    bool done() const { return !s_armed; }

private:
    static int fsync(int fd)
    {
        // The journal's writes, elsewhere and on a worker, are let be.
        char target[PATH_MAX] = {};
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
        if (::readlink(link.constData(), target, sizeof target - 1) > 0 && QByteArray(target).startsWith(s_folder)
            && s_armed.exchange(false))
            ::rename(s_from.constData(), s_to.constData());
        return s_real.fsync(fd);
    }

    static inline QByteArray s_from;
    static inline QByteArray s_to;
    static inline QByteArray s_folder;
    static inline DocumentFile::SystemCalls s_real;
    static inline std::atomic<bool> s_armed {false};
};

} // namespace

Q_DECLARE_METATYPE(Outside)

class TestFileChanges : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cleanDocumentFollowsTheFile_data();
    void cleanDocumentFollowsTheFile();
    void noteSitsAboveTheText();
    void changedDocumentAsksOnce_data();
    void changedDocumentAsksOnce();
    void keptVersionAsksAgainBeforeSave();
    void saveAfterOutsideChange_data();
    void saveAfterOutsideChange();
    void ownSaveIsNotReported();
    void goneIsSaidOnceAndSaveWritesItAnew();
    void reopenTakesTheFileAsItIsNow();
    void questionWaitsForTheWindowToBeActive();
    void largeFileReloadsInTheBackground_data();
    void largeFileReloadsInTheBackground();
    void plantedLinkIsNotFollowed_data();
    void plantedLinkIsNotFollowed();
    void fileRenamedInDuringTheSaveAsks_data();
    void fileRenamedInDuringTheSaveAsks();

private:
    QString path(const QString& name) const { return dir->filePath(name); }
    TEditForm* openPage(const QByteArray& bytes = Original);

    QTemporaryDir state;
};

void TestFileChanges::initTestCase()
{
    // Journals of the documents changed here go to a folder of the test's own.
    QVERIFY(state.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
}

void TestFileChanges::init()
{
    QVERIFY(begin());
}

void TestFileChanges::cleanup()
{
    QCOMPARE(end(), QStringList());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
}

TEditForm* TestFileChanges::openPage(const QByteArray& bytes)
{
    if (!putBytes(path(QStringLiteral("page.htm")), bytes))
        return nullptr;
    return frame->openDocument(path(QStringLiteral("page.htm")));
}

void TestFileChanges::cleanDocumentFollowsTheFile_data()
{
    QTest::addColumn<Outside>("how");
    QTest::newRow("written in place") << Outside::InPlace;
    QTest::newRow("replaced atomically") << Outside::Atomically;
    QTest::newRow("deleted and recreated") << Outside::DeletedAndRecreated;
}

// Without changes of its own the document shows the other program's text, the caret on its line, and says
// so in the window without a box to click; the caption stays.
void TestFileChanges::cleanDocumentFollowsTheFile()
{
    QFETCH(Outside, how);
    TEditForm* form = openPage();
    QVERIFY(form);
    Document* doc = form->document();
    doc->setCaret(doc->find(QStringLiteral("line two")));
    QCOMPARE(doc->lineAt(doc->caret()), 2);

    QVERIFY(change(how, path(QStringLiteral("page.htm")), Theirs));
    QTRY_COMPARE(doc->text(), QString::fromLatin1(Theirs));
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(doc->lineAt(doc->caret()), 2);
    QCOMPARE(doc->caret(), doc->find(QStringLiteral("THEIR two")));
    QVERIFY(!doc->isModified());
    QCOMPARE(form->windowTitle(), QStringLiteral("page.htm"));
    QCOMPARE(form->note(), QStringLiteral("'page.htm' was changed by another program and has been reloaded."));
    // The note goes with the next edit.
    doc->insert(QStringLiteral("x"));
    QCOMPARE(form->note(), QString());

    // And it goes on following: the next change is seen too.
    doc->setModified(false);
    doc->setText(QString::fromLatin1(Theirs));
    QVERIFY(change(how, path(QStringLiteral("page.htm")), Original));
    QTRY_COMPARE(doc->text(), QString::fromLatin1(Original));
}

void TestFileChanges::changedDocumentAsksOnce_data()
{
    QTest::addColumn<Outside>("how");
    QTest::addColumn<bool>("reload");
    QTest::newRow("in place, reload") << Outside::InPlace << true;
    QTest::newRow("atomically, reload") << Outside::Atomically << true;
    QTest::newRow("recreated, reload") << Outside::DeletedAndRecreated << true;
    QTest::newRow("in place, keep") << Outside::InPlace << false;
    QTest::newRow("atomically, keep") << Outside::Atomically << false;
}

// The note takes its room above the text, which gives it back when the note goes; with Fit Text to Window
// switched on or off meanwhile too.
void TestFileChanges::noteSitsAboveTheText()
{
    TEditForm* form = openPage();
    QVERIFY(form);
    auto* text = form->findChild<QWidget*>(QStringLiteral("Memo1"));
    auto* note = form->findChild<QWidget*>(QStringLiteral("NotePanel"));
    QVERIFY(text && note);
    const QRect designed = text->geometry();
    const auto noteAboveText = [&] {
        return note->isVisible() && note->geometry().top() == designed.top()
            && note->geometry().bottom() < text->geometry().top() && note->geometry().left() == text->geometry().left()
            && note->geometry().width() == text->geometry().width();
    };

    QVERIFY(change(Outside::InPlace, path(QStringLiteral("page.htm")), Theirs));
    QTRY_VERIFY(!form->note().isEmpty());
    QVERIFY(noteAboveText());
    QCOMPARE(text->geometry().bottom(), designed.bottom());
    for (const bool fit : {true, false, true}) {
        QVERIFY(triggerAction(form, QStringLiteral("FitText1")));
        QCOMPARE(form->findChild<QAction*>(QStringLiteral("FitText1"))->isChecked(), fit);
        QVERIFY(noteAboveText());
    }
    QVERIFY(text->geometry().width() > designed.width() || text->geometry().height() > designed.height());
    // Fitted, the text follows the window's size, and the note stays above it.
    auto* window = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    QVERIFY(window);
    const QSize fitted = text->size();
    window->resize(window->size() + QSize(60, 80));
    QTRY_COMPARE(text->width(), fitted.width() + 60);
    QVERIFY(noteAboveText());
    QCOMPARE(text->height(), fitted.height() + 80);
    QVERIFY(triggerAction(form, QStringLiteral("FitText1")));
    QVERIFY(noteAboveText());
    QCOMPARE(text->geometry().adjusted(0, -note->height(), 0, 0), designed);

    form->findChild<QToolButton*>(QStringLiteral("NoteClose"))->click();
    QVERIFY(!note->isVisible());
    QCOMPARE(text->geometry(), designed);
}

// With unsaved changes the user is asked, naming the file: reload loses them, keep leaves everything as it
// was; either way the question is not asked again for that version.
void TestFileChanges::changedDocumentAsksOnce()
{
    QFETCH(Outside, how);
    QFETCH(bool, reload);
    TEditForm* form = openPage();
    QVERIFY(form);
    Document* doc = form->document();
    doc->setCaret(doc->find(QStringLiteral("line one")));
    doc->insert(QStringLiteral("mine "));
    const QString mine = doc->text();

    auto answer = answerReloadQuestion(reload ? QStringLiteral("Reload") : QStringLiteral("KeepThisVersion"));
    QVERIFY(change(how, path(QStringLiteral("page.htm")), Theirs));
    QTRY_VERIFY(answer->answered);
    QCOMPARE(answer->text, FileGuard::reloadQuestion(QStringLiteral("page.htm")));
    if (reload) {
        QTRY_COMPARE(doc->text(), QString::fromLatin1(Theirs));
        QVERIFY(!doc->isModified());
    } else {
        QCOMPARE(doc->text(), mine);
        QVERIFY(doc->isModified());
    }
    QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), Theirs);
    // Looking again at the same version (the window activated anew, the file touched) asks nothing.
    frame->mdiArea()->setActiveSubWindow(nullptr);
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    QVERIFY(::utimes(QFile::encodeName(path(QStringLiteral("page.htm"))).constData(), nullptr) == 0);
    QVERIFY(!modalCameUp());
    QCOMPARE(answer->text, FileGuard::reloadQuestion(QStringLiteral("page.htm")));
}

// Kept, the other program's version is not written over silently: the next save asks.
void TestFileChanges::keptVersionAsksAgainBeforeSave()
{
    TEditForm* form = openPage();
    QVERIFY(form);
    Document* doc = form->document();
    doc->insert(QStringLiteral("mine "));
    auto kept = answerReloadQuestion(QStringLiteral("KeepThisVersion"));
    QVERIFY(change(Outside::Atomically, path(QStringLiteral("page.htm")), Theirs));
    QTRY_VERIFY(kept->answered);
    QTRY_VERIFY(followUpDismisserUp());
    dropPendingAnswers(); // the save's question is expected here

    auto yes = answerMessageBox(QMessageBox::Yes);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(yes->answered);
    QCOMPARE(yes->text, FileGuard::saveQuestion(QStringLiteral("page.htm")));
    QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), doc->text().toUtf8());
    QCOMPARE(readBytes(path(QStringLiteral("page.BAK"))), Theirs);
    QVERIFY(!doc->isModified());
}

void TestFileChanges::saveAfterOutsideChange_data()
{
    QTest::addColumn<Outside>("how");
    QTest::addColumn<bool>("yes");
    QTest::newRow("in place, yes") << Outside::InPlace << true;
    QTest::newRow("in place, no") << Outside::InPlace << false;
    QTest::newRow("atomically, yes") << Outside::Atomically << true;
    QTest::newRow("atomically, no") << Outside::Atomically << false;
}

// A save that comes before the watch has said anything still finds the other program's bytes: Yes saves
// with their version as the backup, No leaves the file alone and the document changed.
void TestFileChanges::saveAfterOutsideChange()
{
    QFETCH(Outside, how);
    QFETCH(bool, yes);
    TEditForm* form = openPage();
    QVERIFY(form);
    Document* doc = form->document();
    doc->insert(QStringLiteral("mine "));
    const QString mine = doc->text();

    QVERIFY(change(how, path(QStringLiteral("page.htm")), Theirs));
    auto answer = answerMessageBox(yes ? QMessageBox::Yes : QMessageBox::No);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(answer->answered);
    QCOMPARE(answer->text,
        QStringLiteral("'page.htm' was changed by another program since it was opened. Save and replace it?"));
    QCOMPARE(answer->buttons, QStringList({QStringLiteral("Yes"), QStringLiteral("No")}));
    if (yes) {
        QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), mine.toUtf8());
        QCOMPARE(readBytes(path(QStringLiteral("page.BAK"))), Theirs);
        QVERIFY(!doc->isModified());
    } else {
        QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), Theirs);
        QVERIFY(!QFile::exists(path(QStringLiteral("page.BAK"))));
        QVERIFY(doc->isModified());
        QCOMPARE(doc->text(), mine);
    }
    // What the user has answered for is not asked about again when the watch catches up.
    QVERIFY(!modalCameUp());
}

// The document's own saves are no other program's change, while the next outside change after one is seen.
void TestFileChanges::ownSaveIsNotReported()
{
    TEditForm* form = openPage();
    QVERIFY(form);
    Document* doc = form->document();
    // Nothing is asked: a question would be dismissed here and fail the test.
    auto asked = dismissDialogs(2000);
    for (int save = 0; save < 3; ++save) {
        doc->insert(QStringLiteral("x"));
        QVERIFY(triggerAction(form, QStringLiteral("Save1")));
        QVERIFY(!doc->isModified());
    }
    QCOMPARE(*asked, 0);
    dropPendingAnswers();
    const QString saved = doc->text();
    QVERIFY(!modalCameUp());
    QCOMPARE(doc->text(), saved);
    QCOMPARE(form->note(), QString());

    QVERIFY(change(Outside::InPlace, path(QStringLiteral("page.htm")), Theirs));
    QTRY_COMPARE(doc->text(), QString::fromLatin1(Theirs));

    // Save As to another name, then the watch follows that file.
    auto saveAs = acceptFileDialog(path(QStringLiteral("other.htm")));
    doc->insert(QStringLiteral("y"));
    QVERIFY(triggerAction(form, QStringLiteral("SaveAs1")));
    QTRY_VERIFY(saveAs->answered);
    QTRY_VERIFY(!doc->isModified());
    QVERIFY(!modalCameUp());
    QVERIFY(change(Outside::InPlace, path(QStringLiteral("page.htm")), Original));
    QVERIFY(change(Outside::Atomically, path(QStringLiteral("other.htm")), Original));
    QTRY_COMPARE(doc->text(), QString::fromLatin1(Original));
    QCOMPARE(form->windowTitle(), QStringLiteral("other.htm"));
}

// A file deleted under the document is said once, in the window; a save then writes it anew, asking nothing.
void TestFileChanges::goneIsSaidOnceAndSaveWritesItAnew()
{
    TEditForm* form = openPage();
    QVERIFY(form);
    Document* doc = form->document();
    doc->insert(QStringLiteral("mine "));
    QVERIFY(QFile::remove(path(QStringLiteral("page.htm"))));
    QTRY_COMPARE(
        form->note(), QStringLiteral("'page.htm' was deleted or moved away by another program. Save writes it anew."));
    QVERIFY(!QApplication::activeModalWidget());
    // Closed, the note does not come back for the same absence, whatever else happens in the folder.
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("NoteClose")), Qt::LeftButton);
    QCOMPARE(form->note(), QString());
    QVERIFY(putBytes(path(QStringLiteral("unrelated.txt")), "x"));
    frame->mdiArea()->setActiveSubWindow(nullptr);
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    QVERIFY(!modalCameUp());
    QCOMPARE(form->note(), QString());

    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(!doc->isModified());
    QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), doc->text().toUtf8());
    QVERIFY(!modalCameUp());
}

// Reopen with Encoding reads the file as it is now: the document holds that version, which is then no other
// program's change, not even one the user chose not to load before.
void TestFileChanges::reopenTakesTheFileAsItIsNow()
{
    TEditForm* form = openPage();
    QVERIFY(form);
    Document* doc = form->document();
    doc->insert(QStringLiteral("mine "));
    auto kept = answerReloadQuestion(QStringLiteral("KeepThisVersion"));
    QVERIFY(change(Outside::Atomically, path(QStringLiteral("page.htm")), Theirs));
    QTRY_VERIFY(kept->answered);
    QTRY_VERIFY(followUpDismisserUp());
    dropPendingAnswers();

    auto discard = answerMessageBox(QMessageBox::Yes);
    QVERIFY(triggerAction(form, QStringLiteral("ReopenAs_windows-1252")));
    QVERIFY(discard->answered);
    QCOMPARE(doc->text(), QString::fromLatin1(Theirs));
    QVERIFY(!doc->isModified());
    dropPendingAnswers();

    // Looked at again and saved after an edit: nothing is asked, nothing reloaded.
    frame->mdiArea()->setActiveSubWindow(nullptr);
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    QVERIFY(!modalCameUp());
    QCOMPARE(form->note(), QString());
    auto asked = dismissDialogs(2000);
    doc->insert(QStringLiteral("x"));
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QCOMPARE(*asked, 0);
    QVERIFY(!doc->isModified());
    QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), "x" + Theirs);
    QCOMPARE(readBytes(path(QStringLiteral("page.BAK"))), Theirs);
}

// A change found while another document is active waits: the question comes when this one becomes active.
void TestFileChanges::questionWaitsForTheWindowToBeActive()
{
    TEditForm* form = openPage();
    QVERIFY(form);
    form->document()->insert(QStringLiteral("mine "));
    TEditForm* other = frame->NewChild();
    QCOMPARE(frame->activeEditForm(), other);

    QVERIFY(change(Outside::Atomically, path(QStringLiteral("page.htm")), Theirs));
    QVERIFY(!modalCameUp());
    auto answer = answerReloadQuestion(QStringLiteral("Reload"));
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    QTRY_VERIFY(answer->answered);
    QTRY_COMPARE(form->document()->text(), QString::fromLatin1(Theirs));
}

void TestFileChanges::largeFileReloadsInTheBackground_data()
{
    QTest::addColumn<QByteArray>("last");
    // A UTF-8 file this large is read in slices and its bytes are not kept: the read's own hash is the
    // snapshot's.
    QTest::newRow("UTF-8, read in slices") << QByteArray("caf\xc3\xa9\r\n");
    // Another encoding is read whole, and the snapshot hashes the bytes kept.
    QTest::newRow("windows-1252, read whole") << QByteArray("caf\xe9\r\n");
}

// A large file reloads as it opened, in the background, and the caret comes back to its line. Its snapshot
// holds the hash of the bytes read: a touch (other times, the same bytes) is no change.
void TestFileChanges::largeFileReloadsInTheBackground()
{
    QFETCH(QByteArray, last);
    QByteArray page;
    for (int i = 0; page.size() < LargeFileBytes + 1000; ++i)
        page += "<p>line " + QByteArray::number(i) + " of a large page</p>\r\n";
    page += last;
    TEditForm* form = openPage(page);
    QVERIFY(form);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isOpening(), 30000);
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    Document* doc = form->document();
    doc->setCaret(doc->find(QStringLiteral("<p>line 1000 ")));
    QCOMPARE(doc->lineAt(doc->caret()), 1000);

    // Looked at again, its times changed: the bytes are compared, and they are the same.
    QVERIFY(::utimes(QFile::encodeName(path(QStringLiteral("page.htm"))).constData(), nullptr) == 0);
    frame->mdiArea()->setActiveSubWindow(nullptr);
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    QVERIFY(!modalCameUp());
    QTRY_VERIFY(!form->fileGuard()->isChecking());
    QVERIFY(!form->isOpening());
    QCOMPARE(form->note(), QString());

    // In the background: the window's progress runs again from 0 (a reload may be over before a poll sees it
    // opening).
    QSignalSpy progress(form->findChild<QProgressBar*>(QStringLiteral("LoadProgress")), &QProgressBar::valueChanged);
    QVERIFY(change(Outside::Atomically, path(QStringLiteral("page.htm")), "<p>THEIRS</p>\r\n" + page));
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 10000);
    QCOMPARE(progress.constFirst().constFirst().toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isOpening(), 30000);
    QTRY_COMPARE(form->note(), QStringLiteral("'page.htm' was changed by another program and has been reloaded."));
    QVERIFY(doc->text().startsWith(QStringLiteral("<p>THEIRS</p>\r\n<p>line 0 ")));
    QCOMPARE(doc->lineAt(doc->caret()), 1000);
    QVERIFY(!doc->isModified());
    QCOMPARE(form->note(), QStringLiteral("'page.htm' was changed by another program and has been reloaded."));
    // A reload is no new document for the main window.
    QCOMPARE(loaded.count(), 0);

    // The reload's snapshot is the file's too: touched again, nothing is reloaded.
    form->findChild<QToolButton*>(QStringLiteral("NoteClose"))->click();
    QVERIFY(::utimes(QFile::encodeName(path(QStringLiteral("page.htm"))).constData(), nullptr) == 0);
    frame->mdiArea()->setActiveSubWindow(nullptr);
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    QVERIFY(!modalCameUp());
    QTRY_VERIFY(!form->fileGuard()->isChecking());
    QVERIFY(!form->isOpening());
    QCOMPARE(form->note(), QString());
}

void TestFileChanges::plantedLinkIsNotFollowed_data()
{
    QTest::addColumn<uint>("user");
    QTest::addColumn<bool>("changed");
    for (const uint user : {0u, 65534u}) {
        const char* who = user == 0 ? "root" : "nobody";
        QTest::addRow("%s, no unsaved changes", who) << user << false;
        QTest::addRow("%s, unsaved changes", who) << user << true;
    }
}

// Another user puts a symbolic link to the user's private file in the document's place in a sticky shared
// folder. The window neither reloads through it nor asks: it says so, keeps its text and its path, and its
// reopen and save refuse the link as well, so the private file is neither shown nor written.
void TestFileChanges::plantedLinkIsNotFollowed()
{
    QFETCH(uint, user);
    QFETCH(bool, changed);
    if (::geteuid() != 0)
        QSKIP("giving files and links to other users needs root");
    const auto give = [](const QString& path, uid_t owner, mode_t mode) {
        const QByteArray native = QFile::encodeName(path);
        return ::chown(native.constData(), owner, owner) == 0 && ::chmod(native.constData(), mode) == 0;
    };
    QVERIFY(give(dir->path(), 0, 0755));
    const QString secret = path(QStringLiteral("private/secret.htm"));
    QVERIFY(QDir().mkdir(path(QStringLiteral("private"))) && give(path(QStringLiteral("private")), user, 0700));
    QVERIFY(putBytes(secret, "secret") && give(secret, user, 0600));
    QVERIFY(QDir().mkdir(path(QStringLiteral("shared"))) && give(path(QStringLiteral("shared")), 0, 01777));
    const QString page = path(QStringLiteral("shared/page.htm"));
    QVERIFY(putBytes(page, Original) && give(page, user, 0644));
    // The journal of the user's changes goes to a folder of the user's.
    QVERIFY(QDir().mkdir(path(QStringLiteral("state"))) && give(path(QStringLiteral("state")), user, 0700));
    qputenv("XDG_STATE_HOME", QFile::encodeName(path(QStringLiteral("state"))));

    std::optional<EffectiveUser> as(std::in_place, user);
    QVERIFY(as->ok());
    TEditForm* form = frame->openDocument(page);
    QVERIFY(form);
    Document* doc = form->document();
    if (changed)
        doc->insert(QStringLiteral("mine "));
    const QString before = doc->text();
    as.reset();
    const QByteArray native = QFile::encodeName(page);
    QVERIFY(QFile::remove(page));
    QCOMPARE(::symlink("../private/secret.htm", native.constData()), 0);
    QCOMPARE(::lchown(native.constData(), 65533, 65533), 0);
    as.emplace(user);
    QVERIFY(as->ok());

    const QString reason
        = QStringLiteral("a symbolic link owned by another user in a sticky world-writable folder is not followed");
    QTRY_COMPARE(form->note(), FileGuard::refusedLinkNote(QStringLiteral("page.htm")).arg(reason));
    QVERIFY(!modalCameUp());
    QCOMPARE(doc->text(), before);
    QCOMPARE(doc->isModified(), changed);
    QCOMPARE(form->documentPath(), page);
    QCOMPARE(form->windowTitle(), QStringLiteral("page.htm"));

    if (!changed) {
        auto refused = answerMessageBox(QMessageBox::Ok);
        QVERIFY(triggerAction(form, QStringLiteral("ReopenAs_windows-1252")));
        QVERIFY(refused->answered);
        QCOMPARE(refused->text, QStringLiteral("Cannot open file %1\n%1: %2").arg(page, reason));
        QCOMPARE(doc->text(), before);
        doc->insert(QStringLiteral("mine "));
    }
    auto refused = answerMessageBox(QMessageBox::Ok);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(refused->answered);
    QCOMPARE(refused->text, QStringLiteral("Cannot create file %1\n%1: %2").arg(page, reason));
    QVERIFY(doc->isModified());
    as.reset();
    QCOMPARE(readBytes(secret), QByteArray("secret"));
    QVERIFY(QFileInfo(page).isSymLink());
}

void TestFileChanges::fileRenamedInDuringTheSaveAsks_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

// Another program's save renamed into place while the document's new text is made durable, after the save
// has looked at the file: the question comes all the same. Yes writes over it and keeps it as the backup, No
// leaves it and the document changed, and the watch then asks nothing about that version.
void TestFileChanges::fileRenamedInDuringTheSaveAsks()
{
    QFETCH(bool, yes);
    TEditForm* form = openPage();
    QVERIFY(form);
    Document* doc = form->document();
    doc->insert(QStringLiteral("mine "));
    const QString mine = doc->text();
    QVERIFY(putBytes(path(QStringLiteral("page.htm.new")), Theirs));

    {
        const RenameDuringFlush theirSave(path(QStringLiteral("page.htm.new")), path(QStringLiteral("page.htm")));
        auto answer = answerMessageBox(yes ? QMessageBox::Yes : QMessageBox::No);
        QVERIFY(triggerAction(form, QStringLiteral("Save1")));
        QVERIFY(theirSave.done());
        QVERIFY(answer->answered);
        QCOMPARE(answer->text,
            QStringLiteral("'page.htm' was changed by another program since it was opened. Save and replace it?"));
        QCOMPARE(answer->buttons, QStringList({QStringLiteral("Yes"), QStringLiteral("No")}));
    }
    if (yes) {
        QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), mine.toUtf8());
        QCOMPARE(readBytes(path(QStringLiteral("page.BAK"))), Theirs);
        QVERIFY(!doc->isModified());
    } else {
        QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), Theirs);
        QVERIFY(!QFile::exists(path(QStringLiteral("page.BAK"))));
        QVERIFY(doc->isModified());
        QCOMPARE(doc->text(), mine);
    }
    QVERIFY(!modalCameUp());
}

QTEST_MAIN(TestFileChanges)
#include "tst_FileChanges.moc"
