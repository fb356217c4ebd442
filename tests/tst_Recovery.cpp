// Unsaved work kept for recovery: journaled while a document has changes, gone with a save, a close and an
// exit, kept when the program ends by another road, offered at the next start, and a journal that cannot be
// written said once.
#include "Document.h"
#include "DocumentRecovery.h"
#include "FileGuard.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "RecoveryDialog.h"
#include "RecoveryJournal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtEndian>
#include <sys/stat.h>

using namespace GuiTest;

namespace {

// Long enough for the schedule's pause and the write on its worker.
constexpr int JournalWaitMs = JournalSchedule::PauseMs + 8000;

// Most tests are about what is journaled, not when: their windows journal on short times.
TEditForm* journalSoon(TEditForm* form)
{
    if (form)
        form->recovery()->schedule()->setTimes(50, 200);
    return form;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The journals in the folder, whoever holds them.
QStringList journals()
{
    return QDir(RecoveryJournal::folder()).entryList({QStringLiteral("*.journal")}, QDir::Files);
}

QString journaledText(const QString& name)
{
    const auto recovered = RecoveryJournal::read(RecoveryJournal::folder() + u'/' + name);
    return recovered ? recovered->text : QStringLiteral("<unreadable>");
}

QPushButton* rowButton(QDialog* dialog, const QString& accessibleName)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->accessibleName() == accessibleName)
            return b;
    }
    return nullptr;
}

// The first row button whose name starts so: rows alike are told apart by what follows.
QPushButton* rowButtonStarting(QDialog* dialog, const QString& start)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (b->accessibleName().startsWith(start))
            return b;
    }
    return nullptr;
}

// When a journal was last kept, as the dialog says it.
QString keptAt(const QDateTime& journaled)
{
    return QLocale().toString(journaled.toLocalTime(), QLocale::ShortFormat);
}

// The names of the rows' buttons, sorted.
QStringList rowButtonNames(QDialog* dialog)
{
    QStringList names;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
        if (!b->accessibleName().isEmpty())
            names.append(b->accessibleName());
    }
    names.sort();
    return names;
}

// The texts of the dialog's labels of that name, one for each row.
QStringList labelTexts(QDialog* dialog, const QString& objectName)
{
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>(objectName))
        texts.append(label->text());
    return texts;
}

TEditForm* formTitled(TFrameForm& frame, const QString& title)
{
    for (TEditForm* form : frame.documents()) {
        if (form->windowTitle() == title)
            return form;
    }
    return nullptr;
}

// Another program's version of a page, put in place with a new inode, as an editor that saves atomically
// does.
bool replaceFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path + QStringLiteral(".new"));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush()
        && ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
}

// A journal as the first format wrote it, before the file's snapshot was kept with the text.
bool writeFirstFormatJournal(const QString& journalPath, const QString& originalPath, const QString& text,
    const QDateTime& journaled = QDateTime::currentDateTimeUtc())
{
    QByteArray bytes("Quillery journal");
    const auto number = [&bytes](auto value) {
        char out[sizeof value];
        qToLittleEndian(value, out);
        bytes.append(out, sizeof out);
    };
    const auto units = [&](const QString& s, auto count) {
        number(count);
        for (const QChar c : s)
            number(quint16(c.unicode()));
    };
    number(quint32(1));
    number(qint64(journaled.toMSecsSinceEpoch()));
    number(quint8(1));
    units(originalPath, quint32(originalPath.size()));
    units(QStringLiteral("UTF-8"), quint32(5));
    units(text, quint64(text.size()));
    bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);
    QFile f(journalPath);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What was asked while a recovered document was saved.
struct Questions
{
    QString save; // the save's question, empty when it did not come
    int reload = 0; // reload questions, each answered Keep This Version
};

// For up to ms: answers the save's question with button, and keeps this version at any reload question
// (the recovered window, becoming active, may find the other program's version first).
std::shared_ptr<Questions> answerQuestions(QMessageBox::StandardButton button, int ms = 10000)
{
    auto asked = std::make_shared<Questions>();
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("GuiTestAnswer")); // dropped with the test's other answers
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (box->objectName() == QStringLiteral("ReloadQuestion")) {
                ++asked->reload;
                box->findChild<QPushButton*>(QStringLiteral("KeepThisVersion"))->click();
                return;
            }
            asked->save = box->text();
            if (box->objectName() == QStringLiteral("SaveOverQuestion"))
                box->button(button)->click();
            else
                box->reject(); // no question this test expects: the test fails on it instead of waiting
        } else if (clock->elapsed() > ms) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
    return asked;
}

} // namespace

enum class Outside
{
    None, // the file stays as the document read it
    AfterEnd, // another program changes it between the end and the next start
    KeptBeforeEnd, // it changed while the program ran, and the user kept their version
};
Q_DECLARE_METATYPE(Outside)

class TestRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void journalKeepsUnsavedTextUntilSaved();
    void closeAndExitRemoveTheJournal_data();
    void closeAndExitRemoveTheJournal();
    void refusedExitKeepsEveryJournal();
    void leftOverWorkIsRecovered();
    void recoveredSaveAsksOverOtherVersion_data();
    void recoveredSaveAsksOverOtherVersion();
    void firstFormatJournalAsksBeforeReplacing_data();
    void firstFormatJournalAsksBeforeReplacing();
    void journalWaitsForTheFilesHash();
    void leftOverWorkIsDiscardedOrKept();
    void rowsNameTheirDocumentsApart();
    void keysActOnTheFocusedRowAndDiscardAsks();
    void journalFailureIsSaidOnce();

private:
    QString path(const QString& name) const { return dir->filePath(name); }
    // Ends the main window without closing it, as a program that does not end cleanly leaves its journals.
    void endWithoutClosing();
    // Starts again and recovers the one journal left, named title in the dialog.
    TEditForm* recoverOnly(const QString& title);

    std::unique_ptr<TFrameForm> frame;
    std::unique_ptr<QTemporaryDir> dir;
    QTemporaryDir state;
};

void TestRecovery::initTestCase()
{
    QVERIFY(state.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
}

void TestRecovery::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    frame = startFrame();
    QVERIFY(frame);
}

void TestRecovery::cleanup()
{
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    if (frame) {
        for (TEditForm* form : frame->documents()) {
            discardChanges(form);
            form->discardJournal();
        }
        QCOMPARE(endFrame(frame), QStringList());
    }
    for (const RecoveryJournal::Entry& entry : RecoveryJournal::leftOver())
        RecoveryJournal::discard(entry.journalPath);
    QCOMPARE(journals(), QStringList());
    dir.reset();
}

void TestRecovery::endWithoutClosing()
{
    QCOMPARE(endFrame(frame), QStringList());
}

TEditForm* TestRecovery::recoverOnly(const QString& title)
{
    frame = startFrame();
    if (!frame)
        return nullptr;
    auto answer = whenModal<TRecoveryDialog>([&](TRecoveryDialog* dialog, Answer&) {
        if (QPushButton* recover = rowButton(dialog, QStringLiteral("Recover ") + title))
            recover->click();
        else
            dialog->reject();
    });
    frame->offerRecovery();
    return answer->answered && frame->documents().size() == 1 ? frame->documents().constFirst() : nullptr;
}

// Typing is journaled once it pauses, in a private folder; the journal follows the text and goes with the
// save. On the program's own schedule.
void TestRecovery::journalKeepsUnsavedTextUntilSaved()
{
    QVERIFY(writeFile(*dir, QStringLiteral("page.htm"), "<p>page</p>\r\n") != QString());
    TEditForm* form = frame->openDocument(path(QStringLiteral("page.htm")));
    QVERIFY(form);
    Document* doc = form->document();
    QCOMPARE(journals(), QStringList());

    doc->insert(QStringLiteral("typed "));
    QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 1, JournalWaitMs);
    const QString name = journals().constFirst();
    QTRY_COMPARE_WITH_TIMEOUT(journaledText(name), doc->text(), JournalWaitMs);
    const auto recovered = RecoveryJournal::read(RecoveryJournal::folder() + u'/' + name);
    QVERIFY(recovered);
    QCOMPARE(recovered->entry.originalPath, path(QStringLiteral("page.htm")));
    // Private whatever the umask: the folders 0700, the journal 0600.
    QCOMPARE(modeOf(RecoveryJournal::folder()), mode_t(0700));
    QCOMPARE(modeOf(state.filePath(QStringLiteral("quillery"))), mode_t(0700));
    QCOMPARE(modeOf(RecoveryJournal::folder() + u'/' + name), mode_t(0600));
    // Held by this instance: not offered to another one.
    QCOMPARE(RecoveryJournal::leftOver().size(), 0);

    doc->insert(QStringLiteral("more "));
    QTRY_COMPARE_WITH_TIMEOUT(journaledText(name), doc->text(), JournalWaitMs);
    QVERIFY(doc->text().startsWith(QStringLiteral("typed more ")));

    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(!doc->isModified());
    QTRY_COMPARE(journals(), QStringList());
}

void TestRecovery::closeAndExitRemoveTheJournal_data()
{
    QTest::addColumn<bool>("exit");
    QTest::newRow("close, No") << false;
    QTest::newRow("exit, No") << true;
}

// Giving the changes up in the close prompt gives up their journal too.
void TestRecovery::closeAndExitRemoveTheJournal()
{
    QFETCH(bool, exit);
    TEditForm* form = journalSoon(frame->NewChild());
    form->document()->insert(QStringLiteral("typed "));
    QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 1, JournalWaitMs);
    auto no = answerMessageBox(QMessageBox::No);
    if (exit)
        QVERIFY(triggerAction(form, QStringLiteral("Exit1")));
    else
        QVERIFY(triggerAction(form, QStringLiteral("Close1")));
    QVERIFY(no->answered);
    QCOMPARE(journals(), QStringList());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(frame->isVisible(), !exit);
    QCOMPARE(journals(), QStringList());
}

// An exit that one document refuses closes nothing, and gives up no document's journal.
void TestRecovery::refusedExitKeepsEveryJournal()
{
    TEditForm* first = journalSoon(frame->NewChild());
    first->document()->insert(QStringLiteral("first "));
    TEditForm* second = journalSoon(frame->NewChild());
    second->document()->insert(QStringLiteral("second "));
    QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 2, JournalWaitMs);
    auto no = whenModal<QMessageBox>([](QMessageBox* box, Answer& answer) {
        answer.text = box->text();
        box->button(QMessageBox::No)->click();
        whenModal<QMessageBox>([](QMessageBox* next, Answer&) { next->button(QMessageBox::Cancel)->click(); });
    });
    QVERIFY(!frame->close());
    QVERIFY(no->answered);
    QCOMPARE(frame->documents().size(), 2);
    QCOMPARE(journals().size(), 2);
}

// Journals left by a program that did not end cleanly are offered at the next start; each recovered
// document comes back changed, bound to its file (or to none), in its own encoding, and keeps its journal
// until it is saved.
void TestRecovery::leftOverWorkIsRecovered()
{
    QVERIFY(writeFile(*dir, QStringLiteral("page.htm"), "caf\xe9\r\n") != QString());
    TEditForm* page = journalSoon(frame->openDocument(path(QStringLiteral("page.htm"))));
    QVERIFY(page);
    page->document()->setCaret(page->document()->find(QStringLiteral("\r\n")));
    page->document()->insert(QStringLiteral(" cr\u00e8me"));
    const QString pageText = page->document()->text();
    TEditForm* fresh = journalSoon(frame->NewChild());
    fresh->document()->insert(QStringLiteral("new text "));
    const QString freshText = fresh->document()->text();
    QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 2, JournalWaitMs);
    for (const QString& name : journals())
        QTRY_VERIFY_WITH_TIMEOUT(journaledText(name) == pageText || journaledText(name) == freshText, JournalWaitMs);
    endWithoutClosing();
    QCOMPARE(RecoveryJournal::leftOver().size(), 2);

    frame = startFrame();
    QVERIFY(frame);
    QStringList names;
    QStringList times;
    auto answer = whenModal<TRecoveryDialog>([&](TRecoveryDialog* dialog, Answer&) {
        names = labelTexts(dialog, QStringLiteral("DocumentName"));
        times = labelTexts(dialog, QStringLiteral("LastKept"));
        rowButton(dialog, QStringLiteral("Recover page.htm"))->click();
        rowButton(dialog, QStringLiteral("Recover new document"))->click();
    });
    const QList<RecoveryJournal::Entry> entries = RecoveryJournal::leftOver();
    frame->offerRecovery();
    QVERIFY(answer->answered);
    QCOMPARE(names.size(), 2);
    QVERIFY(names.contains(QDir::toNativeSeparators(path(QStringLiteral("page.htm")))));
    QVERIFY(names.contains(QStringLiteral("new document")));
    for (const RecoveryJournal::Entry& entry : entries)
        QVERIFY(times.contains(QLocale().toString(entry.journaled.toLocalTime(), QLocale::ShortFormat)));

    QCOMPARE(frame->documents().size(), 2);
    TEditForm* recoveredPage = formTitled(*frame, QStringLiteral("page.htm"));
    TEditForm* recoveredFresh = formTitled(*frame, QStringLiteral(" "));
    QVERIFY(recoveredPage && recoveredFresh);
    QCOMPARE(recoveredPage->documentPath(), path(QStringLiteral("page.htm")));
    QCOMPARE(recoveredPage->document()->text(), pageText);
    QVERIFY(recoveredPage->isModified());
    QCOMPARE(recoveredFresh->documentPath(), QString());
    QCOMPARE(recoveredFresh->document()->text(), freshText);
    QVERIFY(recoveredFresh->isModified());
    // Held again, by this instance, and written on as the recovered documents change.
    QCOMPARE(journals().size(), 2);
    QCOMPARE(RecoveryJournal::leftOver().size(), 0);

    // Saved, in the encoding it was read in; its journal goes, the other's stays.
    QVERIFY(triggerAction(recoveredPage, QStringLiteral("Save1")));
    QCOMPARE(readBytes(path(QStringLiteral("page.htm"))), QByteArray("caf\xe9 cr\xe8me\r\n"));
    QCOMPARE(readBytes(path(QStringLiteral("page.BAK"))), QByteArray("caf\xe9\r\n"));
    QTRY_COMPARE(journals().size(), 1);
}

void TestRecovery::recoveredSaveAsksOverOtherVersion_data()
{
    QTest::addColumn<Outside>("outside");
    QTest::addColumn<bool>("yes");
    QTest::newRow("unchanged") << Outside::None << true;
    QTest::newRow("changed after the end, No") << Outside::AfterEnd << false;
    QTest::newRow("changed after the end, Yes") << Outside::AfterEnd << true;
    QTest::newRow("kept before the end, No") << Outside::KeptBeforeEnd << false;
}

// A recovered document's save measures the file against what the document was based on, not against the
// file as the recovery found it: another program's version, whenever it came, is asked about (No leaves it
// and the document changed, Yes saves it as the backup), and a file nobody touched is saved without a word.
void TestRecovery::recoveredSaveAsksOverOtherVersion()
{
    QFETCH(Outside, outside);
    QFETCH(bool, yes);
    const QByteArray original = "<p>page</p>\r\n";
    const QByteArray theirs = "<p>their page</p>\r\n";
    const QString page = path(QStringLiteral("page.htm"));
    QVERIFY(writeFile(*dir, QStringLiteral("page.htm"), original) != QString());
    TEditForm* form = journalSoon(frame->openDocument(page));
    QVERIFY(form);
    form->document()->insert(QStringLiteral("mine "));
    if (outside == Outside::KeptBeforeEnd) {
        auto kept = answerQuestions(QMessageBox::No);
        QVERIFY(replaceFile(page, theirs));
        QTRY_COMPARE(kept->reload, 1);
        dropPendingAnswers();
        form->document()->insert(QStringLiteral("more "));
    }
    const QString mine = form->document()->text();
    QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 1, JournalWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(journaledText(journals().constFirst()), mine, JournalWaitMs);
    endWithoutClosing();
    if (outside == Outside::AfterEnd)
        QVERIFY(replaceFile(page, theirs));

    form = recoverOnly(QStringLiteral("page.htm"));
    QVERIFY(form);
    QCOMPARE(form->documentPath(), page);
    QCOMPARE(form->document()->text(), mine);
    auto asked = answerQuestions(yes ? QMessageBox::Yes : QMessageBox::No);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    if (outside == Outside::None) {
        QCOMPARE(asked->save, QString());
        QCOMPARE(asked->reload, 0);
        QCOMPARE(readBytes(page), mine.toUtf8());
        QCOMPARE(readBytes(path(QStringLiteral("page.BAK"))), original);
        QVERIFY(!form->isModified());
        return;
    }
    QCOMPARE(asked->save, FileGuard::saveQuestion(QStringLiteral("page.htm")));
    if (yes) {
        QCOMPARE(readBytes(page), mine.toUtf8());
        QCOMPARE(readBytes(path(QStringLiteral("page.BAK"))), theirs);
        QVERIFY(!form->isModified());
    } else {
        QCOMPARE(readBytes(page), theirs);
        QVERIFY(form->isModified());
        QCOMPARE(form->document()->text(), mine);
    }
}

void TestRecovery::firstFormatJournalAsksBeforeReplacing_data()
{
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<bool>("yes");
    QTest::newRow("file there, No") << true << false;
    QTest::newRow("file there, Yes") << true << true;
    QTest::newRow("no file there") << false << false;
}

// A journal left by the first format kept no snapshot of the file, so nobody knows which version the text was
// based on: the recovered document's save asks before it replaces a file there (Yes keeps that file as the
// backup, No writes nothing), and writes a missing one without a word. Journaled on, the document keeps that
// unknown, so that a recovery from its journal asks again.
void TestRecovery::firstFormatJournalAsksBeforeReplacing()
{
    QFETCH(bool, fileThere);
    QFETCH(bool, yes);
    const QString page = path(QStringLiteral("page.htm"));
    const QByteArray found = "<p>as found</p>\r\n";
    if (fileThere)
        QVERIFY(writeFile(*dir, QStringLiteral("page.htm"), found) != QString());
    endWithoutClosing();
    const QString journal = RecoveryJournal::folder() + QStringLiteral("/first.journal");
    QVERIFY(writeFirstFormatJournal(journal, page, QStringLiteral("typed\r\n")));
    const auto read = RecoveryJournal::read(journal);
    QVERIFY(read);
    QVERIFY(!read->entry.basis);

    TEditForm* form = journalSoon(recoverOnly(QStringLiteral("page.htm")));
    QVERIFY(form);
    QCOMPARE(form->documentPath(), page);
    QCOMPARE(form->document()->text(), QStringLiteral("typed\r\n"));
    QVERIFY(form->isModified());
    // Written again in the present format (its version at byte 16), still with no snapshot.
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(journal).mid(16, 4), QByteArray("\x02\0\0\0", 4), JournalWaitMs);
    QVERIFY(RecoveryJournal::read(journal));
    QVERIFY(!RecoveryJournal::read(journal)->entry.basis);

    auto asked = answerQuestions(yes ? QMessageBox::Yes : QMessageBox::No);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QCOMPARE(asked->reload, 0);
    if (!fileThere) {
        QCOMPARE(asked->save, QString());
        QCOMPARE(readBytes(page), QByteArray("typed\r\n"));
        QVERIFY(!form->isModified());
        return;
    }
    QCOMPARE(asked->save, FileGuard::saveRecoveredQuestion(QStringLiteral("page.htm")));
    if (yes) {
        QCOMPARE(readBytes(page), QByteArray("typed\r\n"));
        QCOMPARE(readBytes(path(QStringLiteral("page.BAK"))), found);
        QVERIFY(!form->isModified());
        QTRY_COMPARE(journals(), QStringList());
    } else {
        QCOMPARE(readBytes(page), found);
        QVERIFY(!QFile::exists(path(QStringLiteral("page.BAK"))));
        QVERIFY(form->isModified());
        QCOMPARE(form->document()->text(), QStringLiteral("typed\r\n"));
    }
}

// While the file's hash is still being worked out (a large file just saved), the journal is held back rather
// than written without the snapshot or hashed in the window; it is written once the hash is in.
void TestRecovery::journalWaitsForTheFilesHash()
{
    const QString page = path(QStringLiteral("page.htm"));
    QVERIFY(writeFile(*dir, QStringLiteral("page.htm"), "<p>page</p>\r\n") != QString());
    TEditForm* form = journalSoon(frame->openDocument(page));
    QVERIFY(form);
    QPromise<FileSnapshot> hashing;
    hashing.start();
    form->fileGuard()->bind(page, hashing.future());
    QSignalSpy due(form->recovery()->schedule(), &JournalSchedule::due);
    QSignalSpy written(form->recovery()->journal(), &RecoveryJournal::written);
    form->document()->insert(QStringLiteral("mine "));
    QVERIFY(due.wait());
    // Nothing may follow the due time: a write held back shows as none, for longer than a write takes.
    QVERIFY(!written.wait(300));
    QCOMPARE(journals(), QStringList());

    const FileSnapshot file = FileSnapshot::read(page);
    hashing.addResult(file);
    hashing.finish();
    QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 1, JournalWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(journaledText(journals().constFirst()), form->document()->text(), JournalWaitMs);
    const auto journaled = RecoveryJournal::read(RecoveryJournal::folder() + u'/' + journals().constFirst());
    QVERIFY(journaled && journaled->entry.basis);
    QCOMPARE(journaled->entry.basis->record(), file.record());
}

// Discard deletes a journal for good; closing the dialog keeps the rest for the next start.
void TestRecovery::leftOverWorkIsDiscardedOrKept()
{
    journalSoon(frame->NewChild())->document()->insert(QStringLiteral("one "));
    journalSoon(frame->NewChild())->document()->insert(QStringLiteral("two "));
    QTRY_COMPARE_WITH_TIMEOUT(journals().size(), 2, JournalWaitMs);
    // Both writes done.
    for (TEditForm* form : frame->documents())
        QTRY_VERIFY(
            form->recovery()->journal()->hasJournal() && form->recovery()->journal()->runningWrite().isFinished());
    endWithoutClosing();

    frame = startFrame();
    QVERIFY(frame);
    int rowsLeft = -1;
    auto asked = answerMessageBox(QMessageBox::Yes);
    auto answer = whenModal<TRecoveryDialog>([&](TRecoveryDialog* dialog, Answer&) {
        rowButtonStarting(dialog, QStringLiteral("Discard new document"))->click();
        // The row goes queued, once the question has closed.
        QCoreApplication::sendPostedEvents(dialog, QEvent::MetaCall);
        rowsLeft = int(labelTexts(dialog, QStringLiteral("DocumentName")).size());
        dialog->reject();
    });
    frame->offerRecovery();
    QVERIFY(answer->answered);
    QVERIFY(asked->answered);
    QCOMPARE(rowsLeft, 1);
    QCOMPARE(frame->documents().size(), 0);
    QCOMPARE(journals().size(), 1);

    // Offered again, and discarded: nothing is left, and the next start offers nothing.
    auto askedAgain = answerMessageBox(QMessageBox::Yes);
    auto again = whenModal<TRecoveryDialog>(
        [](TRecoveryDialog* dialog, Answer&) { rowButton(dialog, QStringLiteral("Discard new document"))->click(); });
    frame->offerRecovery();
    QVERIFY(again->answered);
    QVERIFY(askedAgain->answered);
    QCOMPARE(journals(), QStringList());
    auto none = whenModal<TRecoveryDialog>([](TRecoveryDialog* dialog, Answer&) { dialog->reject(); }, 300);
    // The offer is modal: a dialog would have been answered before it returns.
    frame->offerRecovery();
    QVERIFY(!none->answered);
    dropPendingAnswers();
}

// A screen reader reads a button by its name alone: every row's buttons name their document unlike any other
// row's, by file name where that is enough, else by path, by when it was last kept, by place.
void TestRecovery::rowsNameTheirDocumentsApart()
{
    endWithoutClosing();
    const QString folder = RecoveryJournal::folder();
    QVERIFY(QDir().mkpath(path(QStringLiteral("a"))) && QDir().mkpath(path(QStringLiteral("b"))));
    const QDateTime early(QDate(2024, 3, 1), QTime(10, 15), Qt::UTC);
    const QDateTime late(QDate(2024, 3, 1), QTime(10, 40), Qt::UTC);
    const QString typed = QStringLiteral("typed\r\n");
    QVERIFY(writeFirstFormatJournal(folder + QStringLiteral("/1.journal"), path(QStringLiteral("a/index.htm")), typed));
    QVERIFY(writeFirstFormatJournal(folder + QStringLiteral("/2.journal"), path(QStringLiteral("b/index.htm")), typed));
    QVERIFY(writeFirstFormatJournal(folder + QStringLiteral("/3.journal"), path(QStringLiteral("other.htm")), typed));
    QVERIFY(writeFirstFormatJournal(folder + QStringLiteral("/4.journal"), QString(), typed, early));
    QVERIFY(writeFirstFormatJournal(folder + QStringLiteral("/5.journal"), QString(), typed, early));
    QVERIFY(writeFirstFormatJournal(folder + QStringLiteral("/6.journal"), QString(), typed, late));
    QFile damaged(folder + QStringLiteral("/7.journal"));
    QVERIFY(damaged.open(QIODevice::WriteOnly) && damaged.write("Quillery journal, torn") > 0);
    damaged.close();

    frame = startFrame();
    QVERIFY(frame);
    QStringList names;
    auto answer = whenModal<TRecoveryDialog>([&](TRecoveryDialog* dialog, Answer&) {
        names = rowButtonNames(dialog);
        dialog->reject();
    });
    frame->offerRecovery();
    QVERIFY(answer->answered);
    QStringList subjects = {QDir::toNativeSeparators(path(QStringLiteral("a/index.htm"))),
        QDir::toNativeSeparators(path(QStringLiteral("b/index.htm"))), QStringLiteral("other.htm"),
        QStringLiteral("new document, last kept %1 (1)").arg(keptAt(early)),
        QStringLiteral("new document, last kept %1 (2)").arg(keptAt(early)),
        QStringLiteral("new document, last kept %1").arg(keptAt(late)),
        QStringLiteral("a document (damaged, cannot be recovered)")};
    QStringList expected;
    for (const QString& subject : subjects)
        expected << QStringLiteral("Recover ") + subject << QStringLiteral("Discard ") + subject;
    expected.sort();
    QCOMPARE(names, expected);
}

// Alt+R and Alt+D belong to the row the keys are in, never to several rows at once; Discard asks first,
// naming the document, and deletes the journal only on Yes; Recover asks nothing.
void TestRecovery::keysActOnTheFocusedRowAndDiscardAsks()
{
    endWithoutClosing();
    const QString folder = RecoveryJournal::folder();
    const QDateTime early(QDate(2024, 3, 1), QTime(10, 15), Qt::UTC);
    const QDateTime late(QDate(2024, 3, 1), QTime(10, 40), Qt::UTC);
    const QString first = folder + QStringLiteral("/a.journal");
    const QString second = folder + QStringLiteral("/b.journal");
    QVERIFY(writeFirstFormatJournal(first, QString(), QStringLiteral("first\r\n"), early));
    QVERIFY(writeFirstFormatJournal(second, QString(), QStringLiteral("second\r\n"), late));
    const QString firstSubject = QStringLiteral("new document, last kept %1").arg(keptAt(early));
    const QString secondSubject = QStringLiteral("new document, last kept %1").arg(keptAt(late));

    frame = startFrame();
    QVERIFY(frame);
    QStringList recovered;
    TRecoveryDialog dialog(RecoveryJournal::leftOver(), [&](const RecoveryJournal::Recovered& r) {
        recovered.append(r.text);
        return true;
    });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    const auto button
        = [&](const QString& command, const QString& subject) { return rowButton(&dialog, command + u' ' + subject); };
    const auto captions = [&](const QString& subject) {
        return QStringList {
            button(QStringLiteral("Recover"), subject)->text(), button(QStringLiteral("Discard"), subject)->text()};
    };
    QVERIFY(button(QStringLiteral("Recover"), firstSubject) && button(QStringLiteral("Recover"), secondSubject));
    // Offscreen, nothing gives the activation back to the dialog when a question closes; a window manager
    // does.
    const auto activateAgain = [&] {
        dialog.activateWindow();
        return QTest::qWaitForWindowActive(&dialog);
    };
    const QStringList keys = {QStringLiteral("&Recover"), QStringLiteral("&Discard")};
    const QStringList noKeys = {QStringLiteral("Recover"), QStringLiteral("Discard")};
    QCOMPARE(QApplication::focusWidget(), button(QStringLiteral("Recover"), firstSubject));
    QCOMPARE(captions(firstSubject), keys);
    QCOMPARE(captions(secondSubject), noKeys);

    // Tabbed to the second row, the keys go with the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button(QStringLiteral("Recover"), secondSubject));
    QCOMPARE(captions(firstSubject), noKeys);
    QCOMPARE(captions(secondSubject), keys);

    // Alt+D asks about that row's document (a key clicks its button a moment later); No keeps it.
    auto no = answerMessageBox(QMessageBox::No);
    QTest::keyClick(&dialog, Qt::Key_D, Qt::AltModifier);
    QTRY_VERIFY(no->answered);
    QCOMPARE(no->text,
        QStringLiteral("Discard the unsaved text of %1? It cannot be recovered afterwards.").arg(secondSubject));
    QCOMPARE(no->buttons, QStringList({QStringLiteral("Yes"), QStringLiteral("No")}));
    QVERIFY(QFile::exists(second));
    QVERIFY(button(QStringLiteral("Discard"), secondSubject));
    QVERIFY(activateAgain());
    QCOMPARE(QApplication::focusWidget(), button(QStringLiteral("Recover"), secondSubject));

    // Yes deletes it; the keys go to the row left.
    auto yes = answerMessageBox(QMessageBox::Yes);
    QTest::keyClick(&dialog, Qt::Key_D, Qt::AltModifier);
    QTRY_VERIFY(yes->answered);
    QVERIFY(!QFile::exists(second));
    QTRY_VERIFY(!button(QStringLiteral("Discard"), secondSubject));
    QCOMPARE(captions(firstSubject), keys);
    QVERIFY(activateAgain());
    QCOMPARE(QApplication::focusWidget(), button(QStringLiteral("Recover"), firstSubject));

    // The last row is asked about all the same.
    auto last = answerMessageBox(QMessageBox::No);
    QTest::keyClick(&dialog, Qt::Key_D, Qt::AltModifier);
    QTRY_VERIFY(last->answered);
    QVERIFY(last->text.contains(firstSubject));
    QVERIFY(QFile::exists(first));
    QVERIFY(activateAgain());

    // Alt+R recovers it at once, and with nothing left the dialog closes.
    auto none = answerMessageBox(QMessageBox::No);
    QTest::keyClick(&dialog, Qt::Key_R, Qt::AltModifier);
    QTRY_COMPARE(recovered, QStringList({QStringLiteral("first\r\n")}));
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!none->answered);
    QVERIFY(QFile::remove(first));
}

// A journal that cannot be written (here: its folder cannot be made) does not disturb editing and is said
// once, in the window, not for every attempt.
void TestRecovery::journalFailureIsSaidOnce()
{
    QVERIFY(writeFile(*dir, QStringLiteral("file"), "x") != QString());
    qputenv("XDG_STATE_HOME", QFile::encodeName(path(QStringLiteral("file/state"))));
    TEditForm* form = journalSoon(frame->NewChild());
    Document* doc = form->document();
    QSignalSpy due(form->recovery()->schedule(), &JournalSchedule::due);
    doc->insert(QStringLiteral("typed "));
    QTRY_VERIFY_WITH_TIMEOUT(
        form->note().startsWith(QStringLiteral("The unsaved text cannot be kept for recovery.\n")), JournalWaitMs);
    QVERIFY(form->note().contains(QStringLiteral("Not a directory")));
    QVERIFY(!QApplication::activeModalWidget());
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("NoteClose")), Qt::LeftButton);
    QCOMPARE(form->note(), QString());

    // Later attempts fail the same way, silently; the typing goes on.
    // Each due time tries a write, which fails at once: its folder cannot be made.
    due.clear();
    doc->insert(QStringLiteral("more "));
    QVERIFY(due.wait());
    doc->insert(QStringLiteral("and more "));
    QVERIFY(due.wait());
    // The journal reports a failure queued.
    QCoreApplication::sendPostedEvents(form->recovery()->journal(), QEvent::MetaCall);
    QCOMPARE(form->note(), QString());
    QVERIFY(doc->text().contains(QStringLiteral("typed more and more ")));
}

QTEST_MAIN(TestRecovery)
#include "tst_Recovery.moc"
