#include "DocumentFile.h"
#include "EffectiveUser.h"
#include "RecoveryJournal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    // lstat looks at the entry itself and does not follow a link. The 0 returned on failure
    // matches neither 0700 nor 0600, so a missing file fails the comparison in the caller.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    return st.st_mode & 07777;
}

QString lockOf(const QString& journalPath)
{
    // Swaps the last eight characters for the new ending, so "a.journal" gives "a.lock". The path
    // must end in ".journal"; this is not checked here.
    return journalPath.left(journalPath.size() - int(qstrlen(".journal"))) + QStringLiteral(".lock");
}

// Holds every journal write in its fsync until released, so a test can look while one runs.
QSemaphore fsyncGate;
// Each call uses up one permit, and the gate starts with none, so a test releases one permit for
// each write it expects. If the wait runs out, the real fsync is made all the same.
int gatedFsync(int fd)
{
    // Bounded, so that a write made on the caller's thread fails the test instead of hanging it.
    fsyncGate.tryAcquire(1, 10000);
    return ::fsync(fd);
}

// Fails as write(2) does on a full disk: -1 with errno set and nothing written. The errno is what
// gives the "No space left on device" text looked for in the message.
ssize_t fullDisk(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

// Puts back the system calls a test replaced.
struct CallsRestored
{
    ~CallsRestored() { DocumentFile::systemCalls() = saved; }
    // Copied when the object is made, so it must be declared before a call is replaced. Declared
    // before the journal too, it is destroyed after it, and the table does not change while the
    // journal is still being torn down.
    DocumentFile::SystemCalls saved = DocumentFile::systemCalls();
};

// The count is the spy's total since it was made, not the number of new signals: a second write on
// the same journal waits for 2. Waiting runs the event loop, which lets signals from the
// background write arrive. The future is checked as well, so true means that no write was running
// at the end.
bool waitForWrite(RecoveryJournal& journal, QSignalSpy& written, int count)
{
    return QTest::qWaitFor([&] { return written.count() >= count; }, 20000) && journal.runningWrite().isFinished();
}

// Until the journal has taken the result of its running write: its own watcher, set first, hears of the end
// before this one.
bool writeTaken(const RecoveryJournal& journal)
{
    QFutureWatcher<void> watcher;
    QSignalSpy finished(&watcher, &QFutureWatcher<void>::finished);
    watcher.setFuture(journal.runningWrite());
    return finished.wait(20000) || finished.count() > 0;
}

} // namespace

class TestRecoveryJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void modesWhateverTheUmask_data();
    void modesWhateverTheUmask();
    void tornJournalIsRejected_data();
    void tornJournalIsRejected();
    void runningInstanceKeepsItsJournals();
    void removeGoesEvenWhileWriting();
    void callerIsNotBlocked();
    void rapidWritesCoalesce();
    void fullDiskIsReportedOnce();
    void realFullDiskIsReportedOnce();
    void folderThatCannotBeMadeIsReportedOnce();
    void foreignFolderIsRefused_data();
    void foreignFolderIsRefused();
    void scheduleWaitsForPauseAndBoundsTheDelay();

private:
    // Holds everything one test puts on disk. It is replaced before each test function or data
    // row, so leftOver() does not see journals from an earlier one.
    std::unique_ptr<QTemporaryDir> m_state;
};

void TestRecoveryJournal::init()
{
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    // Must be set before a journal is made or leftOver() is called. The "state" folder does not
    // exist yet, so the first write also shows that missing folders are made. Tests that point the
    // variable elsewhere need no clean-up, as this runs again before the next.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_state->filePath(QStringLiteral("state"))));
}

void TestRecoveryJournal::cleanup()
{
    // Destroying the QTemporaryDir deletes the folder with its contents.
    m_state.reset();
}

void TestRecoveryJournal::roundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QString large;
    // Size is counted in UTF-16 units, so the text stops at the first line that reaches 1,048,576
    // of them. The accented letter and the emoji, which takes two units, make byte and character
    // counts differ.
    for (int i = 0; large.size() < (1 << 20); ++i)
        large += QStringLiteral("<p>line %1 \u00e9\U0001F600</p>\r\n").arg(i);
    QTest::newRow("empty, new document") << QString() << QString();
    // The length of 4 keeps both NULs. Without it the text would end at the first one and be just
    // "a".
    QTest::newRow("NUL") << QStringLiteral("/tmp/a.html") << QString::fromUtf16(u"a\0b\0", 4);
    // Five units in which no high surrogate is followed by a low one: D800, x, DC00, DC00, D800.
    // Valid UTF-8 cannot hold them, so they come back only if the text is stored without such a
    // conversion.
    QTest::newRow("lone surrogates") << QStringLiteral("/tmp/a.html")
                                     << QString::fromUtf16(u"\xD800x\xDC00\xDC00\xD800", 5);
    // The line ends are mixed on purpose: U+2029, CR LF and a lone CR must each come back as they
    // were, not made alike.
    QTest::newRow("paragraph separator") << QStringLiteral("/tmp/\u00e9 page.html")
                                         << QStringLiteral("one\u2029two\r\nthree\r");
    QTest::newRow("1 MB") << QStringLiteral("/tmp/large.html") << large;
}

void TestRecoveryJournal::roundTrip()
{
    QFETCH(QString, path);
    QFETCH(QString, text);
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    QString journalPath;
    {
        RecoveryJournal journal;
        QSignalSpy written(&journal, &RecoveryJournal::written);
        journal.write(path, QStringLiteral("Windows-1252"), text);
        QVERIFY(waitForWrite(journal, written, 1));
        QVERIFY(journal.hasJournal());
        journalPath = journal.journalPath();
        QVERIFY(QFileInfo(journalPath).absolutePath().endsWith(QStringLiteral("/state/quillery/recovery")));
    } // the instance ends without removing it, as a crash would
    const QList<RecoveryJournal::Entry> left = RecoveryJournal::leftOver();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().journalPath, journalPath);
    QVERIFY(left.first().intact);
    const std::optional<RecoveryJournal::Recovered> back = RecoveryJournal::read(journalPath);
    QVERIFY(back);
    // Sizes are compared first because a mismatch then prints two numbers. The text goes through
    // QVERIFY, which prints neither value, as it can be a million characters long.
    QCOMPARE(back->text.size(), text.size());
    QVERIFY(back->text == text);
    QCOMPARE(back->entry.originalPath, path);
    QCOMPARE(back->entry.encoding, QStringLiteral("Windows-1252"));
    QVERIFY(back->entry.journaled >= before);
    QVERIFY(back->entry.journaled <= QDateTime::currentDateTimeUtc());
    // One call takes away the journal and its lock file, which is why both are looked for next.
    QVERIFY(RecoveryJournal::discard(journalPath));
    QVERIFY(!QFile::exists(journalPath));
    QVERIFY(!QFile::exists(lockOf(journalPath)));
    QVERIFY(RecoveryJournal::leftOver().isEmpty());
}

void TestRecoveryJournal::modesWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<bool>("wideFolders"); // made 0755 before, by hand or by an older program
    QTest::newRow("umask 000") << 0 << false;
    QTest::newRow("umask 022") << 022 << false;
    QTest::newRow("umask 077") << 077 << false;
    QTest::newRow("folders made wide before") << 022 << true;
}

void TestRecoveryJournal::modesWhateverTheUmask()
{
    QFETCH(int, umask);
    QFETCH(bool, wideFolders);
    if (wideFolders) {
        const QString recovery = m_state->filePath(QStringLiteral("state/quillery/recovery"));
        QVERIFY(QDir().mkpath(recovery));
        // mkpath leaves modes that depend on the umask in force, so chmod sets 0755 outright on
        // this folder and on its parent. Both are expected to be 0700 after the write.
        QVERIFY(::chmod(QFile::encodeName(recovery).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(recovery).absolutePath()).constData(), 0755) == 0);
    }
    // The local variable hides the function of the same name, hence the "::". The umask belongs to
    // the process, so it also holds for the thread that writes.
    const mode_t previous = ::umask(mode_t(umask));
    RecoveryJournal journal;
    QSignalSpy written(&journal, &RecoveryJournal::written);
    journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("secret"));
    // The result is kept and checked only after the umask is back: a failing QVERIFY returns at
    // once and would leave the changed umask to the tests that follow.
    const bool done = waitForWrite(journal, written, 1);
    ::umask(previous);
    QVERIFY(done);
    const QString folder = RecoveryJournal::folder();
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(QFileInfo(folder).absolutePath()), mode_t(0700));
    QCOMPARE(modeOf(journal.journalPath()), mode_t(0600));
    QCOMPARE(modeOf(lockOf(journal.journalPath())), mode_t(0600));
    // A second write replaces the file; the new one is private too.
    ::umask(mode_t(umask));
    // The spy has already counted the first write, so this one is awaited as number 2.
    journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("secret 2"));
    const bool again = waitForWrite(journal, written, 2);
    ::umask(previous);
    QVERIFY(again);
    QCOMPARE(modeOf(journal.journalPath()), mode_t(0600));
    journal.remove();
}

// Stands for "do not cut". It cannot be mistaken for a cut, as the rows that cut use negative
// numbers or small sizes.
constexpr int Whole = INT_MAX;

void TestRecoveryJournal::tornJournalIsRejected_data()
{
    QTest::addColumn<int>("size"); // the size left: negative counts from the end
    QTest::addColumn<int>("flip"); // a byte to change; -1 for none
    // A negative size is added to the length: for a file of 1,100 bytes, -1 leaves 1,099 and -100
    // leaves 1,000. A size of 0 or more is the length that remains, as with 40.
    QTest::newRow("last byte cut") << -1 << -1;
    QTest::newRow("checksum cut off") << -32 << -1;
    QTest::newRow("cut in the text") << -100 << -1;
    QTest::newRow("header only") << 40 << -1;
    QTest::newRow("empty") << 0 << -1;
    QTest::newRow("a byte of the text changed") << Whole << 200;
    QTest::newRow("a byte of the path changed") << Whole << 50;
}

void TestRecoveryJournal::tornJournalIsRejected()
{
    QFETCH(int, size);
    QFETCH(int, flip);
    QString journalPath;
    {
        RecoveryJournal journal;
        QSignalSpy written(&journal, &RecoveryJournal::written);
        journal.write(QStringLiteral("/tmp/page.html"), QStringLiteral("UTF-8"), QString(500, u'x'));
        QVERIFY(waitForWrite(journal, written, 1));
        journalPath = journal.journalPath();
    }
    QFile file(journalPath);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The untouched file must read well first. Otherwise the rejection further down could have a
    // cause other than the damage.
    QVERIFY(RecoveryJournal::read(journalPath));
    if (size != Whole)
        bytes.truncate(size < 0 ? bytes.size() + size : size);
    if (flip >= 0)
        bytes[flip] = char(bytes[flip] ^ 0x20);
    // Emptying the file does not move the position, which readAll left at the end. Without the
    // seek the bytes would land behind a run of zeros, and each row would test that instead of its
    // own damage.
    QVERIFY(file.resize(0));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), bytes.size());
    // Closing flushes the buffered bytes, so read() and leftOver() see the damaged file as a
    // whole.
    file.close();

    QVERIFY(!RecoveryJournal::read(journalPath));
    const QList<RecoveryJournal::Entry> left = RecoveryJournal::leftOver();
    QCOMPARE(left.size(), 1); // listed, so it can be discarded, but never as good
    QVERIFY(!left.first().intact);
    QVERIFY(RecoveryJournal::discard(journalPath));
}

void TestRecoveryJournal::runningInstanceKeepsItsJournals()
{
    // Held by pointer so that the instance can be ended halfway through the test, which lets go of
    // its lock.
    auto running = std::make_unique<RecoveryJournal>();
    QSignalSpy written(running.get(), &RecoveryJournal::written);
    running->write(QStringLiteral("/tmp/open.html"), QStringLiteral("UTF-8"), QStringLiteral("typed"));
    QVERIFY(waitForWrite(*running, written, 1));
    const QString path = running->journalPath();

    // An flock belongs to an open file: this process opening the lock again is what another instance
    // would see.
    QVERIFY(RecoveryJournal::leftOver().isEmpty());
    QVERIFY(!RecoveryJournal::discard(path));
    RecoveryJournal other;
    // A refused adopt must leave the file alone, as must the refused discard before it. The next
    // line checks for both.
    QVERIFY(!other.adopt(path));
    QVERIFY(QFile::exists(path));

    // Once its instance has ended it is offered; the instance that takes it over holds it in turn and
    // goes on writing the same journal.
    running.reset();
    QCOMPARE(RecoveryJournal::leftOver().size(), 1);
    RecoveryJournal taker;
    QVERIFY(taker.adopt(path));
    QVERIFY(taker.hasJournal());
    QVERIFY(RecoveryJournal::leftOver().isEmpty());
    QVERIFY(!RecoveryJournal::discard(path));
    QSignalSpy takerWritten(&taker, &RecoveryJournal::written);
    taker.write(QStringLiteral("/tmp/open.html"), QStringLiteral("UTF-8"), QStringLiteral("typed, recovered, typed"));
    QVERIFY(waitForWrite(taker, takerWritten, 1));
    // The same path shows that the taker carries on with the adopted journal and does not start a
    // second one beside it.
    QCOMPARE(taker.journalPath(), path);
    QCOMPARE(RecoveryJournal::read(path)->text, QStringLiteral("typed, recovered, typed"));
    taker.remove();
    QVERIFY(!QFile::exists(path));
}

void TestRecoveryJournal::removeGoesEvenWhileWriting()
{
    CallsRestored restore;
    QString path;
    {
        RecoveryJournal journal;
        QSignalSpy written(&journal, &RecoveryJournal::written);
        journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("first"));
        QVERIFY(waitForWrite(journal, written, 1));
        path = journal.journalPath();
        journal.remove();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!journal.hasJournal());

        // Replaced only after the first write is done, so that write needs no permit.
        DocumentFile::systemCalls().fsync = gatedFsync;
        journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("second"));
        journal.remove(); // while the write is held in its fsync
        fsyncGate.release();
        // The held write still ends with its written signal, the second on this spy. Only then
        // does the absence of the file mean something: before that, the write could still have put
        // it back.
        QVERIFY(waitForWrite(journal, written, 2));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!journal.hasJournal());
    }
    QVERIFY(!QFile::exists(lockOf(path)));
    QVERIFY(RecoveryJournal::leftOver().isEmpty());

    // Killed between removing its journal and its lock file: the next look takes the lock file away.
    QFile stale(lockOf(path));
    // An empty lock file that no one holds, with no journal beside it. leftOver() deletes it while
    // listing, so calling it changes the folder.
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    QVERIFY(RecoveryJournal::leftOver().isEmpty());
    QVERIFY(!QFile::exists(lockOf(path)));
}

void TestRecoveryJournal::callerIsNotBlocked()
{
    CallsRestored restore;
    DocumentFile::systemCalls().fsync = gatedFsync;
    RecoveryJournal journal;
    QSignalSpy written(&journal, &RecoveryJournal::written);
    journal.write(QString(), QStringLiteral("UTF-8"), QString(1 << 20, u'a'));
    // The write cannot end before the gate opens, so the call has returned while it runs.
    const QFuture<void> running = journal.runningWrite();
    // A write made on the caller's thread would have waited out the gate's ten seconds inside
    // write() and be finished by now, so this check would fail.
    QVERIFY(running.isRunning());
    QVERIFY(!running.isFinished());
    fsyncGate.release();
    QVERIFY(waitForWrite(journal, written, 1));
    QVERIFY(journal.runningWrite().isFinished());
    journal.remove();
}

void TestRecoveryJournal::rapidWritesCoalesce()
{
    CallsRestored restore;
    DocumentFile::systemCalls().fsync = gatedFsync;
    RecoveryJournal journal;
    QSignalSpy written(&journal, &RecoveryJournal::written);
    // This write stays in its fsync while the loop below asks for 49 more, so they all arrive
    // while one is running.
    journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("one"));
    for (int i = 2; i <= 50; ++i)
        journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("text %1").arg(i));
    fsyncGate.release(2);
    QVERIFY(waitForWrite(journal, written, 2));
    // Nothing more comes: a third write would have started and ended in this time.
    QTest::qWait(100);
    QCOMPARE(written.count(), 2); // the first, then only the latest of the 49 that waited
    const std::optional<RecoveryJournal::Recovered> back = RecoveryJournal::read(journal.journalPath());
    QVERIFY(back);
    QCOMPARE(back->text, QStringLiteral("text 50"));
    journal.remove();
}

void TestRecoveryJournal::fullDiskIsReportedOnce()
{
    CallsRestored restore;
    RecoveryJournal journal;
    QSignalSpy written(&journal, &RecoveryJournal::written);
    QSignalSpy failed(&journal, &RecoveryJournal::writeFailed);
    journal.write(QStringLiteral("/tmp/page.html"), QStringLiteral("UTF-8"), QStringLiteral("kept"));
    QVERIFY(waitForWrite(journal, written, 1));

    DocumentFile::systemCalls().write = fullDisk;
    for (int i = 0; i < 3; ++i) {
        journal.write(QStringLiteral("/tmp/page.html"), QStringLiteral("UTF-8"), QStringLiteral("lost %1").arg(i));
        QVERIFY(writeTaken(journal));
    }
    QCOMPARE(failed.count(), 1);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.startsWith(QStringLiteral("The unsaved text cannot be kept for recovery.\n"))
            && message.contains(QStringLiteral("No space left on device")),
        qPrintable(message));
    // The failed writes left the last good journal as it was, and no temporary files beside it.
    QCOMPARE(RecoveryJournal::read(journal.journalPath())->text, QStringLiteral("kept"));
    QCOMPARE(QDir(RecoveryJournal::folder()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Writing goes on being tried: once the disk has room the journal is current, and a later failure is
    // news again.
    DocumentFile::systemCalls().write = restore.saved.write;
    journal.write(QStringLiteral("/tmp/page.html"), QStringLiteral("UTF-8"), QStringLiteral("room again"));
    QVERIFY(waitForWrite(journal, written, 2));
    QCOMPARE(RecoveryJournal::read(journal.journalPath())->text, QStringLiteral("room again"));
    DocumentFile::systemCalls().write = fullDisk;
    journal.write(QStringLiteral("/tmp/page.html"), QStringLiteral("UTF-8"), QStringLiteral("lost again"));
    QTRY_COMPARE(failed.count(), 2);
    journal.remove();
}

void TestRecoveryJournal::realFullDiskIsReportedOnce()
{
    const QString disk = m_state->filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(disk));
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(
            QStringLiteral("a small tmpfs cannot be mounted here: ") + QString::fromLocal8Bit(strerror(errno))));
    struct Unmount
    {
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
        QString path;
    } unmount {disk};
    qputenv("XDG_STATE_HOME", QFile::encodeName(disk));
    RecoveryJournal journal;
    QSignalSpy written(&journal, &RecoveryJournal::written);
    QSignalSpy failed(&journal, &RecoveryJournal::writeFailed);
    journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("fits"));
    QVERIFY(waitForWrite(journal, written, 1));
    for (int i = 0; i < 3; ++i) {
        journal.write(QString(), QStringLiteral("UTF-8"), QString(1 << 20, u'x'));
        QVERIFY(writeTaken(journal));
    }
    QCOMPARE(failed.count(), 1);
    QVERIFY2(failed.first().first().toString().contains(QStringLiteral("No space left on device")),
        qPrintable(failed.first().first().toString()));
    QCOMPARE(RecoveryJournal::read(journal.journalPath())->text, QStringLiteral("fits"));
    journal.remove();
}

void TestRecoveryJournal::folderThatCannotBeMadeIsReportedOnce()
{
    // A file where a folder should be stops even root.
    const QString blocker = m_state->filePath(QStringLiteral("file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("XDG_STATE_HOME", QFile::encodeName(blocker + QStringLiteral("/state")));
    RecoveryJournal journal;
    QSignalSpy failed(&journal, &RecoveryJournal::writeFailed);
    journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("one"));
    QCOMPARE(failed.count(), 0); // queued: not in the middle of the caller's edit
    QTRY_COMPARE(failed.count(), 1);
    journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("two"));
    // The second failure is reported queued, like the first.
    QCoreApplication::sendPostedEvents(&journal, QEvent::MetaCall);
    QCOMPARE(failed.count(), 1);
    const QString message = failed.first().first().toString();
    QVERIFY2(message.contains(blocker) && message.contains(QStringLiteral("Not a directory")), qPrintable(message));
    QVERIFY(RecoveryJournal::leftOver().isEmpty());
}

enum class Foreign
{
    RecoveryOfAnotherUser, // recovery/ made by another user
    RecoveryIsLink, // recovery/ a symbolic link to a folder
    QuilleryIsLink, // quillery/ a symbolic link to a folder holding recovery/
};
Q_DECLARE_METATYPE(Foreign)

void TestRecoveryJournal::foreignFolderIsRefused_data()
{
    QTest::addColumn<uint>("user");
    QTest::addColumn<Foreign>("foreign");
    for (const uint user : {0u, 65534u}) {
        const char* who = user == 0 ? "root" : "nobody";
        QTest::addRow("%s: recovery/ of another user", who) << user << Foreign::RecoveryOfAnotherUser;
        QTest::addRow("%s: recovery/ a link", who) << user << Foreign::RecoveryIsLink;
        QTest::addRow("%s: quillery/ a link", who) << user << Foreign::QuilleryIsLink;
    }
}

// A journal folder that is there already as another user's folder or as a symbolic link (planted, say, in a
// shared state folder) is refused with its reason: it is neither made private (root could) nor followed,
// nothing is journaled or offered from it, and later writes go nowhere either.
void TestRecoveryJournal::foreignFolderIsRefused()
{
    QFETCH(uint, user);
    QFETCH(Foreign, foreign);
    if (::geteuid() != 0)
        QSKIP("giving folders to other users needs root");
    const uid_t other = user == 0 ? 65534 : 65533;
    const auto native = [](const QString& path) { return QFile::encodeName(path); };
    const auto give = [&](const QString& path, uid_t owner, mode_t mode) {
        return ::chown(native(path).constData(), owner, owner) == 0 && ::chmod(native(path).constData(), mode) == 0;
    };
    QVERIFY(give(m_state->path(), 0, 0755));
    const QString state = m_state->filePath(QStringLiteral("state"));
    const QString elsewhere = m_state->filePath(QStringLiteral("elsewhere")); // where a link leads
    QVERIFY(
        QDir().mkpath(state + QStringLiteral("/quillery")) && QDir().mkpath(elsewhere + QStringLiteral("/recovery")));
    for (const QString& folder :
        {state, state + QStringLiteral("/quillery"), elsewhere, elsewhere + QStringLiteral("/recovery")})
        QVERIFY(give(folder, user, 0755));
    QString refused;
    QString reason;
    switch (foreign) {
    case Foreign::RecoveryOfAnotherUser:
        refused = state + QStringLiteral("/quillery/recovery");
        QVERIFY(QDir().mkdir(refused) && give(refused, other, 0755));
        // A journal planted there is no left-over work of this user's.
        QVERIFY(QFile::copy(QFINDTESTDATA("tst_RecoveryJournal.cpp"), refused + QStringLiteral("/planted.journal")));
        reason = QStringLiteral("it belongs to another user");
        break;
    case Foreign::RecoveryIsLink:
        refused = state + QStringLiteral("/quillery/recovery");
        QCOMPARE(
            ::symlink(native(elsewhere + QStringLiteral("/recovery")).constData(), native(refused).constData()), 0);
        reason = QStringLiteral("it is a symbolic link");
        break;
    case Foreign::QuilleryIsLink:
        refused = state + QStringLiteral("/quillery");
        QVERIFY(QDir(refused).removeRecursively());
        QCOMPARE(::symlink(native(elsewhere).constData(), native(refused).constData()), 0);
        reason = QStringLiteral("it is a symbolic link");
        break;
    }
    const QStringList plantedBefore = QDir(refused).entryList(QDir::Files | QDir::Hidden);

    {
        const EffectiveUser as(user);
        QVERIFY(as.ok());
        RecoveryJournal journal;
        QSignalSpy failed(&journal, &RecoveryJournal::writeFailed);
        journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("secret"));
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(),
            QStringLiteral("The unsaved text cannot be kept for recovery.\nThe folder %1 cannot be used: %2")
                .arg(refused, reason));
        journal.write(QString(), QStringLiteral("UTF-8"), QStringLiteral("secret 2"));
        // The second failure is reported queued, like the first.
        QCoreApplication::sendPostedEvents(&journal, QEvent::MetaCall);
        QCOMPARE(failed.count(), 1);
        QVERIFY(!journal.hasJournal());
        QCOMPARE(RecoveryJournal::folder(), QString());
        QVERIFY(RecoveryJournal::leftOver().isEmpty());
    }
    // Nothing went in, by the link or into the other user's folder, and no mode was changed.
    QCOMPARE(QDir(refused).entryList(QDir::Files | QDir::Hidden), plantedBefore);
    QCOMPARE(QDir(elsewhere + QStringLiteral("/recovery")).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(modeOf(elsewhere), mode_t(0755));
    QCOMPARE(modeOf(elsewhere + QStringLiteral("/recovery")), mode_t(0755));
    if (foreign == Foreign::RecoveryOfAnotherUser)
        QCOMPARE(modeOf(refused), mode_t(0755));
}

void TestRecoveryJournal::scheduleWaitsForPauseAndBoundsTheDelay()
{
    JournalSchedule schedule(nullptr, 100, 400);
    QSignalSpy due(&schedule, &JournalSchedule::due);
    schedule.edited();
    QVERIFY(schedule.isPending());
    QTRY_COMPARE(due.count(), 1);
    QVERIFY(!schedule.isPending());

    // Typing that never pauses for long enough is journaled anyway.
    due.clear();
    QElapsedTimer typing;
    typing.start();
    while (typing.elapsed() < 1500) {
        schedule.edited();
        QTest::qWait(20); // the typist's gap between keys
    }
    QVERIFY2(due.count() >= 2, qPrintable(QString::number(due.count())));
    const int whileTyping = due.count();
    QTRY_COMPARE(due.count(), whileTyping + 1); // and once more after it stops

    schedule.edited();
    schedule.cancel();
    // Nothing comes: the pause would have ended twice over.
    QTest::qWait(200);
    QCOMPARE(due.count(), whileTyping + 1);
}

// Runs with a QCoreApplication and needs no display. Its event loop delivers the queued signals
// and timers these tests wait for.
QTEST_GUILESS_MAIN(TestRecoveryJournal)
#include "tst_RecoveryJournal.moc"
