/*
 * Exercises the DocumentFile functions that decode, encode, read, save and name documents, on real
 * files in a temporary folder that init() makes afresh for each test and data row. init() also
 * puts wrappers in place of the system calls a save makes. They look at the shared faults object,
 * fail or act as the test has asked, and otherwise pass the call on to realCalls. A test therefore
 * sets its faults first, runs the save, then checks the document, its .BAK file, the folder
 * listing and the error text. cleanup() restores the real calls and undoes mounts and file flags
 * before the folder is deleted. Tests that need root, mounts, ACLs or file flags skip themselves
 * where these are not to be had.
 */
#include "CommandError.h"
#include "DocumentFile.h"
#include "EncodingFixtures.h"
#include "FileSnapshot.h"
#include "TextBuffer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <grp.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;
using DocumentFile::Encoding;

namespace {

// A device that hands out or takes data in small pieces and fails for good after failAfter bytes.
class FailDevice : public QIODevice
{
public:
    // failAfter counts bytes read and bytes written separately, as each direction has its own
    // total. A test that wants no failure passes a limit beyond its data, such as 1000 for 5
    // bytes.
    FailDevice(QByteArray data, qint64 failAfter)
        : m_data(std::move(data))
        , m_failAfter(failAfter)
    {
    }

    QByteArray written() const { return m_written; }
    // A sequential device has no size to ask for and no position to seek to, so the code under
    // test has to go on reading until the data ends.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Once the limit is reached, each later call fails too, so a caller that tries again gets
        // no further.
        if (m_read >= m_failAfter)
            return -1;
        // The smallest of four bounds wins. With 100 bytes of data and a limit of 20 the calls
        // give 7, 7 and 6 bytes, then -1. When the data ends before the limit, n is 0, which is
        // how the end shows without an error.
        const qint64 n = std::min({maxSize, qint64(7), qint64(m_data.size()) - m_read, m_failAfter - m_read});
        std::memcpy(data, m_data.constData() + m_read, size_t(n));
        m_read += n;
        return n;
    }

    qint64 writeData(const char* data, qint64 size) override
    {
        if (m_written.size() >= m_failAfter)
            return -1;
        // At most 3 bytes are taken a call, so a writer that ignores the returned count loses
        // data. With a limit of 40, thirteen calls take 39 bytes, the next takes 1, and the one
        // after fails.
        const qint64 n = std::min({size, qint64(3), m_failAfter - qint64(m_written.size())});
        m_written.append(data, n);
        return n;
    }

private:
    QByteArray m_data;
    QByteArray m_written;
    qint64 m_failAfter;
    qint64 m_read = 0;
};

// The message of the CommandError that call throws, or a note saying it threw none.
QString failureOf(const std::function<void()>& call)
{
    // Only a CommandError is turned into text. An exception of another type leaves this function
    // and fails the test that called it.
    try {
        call();
    } catch (const CommandError& error) {
        return error.message();
    }
    // Tests compare with this text to show that a call succeeded, so its wording has to stay the
    // same here and in them.
    return u"(no error)"_s;
}

// A file that cannot be opened gives a text of its own rather than an empty array, so a missing
// file is not taken for an empty one when a test compares contents.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Opening for writing alone empties a file that exists. The QFile is destroyed on return, which
// flushes and closes it before the caller's next step looks at the file.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Hidden and System are asked for so that leftover temporary names with a leading dot, FIFOs and
// dangling links show up. Sorting by name lets two listings be compared directly, before and after
// a save.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
// type. A failed stat gives mode_t(-1), which no masked value can equal. Links are followed.
mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Sets the umask for one scope.
class UmaskScope
{
public:
    // umask() sets the new mask and returns the old one in the same call. The mask belongs to the
    // whole process, so it has to be put back before other tests create files.
    explicit UmaskScope(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// The message of the BackupFailed that call throws as "backup path: reason", or what it did instead.
QString backupFailureOf(const std::function<void()>& call)
{
    // Handlers are tried in order, and BackupFailed stands first so that its path and reason are
    // reported. The prefix on a CommandError keeps the wrong kind of failure from passing for the
    // expected one.
    try {
        call();
    } catch (const DocumentFile::BackupFailed& failure) {
        return failure.backupPath + u": "_s + failure.reason;
    } catch (const CommandError& error) {
        return u"(CommandError) "_s + error.message();
    }
    return u"(no error)"_s;
}

// Runs body in a child process, as the unprivileged user 65534 when asked; its exit code (0 to 99), or -1
// when the child could not switch users, or 100 + the signal that ended it.
int inChild(bool asNobody, const std::function<int()>& body)
{
    // The child starts with a copy of the parent's memory, including the faults set so far and the
    // replaced system calls. What it changes there, such as a fault used up, is not seen by the
    // parent. Files are the way its work shows.
    const pid_t child = ::fork();
    if (child == 0) {
        // The groups go first and the user last, because a process that has given up root may no
        // longer change its groups. Real, effective and saved IDs are all set, so the child cannot
        // switch back.
        if (asNobody
            && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
                || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    // Waiting also collects the child, so none is left as a zombie and its files are in their
    // final state when the caller checks them.
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    // A child ended by SIGKILL, which is signal 9, gives 109.
    if (WIFSIGNALED(status))
        return 100 + WTERMSIG(status);
    // Exit code 99 is kept for a failed switch of user, so a body must not return it for a purpose
    // of its own.
    return WIFEXITED(status) && WEXITSTATUS(status) != 99 ? WEXITSTATUS(status) : -1;
}

// The answer of isReadOnly() in a child process running as the unprivileged user 65534, or -1.
int isReadOnlyAsNobody(const QString& path)
{
    // The answer has to cross the process border as an exit code, so true and false become 1 and
    // 0. Other codes, such as that of a crash, become -1 and match neither expected answer.
    const int answer = inChild(true, [&] { return DocumentFile::isReadOnly(path) ? 1 : 0; });
    return answer == 0 || answer == 1 ? answer : -1;
}

// Faults the tests put into the save's system calls; each errno is returned instead of making the call.
struct Faults
{
    // Compared byte for byte with the path that the save passes to the call, so a test has to set
    // it with QFile::encodeName() from the very path string it saves to. The same holds for
    // backup.
    QByteArray target; // the document's native path
    QByteArray backup; // its backup's
    // Zero lets the call through. Another value is the errno given to each matching call until the
    // test sets it back to zero or cleanup() clears it.
    int renameOntoTarget = 0;
    int renameOntoBackup = 0; // a rename or an exchange of names
    int link = 0;
    bool noUnnamedFiles = false; // as on a file system without O_TMPFILE
    bool noExchange = false; // as on a file system without RENAME_EXCHANGE
    // Used up by the first flush that goes through. A test can check that it is empty afterwards
    // to know that the deed was done.
    std::function<void()> duringFlush; // another program's deed while the next file is made durable
    int folderFsync = 0;
    int hiddenUnlink = 0; // of a hidden temporary name, once
    // How many calls of each kind a signal interrupts (EINTR) before they go through.
    struct
    {
        int open = 0;
        int fsync = 0;
        int folderFsync = 0;
        int link = 0;
        int unlink = 0;
    } interrupted;
};
// One object for the whole program, since the replaced system calls are plain functions and have
// no other way to reach a test's settings. cleanup() resets it, so nothing carries over to the
// next test.
Faults faults;
// The calls as init() found them. The wrappers below go through it, and cleanup() puts it back.
DocumentFile::SystemCalls realCalls;

// True, with errno EINTR, while count says that calls of this kind are interrupted.
bool interrupts(int& count)
{
    // With a count of 2, the first two calls are interrupted and the third goes through. A count
    // of 0 afterwards tells the test that the caller did try again.
    if (count <= 0)
        return false;
    --count;
    errno = EINTR;
    return true;
}

int faultyOpen(const char* path, int flags, mode_t mode)
{
    // The whole O_TMPFILE value has to match, because on Linux it contains the O_DIRECTORY bit. A
    // test for a mere overlap would also catch ordinary opens of a folder. Refusing here comes
    // before the interruption count, which stays for the opens that follow.
    if (faults.noUnnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (interrupts(faults.interrupted.open))
        return -1;
    return realCalls.open(path, flags, mode);
}

int faultyFsync(int fd)
{
    // Interruptions are dealt with before the deed, so the deed is kept for the flush that really
    // happens.
    if (interrupts(faults.interrupted.fsync))
        return -1;
    // The deed is taken out of faults before it runs, so it happens once even if the save flushes
    // a second file, such as a copied backup.
    if (const std::function<void()> deed = std::exchange(faults.duringFlush, {}))
        deed();
    return realCalls.fsync(fd);
}

int faultyFsyncFolder(int fd)
{
    if (interrupts(faults.interrupted.folderFsync))
        return -1;
    // Unlike an interruption, this error repeats on each call, so a caller cannot get past it by
    // trying again.
    if (faults.folderFsync) {
        errno = faults.folderFsync;
        return -1;
    }
    return realCalls.fsyncFolder(fd);
}

int faultyLink(const char* from, const char* to)
{
    // The lasting error is looked at before the interruptions, so a test that sets both gets this
    // error and the count stays as it was.
    if (faults.link) {
        errno = faults.link;
        return -1;
    }
    if (interrupts(faults.interrupted.link))
        return -1;
    return realCalls.link(from, to);
}

int faultyUnlink(const char* path)
{
    // A path with "/." in it counts as hidden, as in /tmp/x/.page.htm.abc~. Taking the errno out
    // with exchange() makes the fault strike once, so the next hidden name can be removed.
    if (faults.hiddenUnlink && QByteArray(path).contains("/.")) {
        errno = std::exchange(faults.hiddenUnlink, 0);
        return -1;
    }
    if (interrupts(faults.interrupted.unlink))
        return -1;
    return realCalls.unlink(path);
}

int faultyRename(const char* from, const char* to)
{
    // Comparing a QByteArray with a char pointer compares the bytes, not the addresses. Only a
    // rename onto the document itself is stopped; renames to other names in the same save still
    // work.
    if (faults.renameOntoTarget && faults.target == to) {
        errno = faults.renameOntoTarget;
        return -1;
    }
    if (faults.renameOntoBackup && faults.backup == to) {
        errno = faults.renameOntoBackup;
        return -1;
    }
    return realCalls.rename(from, to);
}

int faultyExchange(const char* a, const char* b)
{
    // EINVAL is what Linux gives when a file system does not know the exchange flag, so the save
    // is led to whatever it does without it.
    if (faults.noExchange) {
        errno = EINVAL;
        return -1;
    }
    // The backup is looked for as the second name only. The fault for the document is not
    // consulted here, so renameOntoTarget acts on plain renames alone.
    if (faults.renameOntoBackup && faults.backup == b) {
        errno = faults.renameOntoBackup;
        return -1;
    }
    return realCalls.exchange(a, b);
}

// Attributes are read from the path itself, without following a link. A missing attribute gives
// "(none)", and so does one longer than 4096 bytes. Tests use that text to check that a file has
// no ACL.
QByteArray attribute(const QString& path, const char* name)
{
    QByteArray value(4096, Qt::Uninitialized);
    const ssize_t size = ::lgetxattr(QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return size < 0 ? QByteArray("(none)") : value.left(size);
}

// The arguments go to the program one by one without a shell, so spaces in a path need no quoting.
// A program that is not installed gives false, as a failing one does, and callers then skip their
// test.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process; // output is captured and dropped: a refused mount is not a test failure
    process.start(program, arguments);
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it. A slot
// whose name ends in _data only supplies rows for the slot of the same name, which then runs once
// a row, each time in a new folder.
class TestDocumentFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void encodeReferences_data();
    void encodeReferences();
    void encodePiecesAsTheWholeText_data();
    void encodePiecesAsTheWholeText();

    void decodeAs_data();
    void decodeAs();
    void everyChoiceReadsAsciiAsItIs();
    void readFile();
    void readRefused_data();
    void readRefused();
    void readDevice();
    void readLargeInSlices_data();
    void readLargeInSlices();

    void writeNewAndTwice();
    void writeSharedBackupName();
    void writeFileNamedAsItsBackup();
    void writeMoreThanOpensAsksFirst_data();
    void writeMoreThanOpensAsksFirst();
    void savedLargeFileOpensAgain();
    void nameThatIsNoUtf8_data();
    void nameThatIsNoUtf8();
    void writeKeepsMode_data();
    void writeKeepsMode();
    void writeKeepsOwner();
    void writeThroughSymlink();
    void writeRefused_data();
    void writeRefused();
    void writeAllDevice();
    void writeOnFullFileSystem();
    void writeOverFileSizeLimit();
    void backupCannotBeMade_data();
    void backupCannotBeMade();
    void finalRenameFails_data();
    void finalRenameFails();
    void writeKeepsAclAndAttributes();
    void writeDropsInheritedAcl();
    void writeKeepsModeOfVanishedFile();
    void linksFollowedAsTheKernelWould_data();
    void linksFollowedAsTheKernelWould();
    void changedDuringTheFlushIsNotReplaced_data();
    void changedDuringTheFlushIsNotReplaced();
    void killedSaveLeavesNoTemporaryFile_data();
    void killedSaveLeavesNoTemporaryFile();
    void killedSavesLeaveWholeFiles();
    void failedUnlinkLeavesWhatTheNextSaveRemoves();
    void folderThatCannotBeSyncedIsSaid();
    void interruptedCallsAreMadeAgain_data();
    void interruptedCallsAreMadeAgain();

    void isReadOnly_data();
    void isReadOnly();
    void isReadOnlyImmutable();
    void isReadOnlyMount();
    void isReadOnlyForOtherUser();

    void backupName_data();
    void backupName();
    void fileNamePart_data();
    void fileNamePart();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    bool mountTmpfs(const QString& folder, const QString& options);
    bool makeImmutable(const QString& file, const QString& flag);
    bool aclsSupported();

    // Rebuilt for each run. Destroying it deletes the folder with its contents, which is why
    // mounts and file flags have to be undone first.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Mount points in the order they were made. The last is unmounted first, as a later mount may
    // lie on top of an earlier one.
    QStringList m_mounts;
    // Files that carry a flag set with chattr. They could not be deleted while it stands.
    QStringList m_immutable;
};

void TestDocumentFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The real calls are saved before the wrappers go in. In the other order realCalls would hold
    // the wrappers themselves, and the first call would recurse without end.
    realCalls = DocumentFile::systemCalls();
    // The initialisers follow the order of the members in SystemCalls, so a change there has to be
    // made here as well. The write call stays the real one; tests make it fail with a full file
    // system or a size limit.
    DocumentFile::systemCalls() = {faultyOpen, realCalls.write, faultyFsync, faultyLink, faultyRename, faultyExchange,
        faultyUnlink, faultyFsyncFolder};
}

void TestDocumentFile::cleanup()
{
    // Cleanup runs after a failed or skipped test too, so the steps below cannot count on the test
    // having reached its end.
    DocumentFile::systemCalls() = realCalls;
    // Clearing the faults also drops a deed left in duringFlush, which holds references to
    // variables of a test that has already returned.
    faults = {};
    // Both flags are taken off whichever one was set, as the list does not say which. Removing a
    // flag that is not there does no harm.
    for (const QString& file : std::as_const(m_immutable))
        run(u"chattr"_s, {u"-ia"_s, file});
    m_immutable.clear();
    // Unmount before the folder goes, newest first.
    while (!m_mounts.isEmpty())
        QVERIFY(run(u"umount"_s, {m_mounts.takeLast()}));
    // Deleting the folder comes last: mounts inside it would be in use, and immutable files would
    // refuse to go.
    m_dir.reset();
}

// Gives false where mounting is not permitted, and the caller then skips. The folder is noted only
// after the mount worked, so cleanup() does not try to unmount a plain folder.
bool TestDocumentFile::mountTmpfs(const QString& folder, const QString& options)
{
    if (!QDir().mkpath(folder) || !run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, options, u"tmpfs"_s, folder}))
        return false;
    m_mounts.append(folder);
    return true;
}

// The flag is given as chattr takes it: "+i" makes the file immutable and "+a" append-only. The
// file is noted for cleanup() only when the flag was really set.
bool TestDocumentFile::makeImmutable(const QString& file, const QString& flag)
{
    if (!run(u"chattr"_s, {flag, file}))
        return false;
    m_immutable.append(file);
    return true;
}

// Tries to set an ACL on a throwaway file, which tests both the setfacl program and the file
// system. The file is removed again, so the folder listings the tests compare stay free of it.
bool TestDocumentFile::aclsSupported()
{
    const QString probe = path(u"acl-probe"_s);
    const bool supported = writeFile(probe, "") && run(u"setfacl"_s, {u"-m"_s, u"u:65534:r"_s, probe});
    QFile::remove(probe);
    return supported;
}

// The saved bytes differ from the input only where line breaks were not CR LF, as the text in
// memory has CR LF throughout. A null text means that the decoded text is not compared. An empty
// but non-null text, written u""_s, is compared.
void TestDocumentFile::roundTrip_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("saved"); // what encoding the decoded text gives back
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QByteArray() << QByteArray() << Encoding(Encoding::Utf8) << QString();
    QTest::newRow("one byte") << QByteArray("a") << QByteArray("a") << Encoding(Encoding::Utf8) << u"a"_s;
    // The byte E9 opens a three-byte sequence in UTF-8, and nothing follows it. With no valid
    // sequence to speak for UTF-8, the file is read as Windows-1252.
    QTest::newRow("one high byte") << QByteArray("\xe9") << QByteArray("\xe9") << Encoding(Encoding::Windows1252)
                                   << u"é"_s;
    QTest::newRow("LF only") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n") << Encoding(Encoding::Utf8)
                             << u"a\r\nb\r\n"_s;
    QTest::newRow("CR only") << QByteArray("a\rb\r") << QByteArray("a\r\nb\r\n") << Encoding(Encoding::Utf8)
                             << u"a\r\nb\r\n"_s;
    // Seven breaks go in and seven come out. LF followed by CR counts as two breaks, and CR CR LF
    // as a lone CR and one CR LF pair, so the empty lines after d and after e are kept.
    QTest::newRow("mixed breaks") << QByteArray("a\r\nb\nc\rd\n\re\r\r\n")
                                  << QByteArray("a\r\nb\r\nc\r\nd\r\n\r\ne\r\n\r\n") << Encoding(Encoding::Utf8)
                                  << u"a\r\nb\r\nc\r\nd\r\n\r\ne\r\n\r\n"_s;
    QTest::newRow("CR at the end") << QByteArray("a\r") << QByteArray("a\r\n") << Encoding(Encoding::Utf8)
                                   << u"a\r\n"_s;
    // QByteArrayLiteral takes the length from the literal, so the zero byte stays inside. A
    // QByteArray built from a plain char pointer would end at it.
    QTest::newRow("NUL and controls") << QByteArrayLiteral("a\0b\x01\x1f\x7f") << QByteArrayLiteral("a\0b\x01\x1f\x7f")
                                      << Encoding(Encoding::Utf8) << u"a\0b\x01\x1f\x7f"_s;
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n")
                           << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\r\n") << Encoding(Encoding::Utf8)
                           << u"café € 😀\r\n"_s;
    // C0 AF would be a two-byte form of the slash, which UTF-8 forbids. The three rows after this
    // one likewise hold bytes that follow the general pattern of UTF-8 but are not valid: a
    // surrogate, a value of 110000 hex, and a sequence cut short by a line feed.
    QTest::newRow("UTF-8 overlong") << QByteArray("\xc0\xaf") << QByteArray("\xc0\xaf")
                                    << Encoding(Encoding::Windows1252) << u"À¯"_s;
    QTest::newRow("UTF-8 surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\xed\xa0\x80")
                                     << Encoding(Encoding::Windows1252) << u"í\u00a0€"_s;
    QTest::newRow("UTF-8 above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\xf4\x90\x80\x80")
                                          << Encoding(Encoding::Windows1252) << u"ô\u0090€€"_s;
    QTest::newRow("UTF-8 cut short, LF after") << QByteArray("ab\xe2\x82\n") << QByteArray("ab\xe2\x82\r\n")
                                               << Encoding(Encoding::Windows1252) << u"ab\u00e2\u201a\r\n"_s;
    QTest::newRow("Windows-1252") << QByteArray("caf\xe9 \x80\n") << QByteArray("caf\xe9 \x80\r\n")
                                  << Encoding(Encoding::Windows1252) << u"café €\r\n"_s;
    // Five of these bytes have no character in Windows-1252. They become the control characters of
    // the same number, as 81 becomes U+0081, so they can be written back unchanged.
    QTest::newRow("undefined Windows-1252 bytes")
        << QByteArray("\x81\x8d\x8f\x90\x9d\xff") << QByteArray("\x81\x8d\x8f\x90\x9d\xff")
        << Encoding(Encoding::Windows1252) << u"\u0081\u008d\u008f\u0090\u009dÿ"_s;
    QByteArray allBytes;
    for (int byte = 0; byte < 256; ++byte)
        allBytes.append(char(byte));
    QByteArray allBytesSaved = allBytes;
    // Of the 256 bytes in order only 0A and 0D are line breaks. The first replacement turns 0A
    // into 0D 0A. The lone 0D is then the one followed by 0E, so the second replacement finds it
    // and leaves the new pair alone.
    allBytesSaved.replace("\n", "\r\n").replace("\r\x0e", "\r\n\x0e");
    QTest::newRow("every byte value") << allBytes << allBytesSaved << Encoding(Encoding::Windows1252) << QString();
    // The mark is no part of the text. It is remembered in the encoding, Utf8Bom, and encode()
    // puts it back.
    QTest::newRow("UTF-8 mark") << QByteArray("\xef\xbb\xbfhi\n") << QByteArray("\xef\xbb\xbfhi\r\n")
                                << Encoding(Encoding::Utf8Bom) << u"hi\r\n"_s;
    // Only the first mark is taken off. The second is an ordinary character U+FEFF of the text,
    // and so the file comes back with both.
    QTest::newRow("UTF-8 mark twice") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf")
                                      << QByteArray("\xef\xbb\xbf\xef\xbb\xbf") << Encoding(Encoding::Utf8Bom)
                                      << u"\ufeff"_s;
    // A mark does not settle the matter by itself. With the invalid byte FF after it and no valid
    // sequences, the whole file is Windows-1252, and the mark's three bytes become text.
    QTest::newRow("UTF-8 mark, invalid after") << QByteArray("\xef\xbb\xbf\xff") << QByteArray("\xef\xbb\xbf\xff")
                                               << Encoding(Encoding::Windows1252) << u"ï»¿ÿ"_s;
    // Characters other text controls take as breaks are ordinary characters here.
    QTest::newRow("UTF-8 paragraph separator") << QByteArray("a\xe2\x80\xa9"
                                                             "b")
                                               << QByteArray("a\xe2\x80\xa9"
                                                             "b")
                                               << Encoding(Encoding::Utf8) << u"a\u2029b"_s;
    QTest::newRow("UTF-16LE frame mark") << QByteArrayLiteral("\xff\xfe\xd0\xfd")
                                         << QByteArrayLiteral("\xff\xfe\xd0\xfd") << Encoding(Encoding::Utf16LE)
                                         << u"\ufdd0"_s;
    // Breaks are completed in whole two-byte units here: 0A 00 becomes 0D 00 0A 00, and 0D 00
    // becomes the same four bytes.
    QTest::newRow("UTF-16LE") << QByteArrayLiteral("\xff\xfeh\0\n\0i\0\r\0")
                              << QByteArrayLiteral("\xff\xfeh\0\r\0\n\0i\0\r\0\n\0") << Encoding(Encoding::Utf16LE)
                              << u"h\r\ni\r\n"_s;
    QTest::newRow("UTF-16BE") << QByteArrayLiteral("\xfe\xff\0h\0\r\0i\x03\xa9")
                              << QByteArrayLiteral("\xfe\xff\0h\0\r\0\n\0i\x03\xa9") << Encoding(Encoding::Utf16BE)
                              << u"h\r\niΩ"_s;
    QTest::newRow("UTF-16LE mark only") << QByteArray("\xff\xfe") << QByteArray("\xff\xfe")
                                        << Encoding(Encoding::Utf16LE) << QString();
    // The bytes 0A 0D are one character here, not line breaks.
    QTest::newRow("UTF-16LE break bytes inside a character")
        << QByteArray("\xff\xfe\x0a\x0d") << QByteArray("\xff\xfe\x0a\x0d") << Encoding(Encoding::Utf16LE)
        << u"\u0d0a"_s;
    QTest::newRow("UTF-16LE unpaired surrogate")
        << QByteArrayLiteral("\xff\xfe\x00\xd8\x61\0") << QByteArrayLiteral("\xff\xfe\x00\xd8\x61\0")
        << Encoding(Encoding::Utf16LE) << QString(QChar(0xd800)) + u'a';
    // An odd last byte of UTF-16 is no part of the text and follows it, as it is, when saved.
    QTest::newRow("UTF-16 odd length") << QByteArrayLiteral("\xff\xfeh\0i") << QByteArrayLiteral("\xff\xfeh\0i")
                                       << Encoding(Encoding::Utf16LE).withStrayFinalByte('i') << u"h"_s;
    // The lone 0D is half a character and no line break, so it is not turned into CR LF. It is
    // carried in the encoding and written after the empty text.
    QTest::newRow("UTF-16 odd length, a CR byte last") << QByteArray("\xfe\xff\r") << QByteArray("\xfe\xff\r")
                                                       << Encoding(Encoding::Utf16BE).withStrayFinalByte('\r') << u""_s;
    // Little-endian 1F 04 and 40 04 are two Cyrillic letters with the line feed 0A 00 between
    // them. That one becomes CR LF, while the stray 0A at the end stays a single byte.
    QTest::newRow("UTF-16LE odd length, lines") << QByteArrayLiteral("\xff\xfe\x1f\x04\n\0\x40\x04\n")
                                                << QByteArrayLiteral("\xff\xfe\x1f\x04\r\0\n\0\x40\x04\n")
                                                << Encoding(Encoding::Utf16LE).withStrayFinalByte('\n') << u"П\r\nр"_s;
    // Three bytes follow the four of the mark, which cannot be UTF-32 with its four bytes a
    // character. The file is read as UTF-16LE instead: a NUL character, a line feed, and a stray
    // zero byte.
    QTest::newRow("UTF-32 mark, odd length, one break")
        << QByteArrayLiteral("\xff\xfe\0\0\n\0\0") << QByteArrayLiteral("\xff\xfe\0\0\r\0\n\0\0")
        << Encoding(Encoding::Utf16LE).withStrayFinalByte(0) << u"\0\r\n"_s;
    // Without a mark, UTF-16 and UTF-32 are known by their zero bytes; line breaks are characters of theirs.
    const QString latin = u"Café\r\nnaïve\n"_s;
    // The input mixes CR LF and a lone LF, so the saved form has one more CR than the original. It
    // serves both as expected text and, encoded, as expected bytes.
    const QString latinSaved = u"Café\r\nnaïve\r\n"_s;
    QTest::newRow("UTF-16LE without mark") << encoded("UTF-16LE", latin) << encoded("UTF-16LE", latinSaved)
                                           << Encoding(Encoding::Utf16LEWithoutMark) << latinSaved;
    QTest::newRow("UTF-16BE without mark, CJK")
        << encoded("UTF-16BE", u"日本語の本\r<p>一</p>"_s) << encoded("UTF-16BE", u"日本語の本\r\n<p>一</p>"_s)
        << Encoding(Encoding::Utf16BEWithoutMark) << u"日本語の本\r\n<p>一</p>"_s;
    // ASCII spread over zero bytes is valid UTF-8 too, but no UTF-8 text looks like that.
    QTest::newRow("UTF-16LE without mark, ASCII only")
        << QByteArrayLiteral("h\0i\0\r\0") << QByteArrayLiteral("h\0i\0\r\0\n\0")
        << Encoding(Encoding::Utf16LEWithoutMark) << u"hi\r\n"_s;
    // The emoji is one four-byte unit in the file but two UTF-16 units in the text, so this row
    // also covers joining and splitting surrogate pairs.
    QTest::newRow("UTF-32BE with mark") << QByteArrayLiteral("\0\0\xfe\xff") + encoded("UTF-32BE", u"a😀\n"_s)
                                        << QByteArrayLiteral("\0\0\xfe\xff") + encoded("UTF-32BE", u"a😀\r\n"_s)
                                        << Encoding(Encoding::Utf32BE) << u"a😀\r\n"_s;
    QTest::newRow("UTF-32LE without mark") << encoded("UTF-32LE", latin) << encoded("UTF-32LE", latinSaved)
                                           << Encoding(Encoding::Utf32LEWithoutMark) << latinSaved;
    // Declared charsets, for bytes that are not UTF-8.
    const QString korean = u"인증(Authentication)"_s;
    // The charset inside the HTML comment must not count, only the real tag after it. The lone ">"
    // in that comment checks that it is taken to end at "-->" and not at the first ">".
    QTest::newRow("EUC-KR, meta charset")
        << "<html><head>\n<!-- a > b <meta charset=\"ISO-8859-7\"> -->\n<meta charset=\"euc-kr\">\n<title>"
            + encoded("EUC-KR", korean) + "</title>\n"
        << "<html><head>\r\n<!-- a > b <meta charset=\"ISO-8859-7\"> -->\r\n<meta charset=\"euc-kr\">\r\n<title>"
            + encoded("EUC-KR", korean) + "</title>\r\n"
        << Encoding::legacy("EUC-KR")
        << u"<html><head>\r\n<!-- a > b <meta charset=\"ISO-8859-7\"> -->\r\n<meta charset=\"euc-kr\">\r\n<title>"_s
            + korean + u"</title>\r\n"_s;
    // Two traps in one head: a meta tag whose content merely looks like a charset declaration, and
    // the real http-equiv one in capitals with single quotes. Choosing EUC-JP would mean that the
    // first was believed.
    const QByteArray sjisHead = "<head><meta name=x content=\"charset=EUC-JP\"><META HTTP-EQUIV='Content-Type' "
                                "CONTENT='text/html; charset=Shift_JIS'></head>";
    QTest::newRow("Shift_JIS, http-equiv")
        << sjisHead + encoded("Shift_JIS", u"日本語\n"_s) << sjisHead + encoded("Shift_JIS", u"日本語\r\n"_s)
        << Encoding::legacy("Shift_JIS") << QString::fromLatin1(sjisHead) + u"日本語\r\n"_s;
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<p>";
    QTest::newRow("windows-1251, XML declaration")
        << xml + encoded("windows-1251", u"Привет</p>"_s)
        << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<p>" + encoded("windows-1251", u"Привет</p>"_s)
        << Encoding::legacy("windows-1251") << u"<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<p>Привет</p>"_s;
    // D0 9F is a valid UTF-8 sequence for the letter П. The bytes are believed over the
    // declaration, which would make two other characters of them.
    QTest::newRow("declaration over valid UTF-8")
        << "<meta charset=windows-1251>\xd0\x9f"_ba
        << "<meta charset=windows-1251>\xd0\x9f"_ba << Encoding(Encoding::Utf8) << u"<meta charset=windows-1251>П"_s;
    // Shift_JIS has two codes for this character; the one written back is not the file's.
    QTest::newRow("declared, not exact in it")
        << "<meta charset=Shift_JIS>\x87\x90"_ba
        << "<meta charset=Shift_JIS>\x87\x90"_ba << Encoding(Encoding::Windows1252)
        << u"<meta charset=Shift_JIS>\u2021\u0090"_s;
    // C0 CE is one EUC-KR character, but the last C0 is a lead byte with nothing after it. One bad
    // place is enough to reject the declared charset.
    QTest::newRow("declared, not valid in it")
        << "<meta charset=EUC-KR>\xc0\xce\xc0"_ba
        << "<meta charset=EUC-KR>\xc0\xce\xc0"_ba << Encoding(Encoding::Windows1252) << u"<meta charset=EUC-KR>ÀÎÀ"_s;
    QTest::newRow("declared, x-user-defined") << "<meta charset=x-user-defined>\xc0"_ba
                                              << "<meta charset=x-user-defined>\xc0"_ba
                                              << Encoding(Encoding::Windows1252) << u"<meta charset=x-user-defined>À"_s;
    // A few stray bytes in UTF-8 are kept as U+DC80-U+DCFF; too many make it Windows-1252.
    const QString words = u"Ünïcödé ëvërÿwhérë, déjà vu: "_s; // 22 bytes in 11 sequences
    // A stray byte becomes U+DC00 plus its value, so E9 becomes U+DCE9. Here one stray byte stands
    // against 11 valid sequences, and the file stays UTF-8.
    QTest::newRow("UTF-8, one stray byte") << words.toUtf8() + "caf\xe9\n"
                                           << words.toUtf8() + "caf\xe9\r\n"
                                           << Encoding(Encoding::Utf8) << words + u"caf\xdce9\r\n"_s;
    // The mark alone was not enough in the row with an invalid byte after it. Here the valid
    // sequences of the words keep the file UTF-8, mark included.
    QTest::newRow("UTF-8 mark, one stray byte")
        << "\xef\xbb\xbf" + words.toUtf8() + "\x80"
        << "\xef\xbb\xbf" + words.toUtf8() + "\x80" << Encoding(Encoding::Utf8Bom) << words + QChar(0xdc80);
    // EF BB BF is a mark only at the very start of a file. After the stray FF it is the character
    // U+FEFF and has to come back as those three bytes.
    QTest::newRow("UTF-8, stray byte before U+FEFF")
        << words.toUtf8() + "\xff\xef\xbb\xbf" << words.toUtf8() + "\xff\xef\xbb\xbf" << Encoding(Encoding::Utf8)
        << words + u"\xdcff\ufeff"_s;
    // Two valid sequences to one stray byte are too few, where 11 to one were enough. The é
    // characters then show as the two Windows-1252 characters of their bytes.
    QTest::newRow("UTF-8, too many stray bytes")
        << "\xc3\xa9\xc3\xa9\xe9"_ba
        << "\xc3\xa9\xc3\xa9\xe9"_ba << Encoding(Encoding::Windows1252) << u"Ã©Ã©é"_s;
}

void TestDocumentFile::roundTrip()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, saved);
    QFETCH(Encoding, encoding);
    QFETCH(QString, text);

    const DocumentFile::Decoded decoded = DocumentFile::decode(input);
    QCOMPARE(decoded.encoding, encoding);
    // A null QString equals an empty one in a comparison, so rows without an expected text have to
    // be left out here rather than compared.
    if (!text.isNull())
        QCOMPARE(decoded.text, text);
    QCOMPARE(DocumentFile::encode(decoded.text, decoded.encoding), saved);
    // The saved file loads as the same document.
    const DocumentFile::Decoded reloaded = DocumentFile::decode(saved);
    QCOMPARE(reloaded.encoding, encoding);
    QCOMPARE(reloaded.text, decoded.text);
}

// Characters that the encoding lacks are written as decimal HTML references, while UTF-16 and the
// other Unicode encodings need none. The rows fix which characters count as lacking.
void TestDocumentFile::encodeReferences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<QByteArray>("bytes");

    const Encoding windows1252 = Encoding::Windows1252;
    QTest::newRow("euro sign") << u"5 €"_s << windows1252 << QByteArray("5 \x80");
    QTest::newRow("Latin-1") << u"éÿ\u00a0"_s << windows1252 << QByteArray("\xe9\xff\xa0");
    QTest::newRow("omega") << u"aΩb"_s << windows1252 << QByteArray("a&#937;b");
    // U+1F600 is 128512 in decimal. Its two surrogates must be joined first; taken singly they
    // would give two references, neither of which names the character.
    QTest::newRow("emoji, one reference") << u"😀"_s << windows1252 << QByteArray("&#128512;");
    // The character U+0080 cannot be written as byte 80, because that byte reads back as the euro
    // sign. It becomes a reference instead, unlike U+0081 in the next row, whose byte stands for
    // nothing else.
    QTest::newRow("U+0080, whose byte is the euro") << QString(QChar(0x80)) << windows1252 << QByteArray("&#128;");
    QTest::newRow("undefined bytes' characters") << u"\u0081\u009d"_s << windows1252 << QByteArray("\x81\x9d");
    // A surrogate without its partner has no byte of its own either, so it is written by its
    // number: DC00 hex is 56320.
    QTest::newRow("unpaired surrogate") << QString(QChar(0xdc00)) + u'x' << windows1252 << QByteArray("&#56320;x");
    // П and р have the single bytes CF and F0 in this charset. The two characters between them do
    // not exist there and become references, with no effect on their neighbours.
    QTest::newRow("windows-1251") << u"ПΩ😀р"_s << Encoding::legacy("windows-1251")
                                  << QByteArray("\xcf&#937;&#128512;\xf0");
    QTest::newRow("EUC-KR") << u"인😀증"_s << Encoding::legacy("EUC-KR")
                            << encoded("EUC-KR", u"인"_s) + "&#128512;" + encoded("EUC-KR", u"증"_s);
    // Characters that stand for stray bytes are those bytes again; everything else is UTF-8.
    QTest::newRow("UTF-8 stray bytes") << u"\xdc80\xdcff é"_s << Encoding(Encoding::Utf8)
                                       << QByteArray("\x80\xff \xc3\xa9");
}

void TestDocumentFile::encodeReferences()
{
    QFETCH(QString, text);
    QFETCH(Encoding, encoding);
    QFETCH(QByteArray, bytes);
    QCOMPARE(DocumentFile::encode(text, encoding), bytes);
}

// Rows for decoding with an encoding the user has picked, where nothing is guessed from the bytes.
// The resulting encoding can still differ from the chosen one, by a mark or a stray last byte
// found in the file. lossLine counts from 0 and is -1 when nothing was lost.
void TestDocumentFile::decodeAs_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Encoding>("chosen");
    QTest::addColumn<Encoding>("encoding"); // with the file's mark
    QTest::addColumn<QString>("text"); // not compared when null
    QTest::addColumn<int>("lossLine");

    const Encoding cp1251 = Encoding::legacy("windows-1251");
    const Encoding sjis = Encoding::legacy("Shift_JIS");
    QTest::newRow("Windows-1251") << encoded("windows-1251", u"Привет\n"_s) << cp1251 << cp1251 << u"Привет\r\n"_s
                                  << -1;
    QTest::newRow("KOI8-R") << encoded("KOI8-R", u"Привет"_s) << Encoding::legacy("KOI8-R")
                            << Encoding::legacy("KOI8-R") << u"Привет"_s << -1;
    QTest::newRow("Shift_JIS") << encoded("Shift_JIS", u"日本\r\nあ"_s) << sjis << sjis << u"日本\r\nあ"_s << -1;
    QTest::newRow("ISO-2022-JP, escapes kept")
        << encoded("ISO-2022-JP", u"a\r\nあ\r\n"_s) << Encoding::legacy("ISO-2022-JP")
        << Encoding::legacy("ISO-2022-JP") << u"a\r\nあ\r\n"_s << -1;
    // 81 20 is no Shift_JIS character; its line is the third, counted with lone line breaks as one each.
    QTest::newRow("Shift_JIS, bad pair on line 3")
        << QByteArray("<p>\n<p>\r\nx\x81 \r\n") << sjis << sjis << QString() << 2;
    QTest::newRow("EUC-JP, cut short at the end")
        << QByteArray("ok\r\n\xa4") << Encoding::legacy("EUC-JP") << Encoding::legacy("EUC-JP") << QString() << 1;
    QTest::newRow("ISO-8859-2 keeps the C1 controls") << QByteArray("\x80\x9f") << Encoding::legacy("ISO-8859-2")
                                                      << Encoding::legacy("ISO-8859-2") << u"\u0080\u009f"_s << -1;
    QTest::newRow("Windows-1252 keeps every byte") << QByteArray("\x81\xe9\x9d") << Encoding(Encoding::Windows1252)
                                                   << Encoding(Encoding::Windows1252) << u"\u0081é\u009d"_s << -1;
    // Plain UTF-8 was chosen, yet the result is Utf8Bom. The mark found in the file is kept for
    // the next save, and the text does not contain it.
    QTest::newRow("UTF-8 keeps its mark") << QByteArray("\xef\xbb\xbf") + "caf\xc3\xa9" << Encoding(Encoding::Utf8)
                                          << Encoding(Encoding::Utf8Bom) << u"café"_s << -1;
    // There is no limit on stray bytes once the user has chosen UTF-8. decode() would need enough
    // valid sequences beside them to settle on it, and here there are none.
    QTest::newRow("UTF-8 keeps any stray byte")
        << QByteArray("caf\xe9\xff") << Encoding(Encoding::Utf8) << Encoding(Encoding::Utf8)
        << u"caf"_s + QChar(0xdce9) + QChar(0xdcff) << -1;
    QTest::newRow("UTF-8, a paragraph separator is a character")
        << QByteArray("a\n\xe2\x80\xa9") << Encoding(Encoding::Utf8) << Encoding(Encoding::Utf8) << u"a\r\n\u2029"_s
        << -1;
    QTest::newRow("UTF-16 LE with its mark")
        << QByteArrayLiteral("\xff\xfeh\0\n\0i\0") << Encoding(Encoding::Utf16LEWithoutMark)
        << Encoding(Encoding::Utf16LE) << u"h\r\ni"_s << -1;
    QTest::newRow("UTF-16 BE without a mark") << QByteArrayLiteral("\0h\0i") << Encoding(Encoding::Utf16BEWithoutMark)
                                              << Encoding(Encoding::Utf16BEWithoutMark) << u"hi"_s << -1;
    // The five bytes are two whole units and the stray letter i. The line feed unit becomes CR LF,
    // and the stray byte goes into the encoding instead of counting as a loss.
    QTest::newRow("UTF-16, odd last byte kept")
        << QByteArrayLiteral("h\0\n\0i") << Encoding(Encoding::Utf16LEWithoutMark)
        << Encoding(Encoding::Utf16LEWithoutMark).withStrayFinalByte('i') << u"h\r\n"_s << -1;
    QTest::newRow("UTF-32 BE, no code point")
        << QByteArrayLiteral("\0\0\0a\0\x11\0\0") << Encoding(Encoding::Utf32BEWithoutMark)
        << Encoding(Encoding::Utf32BEWithoutMark) << QString() << 0;
    QTest::newRow("UTF-32 LE with its mark")
        << QByteArrayLiteral("\xff\xfe\0\0a\0\0\0") << Encoding(Encoding::Utf32LEWithoutMark)
        << Encoding(Encoding::Utf32LE) << u"a"_s << -1;
}

void TestDocumentFile::decodeAs()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Encoding, chosen);
    QFETCH(Encoding, encoding);
    QFETCH(QString, text);
    QFETCH(int, lossLine);
    const DocumentFile::ChosenDecoding decoded = DocumentFile::decodeAs(bytes, chosen);
    QCOMPARE(decoded.encoding, encoding);
    QCOMPARE(decoded.lossLine, lossLine);
    if (!text.isNull())
        QCOMPARE(decoded.text, text);
    // What is kept is what a save writes, line breaks aside.
    if (lossLine < 0) {
        // The chain first brings CR LF and lone CR down to LF, then turns each LF into CR LF.
        // Going straight from LF to CR LF would give an existing pair a second CR.
        QByteArray normalised = bytes;
        normalised.replace("\r\n", "\n").replace('\r', '\n').replace("\n", "\r\n");
        // Replacing single bytes is right only where 0D and 0A stand alone as breaks. In UTF-16,
        // 0A 00 would become 0D 0A 00 and shift what follows. Kinds before Windows1252 in the
        // enumeration are therefore checked by decoding the saved bytes again, so this line
        // depends on the order of the enumerators.
        if (encoding.withoutMark().kind() >= Encoding::Windows1252)
            QCOMPARE(DocumentFile::encode(decoded.text, decoded.encoding), normalised);
        else
            QCOMPARE(DocumentFile::decodeAs(DocumentFile::encode(decoded.text, decoded.encoding), chosen).text,
                decoded.text);
    }
}

// Every encoding offered is named by the Encoding Standard's name for it, and reads ASCII as it is and writes
// it back (ISO-2022-KR only after its header, which a file of it starts with); the menu's labels are all
// different.
void TestDocumentFile::everyChoiceReadsAsciiAsItIs()
{
    const QList<DocumentFile::EncodingChoice>& choices = DocumentFile::encodingChoices();
    QStringList names;
    // A set keeps equal labels once, so the comparison of sizes after the loop fails if two menu
    // entries read the same.
    QSet<QString> labels;
    for (const DocumentFile::EncodingChoice& choice : choices) {
        names.append(choice.name);
        labels.insert(choice.label());
        // The choices are offered without a mark. Whether there is one depends on the file, and
        // decodeAs() finds that out.
        QCOMPARE(choice.encoding, choice.encoding.withoutMark());
        // The shown name may have a space that the encoding's own name lacks, as in "UTF-16 LE"
        // and "UTF-16LE". No other difference is accepted.
        QCOMPARE(choice.encoding.name(), QString(choice.name).remove(u' '));
        // A choice without a script gets the naming checks above only. The page of ASCII bytes
        // below is not tried on it.
        if (choice.script.isEmpty())
            continue;
        // The header is an escape sequence that belongs to the encoding. It is absent from the
        // decoded text, and encode() has to produce it again for the bytes to match the page.
        const QByteArray header = choice.name == u"ISO-2022-KR" ? "\x1b$)C" : "";
        const QByteArray page = header + "<p class=\"x\">a &amp; b</p>\r\n";
        const DocumentFile::ChosenDecoding decoded = DocumentFile::decodeAs(page, choice.encoding);
        QVERIFY2(decoded.lossLine == -1, qPrintable(choice.name));
        QCOMPARE(decoded.text, QString::fromLatin1(page.sliced(header.size())));
        QCOMPARE(DocumentFile::encode(decoded.text, choice.encoding), page);
    }
    QCOMPARE(labels.size(), choices.size());
    // The list names what must be offered. Further choices do not fail the test, so adding an
    // encoding needs no change here, but removing or renaming one does.
    for (const char* name : {"UTF-8", "UTF-16 LE", "UTF-16 BE", "UTF-32 LE", "UTF-32 BE", "windows-1252", "ISO-8859-2",
             "ISO-8859-5", "ISO-8859-7", "ISO-8859-8-I", "ISO-8859-15", "windows-874", "windows-1250", "windows-1251",
             "windows-1254", "windows-1258", "KOI8-R", "KOI8-U", "IBM866", "x-mac-cyrillic", "macintosh", "Shift_JIS",
             "EUC-JP", "ISO-2022-JP", "EUC-KR", "ISO-2022-KR", "gb18030", "GBK", "HZ-GB-2312", "Big5"})
        QVERIFY2(names.contains(QLatin1String(name)), name);
    // Latin-1 and ASCII are what browsers read as windows-1252, TIS-620 and ISO-8859-11 as windows-874.
    for (const char* label : {"ISO-8859-1", "US-ASCII", "ISO-8859-11", "TIS-620"})
        QVERIFY2(!names.contains(QLatin1String(label)), label);
}

// Reads one file by its own name and through a link. The lone CR and the lone LF both come back as
// CR LF, and the byte E9 makes the file Windows-1252.
void TestDocumentFile::readFile()
{
    QVERIFY(writeFile(path(u"page.htm"_s), "caf\xe9\r<p>\n"));
    QVERIFY(QFile::link(u"page.htm"_s, path(u"link.htm"_s)));
    for (const QString& name : {u"page.htm"_s, u"link.htm"_s}) {
        const DocumentFile::Decoded decoded = DocumentFile::read(path(name));
        QCOMPARE(decoded.text, u"café\r\n<p>\r\n"_s);
        QCOMPARE(decoded.encoding, Encoding::Windows1252);
        // The bytes alone, for a decoding of the caller's choice, with what a save needs of the file.
        const DocumentFile::Decoded undecoded = DocumentFile::readUndecoded(path(name));
        QCOMPARE(undecoded.bytes, QByteArray("caf\xe9\r<p>\n"));
        QCOMPARE(undecoded.text, QString());
        // Both ways of reading have to record the same target and mode, since a later save relies
        // on them whichever way the document was opened.
        QCOMPARE(undecoded.origin.target, decoded.origin.target);
        QCOMPARE(undecoded.origin.mode, decoded.origin.mode);
    }
}

// The %1 stands for the path, which the test fills in. The message for a file that is too large
// names no path.
void TestDocumentFile::readRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing") << u"missing"_s << u"Cannot open file %1"_s;
    QTest::newRow("directory") << u"directory"_s << u"Cannot open file %1"_s;
    QTest::newRow("FIFO") << u"fifo"_s << u"Cannot open file %1"_s;
    QTest::newRow("dangling link") << u"dangling"_s << u"Cannot open file %1"_s;
    QTest::newRow("too large") << u"large"_s << u"Text exceeds memo capacity"_s;
}

void TestDocumentFile::readRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QString file = path(u"page.htm"_s);
    const QByteArray native = QFile::encodeName(file);
    if (kind == u"directory")
        QVERIFY(QDir().mkdir(file));
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    else if (kind == u"dangling")
        QVERIFY(QFile::link(u"nowhere.htm"_s, file));
    else if (kind == u"large") {
        // Resizing sets the length without writing the data, so a file one byte over the limit
        // takes hardly any time or disk space. For the kind "missing" none of the branches applies
        // and no file is made.
        QFile sparse(file);
        QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(DocumentFile::MaxDocumentBytes + 1));
    }

    // A read that blocks (on the FIFO) is freed by opening the other end, then reported.
    // The same for a read that leaves the bytes undecoded.
    for (const bool decode : {true, false}) {
        // Reading a FIFO that has no writer could block for ever. A second thread does the reading
        // so that the test can notice this and end with a message instead of hanging.
        auto result = std::async(std::launch::async,
            [&] { return failureOf([&] { decode ? DocumentFile::read(file) : DocumentFile::readUndecoded(file); }); });
        if (result.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ::close(::open(native.constData(), O_WRONLY | O_NONBLOCK));
            // The thread uses variables of this function by reference, so it has to finish before
            // QFAIL returns from here.
            result.wait();
            QFAIL("read() blocked");
        }
        QCOMPARE(result.get(), QString(message).replace(u"%1"_s, QDir::toNativeSeparators(file)));
    }
}

void TestDocumentFile::readLargeInSlices_data()
{
    // Files past the size read in slices, built so that a slice ends at the marked place: the text read must
    // be what decode() makes of the same bytes, whichever way the file is read.
    QTest::addColumn<QByteArray>("atSliceEnd");
    // Tells whether the file can be decoded a slice at a time. A stray byte or a NUL needs the
    // file as a whole to settle its encoding, and the test then expects the bytes to be kept in
    // the result.
    QTest::addColumn<bool>("sliced");
    QTest::newRow("CR LF lines") << QByteArray("<p>\r\n") << true;
    QTest::newRow("CR LF across the slice end") << QByteArray("\r\n") << true;
    QTest::newRow("lone LF and CR") << QByteArray("a\nb\rc") << true;
    QTest::newRow("a character across the slice end") << QByteArray("\xe6\x97\xa5\xf0\x9f\x98\x80") << true;
    QTest::newRow("UTF-8 mark") << QByteArray("\xef\xbb\xbf") << true;
    QTest::newRow("a stray byte") << QByteArray("caf\xe9") << false;
    // The length is given because the literal has a zero byte in its middle, where a conversion
    // without a length would stop.
    QTest::newRow("a NUL") << QByteArray("a\0b", 3) << false;
}

void TestDocumentFile::readLargeInSlices()
{
    QFETCH(QByteArray, atSliceEnd);
    QFETCH(bool, sliced);
    const QByteArray line = "<p>caf\xc3\xa9 \xe2\x82\xac line of a large page</p>\r\n";
    // In the row with the mark, the file starts with one and has a second at the slice end. The
    // first must go into the encoding, and the second must stay in the text as U+FEFF.
    QByteArray bytes = atSliceEnd == "\xef\xbb\xbf" ? atSliceEnd : QByteArray();
    const qsizetype slice = qsizetype(1) << 20;
    // The marked bytes are placed with half their length before offset 1048576. For CR LF that
    // leaves the CR as the last byte of the first slice and the LF as the first of the next. The
    // filler is cut between bytes 18 and 21 of its 39-byte line, where it is plain ASCII. A
    // different line could be cut inside é or €.
    while (bytes.size() < slice - atSliceEnd.size() / 2)
        bytes += line;
    bytes.truncate(slice - atSliceEnd.size() / 2);
    bytes += atSliceEnd;
    // Filling up to 17 MiB takes the file past the size from which reading goes by slices.
    while (bytes.size() < (qsizetype(17) << 20))
        bytes += line;
    bytes += "</html>"; // no line break at the end
    const QString file = path(u"large.html"_s);
    QVERIFY(writeFile(file, bytes));

    qint64 lastDone = 0;
    // The callback keeps the last count of bytes done, which must reach the file's full size in
    // the end. It answers true only while the announced total is the size of the file.
    const DocumentFile::Decoded read = DocumentFile::read(file, [&](qint64 done, qint64 total) {
        lastDone = done;
        return total == bytes.size();
    });
    const DocumentFile::Decoded expected = DocumentFile::decode(bytes);
    QCOMPARE(read.text.size(), expected.text.size());
    // The first differing index is reported, since printing two texts of 17 MiB would be of no
    // use. The sizes were compared before, so the index is valid in both.
    for (qsizetype i = 0; i < read.text.size(); ++i) {
        if (read.text[i] != expected.text[i])
            QFAIL(qPrintable(u"differs at %1"_s.arg(i)));
    }
    QCOMPARE(read.encoding, expected.encoding);
    // A file read in slices hands back no bytes, as its text was built on the way. One read whole
    // still has them.
    QCOMPARE(read.bytes.isEmpty(), sliced);
    QCOMPARE(lastDone, bytes.size());
    // Kept or not, the bytes read give the file's snapshot its hash.
    QCOMPARE(FileSnapshot::fromRead(read).hash().toHex(), FileSnapshot::read(file).hash().toHex());
}

void TestDocumentFile::encodePiecesAsTheWholeText_data()
{
    QTest::addColumn<Encoding>("encoding");
    QTest::newRow("UTF-8") << Encoding(Encoding::Utf8);
    QTest::newRow("UTF-8 with BOM") << Encoding(Encoding::Utf8Bom);
    QTest::newRow("UTF-16LE with BOM") << Encoding(Encoding::Utf16LE);
    QTest::newRow("UTF-16BE") << Encoding(Encoding::Utf16BEWithoutMark);
    QTest::newRow("UTF-32LE with BOM") << Encoding(Encoding::Utf32LE);
    QTest::newRow("Windows-1252") << Encoding(Encoding::Windows1252);
    QTest::newRow("Shift_JIS") << Encoding::legacy("Shift_JIS");
}

// A large text in many pieces, encoded slice by slice, gives the very bytes of the whole text: one mark,
// surrogate pairs whole where a slice or a piece boundary falls between their halves, stray bytes as bytes.
void TestDocumentFile::encodePiecesAsTheWholeText()
{
    QFETCH(Encoding, encoding);
    const QString line = QString::fromUtf16(u"<p>caf\u00e9 \u65e5\u672c \U0001F600 \u20ac</p>\r\n");
    QString start;
    // The text grows to at least 2359296 UTF-16 units, more than twice 1 << 20, so that encoding
    // it takes several slices.
    while (start.size() < (qsizetype(9) << 18))
        start += line;
    // A pair across the first slice's end.
    start.insert((qsizetype(1) << 20) - 1, QString::fromUtf16(u"\U0001F601"));
    TextBuffer text(start);
    // Pieces of the add buffer in the middle, one of them parting a pair from the text around it.
    const qsizetype pair = text.text().indexOf(QString::fromUtf16(u"\U0001F600"), qsizetype(3) << 19);
    // A letter is put between the two halves of an emoji and taken out again. The text is then as
    // before, but the buffer now has a piece boundary in the middle of the pair, which an encoder
    // going piece by piece has to bridge.
    text.insert(pair + 1, u"x");
    text.remove(pair + 1, 1);
    text.insert(qsizetype(7) << 18, QString::fromUtf16(u"\U0001F602") + QChar(0xDCFF) + u"stray"_s);
    text.insert(10, QString(QChar(0xDC80)));
    // Makes sure that the edits really split the buffer. A buffer of one piece would make the
    // comparison below prove nothing about pieces.
    QVERIFY(text.pieceCount() > 4);
    const QByteArray whole = DocumentFile::encodeText(text.text(), encoding);
    const QByteArray pieces = DocumentFile::encodeText(text, encoding);
    // Sizes are compared first for a readable message. The bytes are compared with a plain
    // QVERIFY, so that a failure does not print megabytes.
    QCOMPARE(pieces.size(), whole.size());
    QVERIFY(pieces == whole);
}

// The first device delivers everything, and the end of its data is no error. The second fails
// after 20 of its 100 bytes. read() must then throw instead of returning the 20 bytes as if they
// were the document. The path given with the device serves for the message.
void TestDocumentFile::readDevice()
{
    FailDevice whole("a\nb\rc", 1000);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    QCOMPARE(DocumentFile::read(whole, u"x"_s).text, u"a\r\nb\r\nc"_s);

    FailDevice failing(QByteArray(100, 'x'), 20);
    QVERIFY(failing.open(QIODevice::ReadOnly));
    QCOMPARE(
        failureOf([&] { DocumentFile::read(failing, u"/site/page.htm"_s); }), u"Cannot open file /site/page.htm"_s);
}

// The first save finds no file and makes no backup. Each later one leaves the previous contents in
// index.BAK, so only one earlier state is kept. The listings show that no temporary file stays
// behind.
void TestDocumentFile::writeNewAndTwice()
{
    const QString page = path(u"index.htm"_s);
    DocumentFile::write(page, u"first\r\n"_s, Encoding::Utf8);
    QCOMPARE(contents(page), QByteArray("first\r\n"));
    QCOMPARE(entries(m_dir->path()), QStringList {u"index.htm"_s});

    DocumentFile::write(page, u"Ω second"_s, Encoding::Windows1252);
    QCOMPARE(contents(page), QByteArray("&#937; second"));
    QCOMPARE(contents(path(u"index.BAK"_s)), QByteArray("first\r\n"));

    DocumentFile::write(page, u"third"_s, Encoding::Utf16LE);
    QCOMPARE(contents(page), QByteArrayLiteral("\xff\xfet\0h\0i\0r\0d\0"));
    QCOMPARE(contents(path(u"index.BAK"_s)), QByteArray("&#937; second"));
    QCOMPARE(entries(m_dir->path()), (QStringList {u"index.BAK"_s, u"index.htm"_s}));
}

// The backup's name drops the extension, so both documents share index.BAK. The second save
// replaces the backup of the first document, and the test pins that down as the expected result.
void TestDocumentFile::writeSharedBackupName()
{
    QVERIFY(writeFile(path(u"index.htm"_s), "old htm"));
    QVERIFY(writeFile(path(u"index.txt"_s), "old txt"));
    DocumentFile::write(path(u"index.htm"_s), u"new htm"_s, Encoding::Utf8);
    QCOMPARE(contents(path(u"index.BAK"_s)), QByteArray("old htm"));
    DocumentFile::write(path(u"index.txt"_s), u"new txt"_s, Encoding::Utf8);
    QCOMPARE(contents(path(u"index.BAK"_s)), QByteArray("old txt"));
    QCOMPARE(entries(m_dir->path()), (QStringList {u"index.BAK"_s, u"index.htm"_s, u"index.txt"_s}));
}

void TestDocumentFile::writeFileNamedAsItsBackup()
{
    // x.BAK would be its own backup: it is written over, kept nowhere, and the save says so.
    const QString page = path(u"x.BAK"_s);
    QVERIFY(writeFile(page, "old"));
    DocumentFile::FileOrigin origin;
    // The last argument, false, means that the save may not go on without a backup. It succeeds
    // all the same, as a file that is its own backup is reported in isOwnBackup and not as a
    // failure.
    const DocumentFile::Written done = DocumentFile::write(page, u"new"_s, Encoding::Utf8, origin, false);
    QVERIFY(done.isOwnBackup);
    QCOMPARE(contents(page), QByteArray("new"));
    QCOMPARE(entries(m_dir->path()), QStringList {u"x.BAK"_s});
    // A lower-case .bak has a backup of its own, x.BAK.
    const QString lower = path(u"x.bak"_s);
    // Names differing only in case are different files here, so this needs a file system that
    // tells them apart. Saving x.bak moves its old text to x.BAK, over the "new" written above.
    QVERIFY(writeFile(lower, "lower"));
    QVERIFY(!DocumentFile::write(lower, u"newer"_s, Encoding::Utf8, origin, false).isOwnBackup);
    QCOMPARE(contents(page), QByteArray("lower"));
}

// Each size is what reaches the disk, not the length of the text: CR LF is two bytes, é is two in
// UTF-8, the UTF-16 mark adds two to four bytes of text, and Ω in Windows-1252 becomes the six
// bytes of &#937;.
void TestDocumentFile::writeMoreThanOpensAsksFirst_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Encoding>("encoding");
    QTest::addColumn<qint64>("bytes"); // as saved

    QTest::newRow("CR LF counted") << u"ab\r\ncd"_s << Encoding(Encoding::Utf8) << qint64(6);
    QTest::newRow("UTF-8, two bytes a letter") << u"éé"_s << Encoding(Encoding::Utf8) << qint64(4);
    QTest::newRow("byte-order mark counted") << u"ab"_s << Encoding(Encoding::Utf16LE) << qint64(6);
    QTest::newRow("reference for a letter Windows-1252 lacks")
        << u"Ω"_s << Encoding(Encoding::Windows1252) << qint64(6);
}

void TestDocumentFile::writeMoreThanOpensAsksFirst()
{
    QFETCH(QString, text);
    QFETCH(Encoding, encoding);
    QFETCH(qint64, bytes);
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "old"));
    const QStringList before = entries(m_dir->path());
    DocumentFile::FileOrigin origin;

    // One byte over the limit: refused before anything is done, with the size as it would be on disk.
    std::optional<qint64> refused;
    // The limit passed is one byte less than the text needs. If nothing is thrown, refused stays
    // empty and the comparison below fails, so a save that quietly succeeds is noticed.
    try {
        DocumentFile::write(page, text, encoding, origin, false, {}, bytes - 1);
    } catch (const DocumentFile::TooLargeToOpen& tooLarge) {
        refused = tooLarge.bytes;
        QCOMPARE(tooLarge.message(), u"Text exceeds memo capacity"_s);
    }
    QCOMPARE(refused, std::optional<qint64>(bytes));
    QCOMPARE(contents(page), QByteArray("old"));
    QCOMPARE(entries(m_dir->path()), before);

    // At the limit: written, with the old file as the backup.
    QCOMPARE(DocumentFile::write(page, text, encoding, origin, false, {}, bytes).bytes.size(), bytes);
    QCOMPARE(contents(page).size(), bytes);
    QCOMPARE(contents(path(u"page.BAK"_s)), QByteArray("old"));
}

void TestDocumentFile::savedLargeFileOpensAgain()
{
    // A file of LF lines just under 256 MiB grows by a CR a line when saved: it must open again.
    const QString page = path(u"large.htm"_s);
    {
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A line is 63 letters and an LF, 64 bytes, and a block is 16384 such lines, exactly 1
        // MiB. Written 255 times, the file has 267386880 bytes.
        const QByteArray line = QByteArray(63, 'x') + '\n';
        const QByteArray block = line.repeated((1 << 20) / line.size());
        for (int i = 0; i < 255; ++i)
            QCOMPARE(file.write(block), block.size());
    }
    qint64 saved = 0;
    {
        // The opened document lives only in this scope, so its large text is freed before the file
        // is read for the second time.
        DocumentFile::Decoded opened = DocumentFile::read(page);
        saved = DocumentFile::write(page, opened.text, Encoding::Utf8).bytes.size();
    }
    // Each 64-byte line becomes 65 bytes with its CR, which makes 271564800 bytes. That is more
    // than 256 MiB, or 268435456, though the file was below that when opened.
    QCOMPARE(saved, qint64(255) * (1 << 20) / 64 * 65);
    QVERIFY(saved > qint64(256) << 20);
    QCOMPARE(QFileInfo(page).size(), saved);
    // The file is pure ASCII, so its length in characters equals its length in bytes.
    QCOMPARE(DocumentFile::read(page).text.size(), saved);
}

void TestDocumentFile::nameThatIsNoUtf8_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("Latin-1 letter") << QByteArray("caf\xe9.htm");
    // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
    // the escape before it.
    QTest::newRow("lone continuation byte") << QByteArray("a\x80"
                                                          "b.htm");
    // The three bytes spell the surrogate U+DCE9, the very character that stands for a stray E9
    // byte in decoded text. The name still has to come back as these three bytes and not as the
    // single one.
    QTest::newRow("a surrogate, as CESU-8 has it") << QByteArray("\xed\xb3\xa9.htm");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf.htm");
    QTest::newRow("UTF-8 and a stray byte") << QByteArray("caf\xc3\xa9\xff.htm");
    QTest::newRow("UTF-8 only") << QByteArray("caf\xc3\xa9.htm");
}

void TestDocumentFile::nameThatIsNoUtf8()
{
    QFETCH(QByteArray, name);
    const QByteArray folder = QFile::encodeName(m_dir->path()) + '/';
    const QByteArray backup = name.left(name.lastIndexOf('.')) + ".BAK";
    const QString page = DocumentFile::decodeFileName(folder + name);
    // Converting the name to a QString and back must give the same bytes, or the save would go to
    // a different file. Names that are valid UTF-8 must also look the way Qt itself would read
    // them.
    QCOMPARE(DocumentFile::encodeFileName(page), folder + name);
    if (QByteArrayView(name).isValidUtf8())
        QCOMPARE(page, QString::fromUtf8(folder + name));
    // Opens the file by its raw bytes through the system, because a QFile given a name could not
    // be relied on for bytes that are not UTF-8. AutoCloseHandle passes the descriptor to the
    // QFile, which closes it.
    const auto bytesAt = [&](const QByteArray& entry) {
        QFile file;
        const int fd = ::open((folder + entry).constData(), O_RDONLY);
        return fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ? file.readAll()
                                                                                           : QByteArray("(none)");
    };
    // O_EXCL makes this fail if the name already exists, so the file is certainly the test's own.
    const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0 && ::write(fd, "old", 3) == 3 && ::close(fd) == 0);

    // Read from that very name, and written back to it with its backup beside it.
    QCOMPARE(DocumentFile::read(page).text, u"old"_s);
    DocumentFile::write(page, u"new"_s, Encoding::Utf8);
    QCOMPARE(bytesAt(name), QByteArray("new"));
    QCOMPARE(bytesAt(backup), QByteArray("old"));
    // Nothing else: QDir leaves such names out, so the folder is read as the system has it.
    QList<QByteArray> names;
    DIR* dir = ::opendir(folder.constData());
    QVERIFY(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(entry->d_name);
    }
    ::closedir(dir);
    // readdir() promises no order. Sorted by bytes, the backup comes first, as ".BAK" is less than
    // ".htm" after the same stem.
    std::sort(names.begin(), names.end());
    QCOMPARE(names, (QList<QByteArray> {backup, name}));
}

// A file that exists keeps its mode whatever the umask. Only a new file follows it: 0666 without
// 022 is 0644, and without 027 it is 0640.
void TestDocumentFile::writeKeepsMode_data()
{
    QTest::addColumn<int>("previousMode"); // -1: no previous file
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expectedMode");

    QTest::newRow("0600 under umask 0") << 0600 << 0 << 0600;
    QTest::newRow("0640 under umask 0") << 0640 << 0 << 0640;
    QTest::newRow("0640 under umask 077") << 0640 << 077 << 0640;
    // The file's own write bits do not stop the save, which puts a new file in the old one's place
    // instead of writing into it.
    QTest::newRow("0444 under umask 022") << 0444 << 022 << 0444;
    QTest::newRow("new file under umask 022") << -1 << 022 << 0644;
    QTest::newRow("new file under umask 027") << -1 << 027 << 0640;
}

void TestDocumentFile::writeKeepsMode()
{
    QFETCH(int, previousMode);
    QFETCH(int, mask);
    QFETCH(int, expectedMode);
    const QString page = path(u"page.htm"_s);
    const QByteArray native = QFile::encodeName(page);
    if (previousMode >= 0) {
        QVERIFY(writeFile(page, "old"));
        // chmod() is not subject to the umask, so the old file has exactly the mode of the row.
        QCOMPARE(::chmod(native.constData(), mode_t(previousMode)), 0);
    }

    {
        // The mask applies to the save alone and is put back before the checks.
        const UmaskScope scope {mode_t(mask)};
        DocumentFile::write(page, u"new"_s, Encoding::Utf8);
    }
    QCOMPARE(contents(page), QByteArray("new"));
    QCOMPARE(modeOf(page), mode_t(expectedMode));
    if (previousMode >= 0)
        QCOMPARE(modeOf(path(u"page.BAK"_s)), mode_t(previousMode));
}

// The save runs as root and makes a new file, which would belong to root if its owner were not
// set. The document must stay with user and group 65534.
void TestDocumentFile::writeKeepsOwner()
{
    if (::geteuid() != 0)
        QSKIP("giving a file to another owner needs root");
    const QString page = path(u"page.htm"_s);
    const QByteArray native = QFile::encodeName(page);
    QVERIFY(writeFile(page, "old"));
    QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(native.constData(), 0640), 0);

    DocumentFile::write(page, u"new"_s, Encoding::Utf8);
    struct stat st;
    QCOMPARE(::stat(native.constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(65534));
    QCOMPARE(st.st_gid, gid_t(65534));
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void TestDocumentFile::writeThroughSymlink()
{
    QVERIFY(QDir(m_dir->path()).mkpath(u"real"_s));
    QVERIFY(QDir(m_dir->path()).mkpath(u"links"_s));
    QVERIFY(writeFile(path(u"real/page.htm"_s), "old"));
    const QString link = path(u"links/page.htm"_s);
    // The link's target is relative to the links folder, not to the current directory, so the save
    // has to resolve it from where the link lies.
    QVERIFY(QFile::link(u"../real/page.htm"_s, link));

    DocumentFile::write(link, u"new"_s, Encoding::Utf8);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(path(u"real/page.htm"_s)), QByteArray("new"));
    // The backup goes beside the real file, and the folder of the link gets nothing new. The link
    // itself must survive; replacing it by a file would leave real/page.htm at its old text.
    QCOMPARE(contents(path(u"real/page.BAK"_s)), QByteArray("old"));
    QCOMPARE(entries(path(u"links"_s)), QStringList {u"page.htm"_s});
    QCOMPARE(entries(path(u"real"_s)), (QStringList {u"page.BAK"_s, u"page.htm"_s}));
}

// The message has the path asked for on its first line and, on the second, the file that stood in
// the way with the reason. The two differ when a link is involved: the link is asked for, the
// folder it leads to is named.
void TestDocumentFile::writeRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("concerned"); // the file named on the second line
    QTest::addColumn<QString>("reason");

    QTest::newRow("directory at the path") << u"directory"_s << u"page.htm"_s << u"page.htm"_s << u"Is a directory"_s;
    QTest::newRow("FIFO at the path") << u"fifo"_s << u"page.htm"_s << u"page.htm"_s << u"Not a regular file"_s;
    QTest::newRow("link to a directory") << u"link"_s << u"page.htm"_s << u"folder"_s << u"Is a directory"_s;
    QTest::newRow("missing folder") << QString() << u"missing/page.htm"_s << u"missing/page.htm"_s
                                    << u"No such file or directory"_s;
    QTest::newRow("folder is a file") << QString() << u"page.BAK/page.htm"_s << u"page.BAK/page.htm"_s
                                      << u"Not a directory"_s;
}

void TestDocumentFile::writeRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, concerned);
    QFETCH(QString, reason);
    const QString file = path(name);
    // The old backup serves twice. It must be unchanged after the refusal, and in the last row it
    // is the plain file that the path wrongly uses as a folder.
    QVERIFY(writeFile(path(u"page.BAK"_s), "backup"));
    if (kind == u"directory")
        QVERIFY(QDir().mkdir(file));
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else if (kind == u"link")
        QVERIFY(QDir().mkdir(path(u"folder"_s)) && QFile::link(u"folder"_s, file));
    const QStringList before = entries(m_dir->path());

    QCOMPARE(failureOf([&] { DocumentFile::write(file, u"text"_s, Encoding::Utf8); }),
        u"Cannot create file %1\n%2: %3"_s.arg(file, path(concerned), reason));
    QCOMPARE(entries(m_dir->path()), before);
    QCOMPARE(contents(path(u"page.BAK"_s)), QByteArray("backup"));
}

void TestDocumentFile::writeAllDevice()
{
    const QByteArray data(100, 'x');
    // The device takes 3 bytes at a time, so writeAll() needs 34 calls for the 100 bytes. One that
    // stopped after the first short write would leave 3.
    FailDevice piecewise({}, 1000);
    QVERIFY(piecewise.open(QIODevice::WriteOnly));
    DocumentFile::writeAll(piecewise, data);
    QCOMPARE(piecewise.written(), data);

    FailDevice failing({}, 40);
    QVERIFY(failing.open(QIODevice::WriteOnly));
    QCOMPARE(failureOf([&] { DocumentFile::writeAll(failing, data); }), u"Stream write error"_s);
}

void TestDocumentFile::writeOnFullFileSystem()
{
    const QString folder = path(u"small"_s);
    if (!mountTmpfs(folder, u"size=64k"_s))
        QSKIP("mounting a tmpfs is not permitted here (needs root with CAP_SYS_ADMIN)");
    const QString page = folder + u"/page.htm"_s;
    // Two small saves come first, so that a document and a backup exist that the failed save could
    // damage.
    DocumentFile::write(page, u"first"_s, Encoding::Utf8);
    DocumentFile::write(page, u"second"_s, Encoding::Utf8);

    QFile filler(folder + u"/filler"_s);
    // Without buffering, a write that finds no space fails at once and the loop below can see it.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    // The count only guards against running for ever. 64 blocks of 4 KiB are 256 KiB, four times
    // the size of the file system, so it fills up well before.
    for (int i = 0; i < 64 && filler.write(block) > 0; ++i) { }
    QVERIFY2(filler.write(block) <= 0, "the file system did not fill up");
    filler.close();
    const QStringList before = entries(folder);

    QCOMPARE(failureOf([&] { DocumentFile::write(page, QString(32 * 1024, u'x'), Encoding::Utf8); }),
        u"Stream write error\n%1: No space left on device"_s.arg(page));
    // The document and its backup both have to be unchanged, and the unfinished new file must be
    // gone, as the listing shows.
    QCOMPARE(contents(page), QByteArray("second"));
    QCOMPARE(contents(folder + u"/page.BAK"_s), QByteArray("first"));
    QCOMPARE(entries(folder), before);
}

void TestDocumentFile::writeOverFileSizeLimit()
{
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "old"));
    const QStringList before = entries(m_dir->path());
    const QString expected = u"Stream write error\n%1: File too large"_s.arg(page);
    // In a child: without the fix the limit's signal ends the process.
    const int result = inChild(false, [&] {
        // The limit applies to the child alone and ends with it. Set in the test process, the
        // lowered hard limit would stay for the later tests that write large files.
        const rlimit limit {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        // The message is compared in the child, since only a number can come back: 0 for the
        // expected text, 1 for another result, 2 if the limit could not be set.
        return failureOf([&] { DocumentFile::write(page, QString(64 * 1024, u'x'), Encoding::Utf8); }) == expected ? 0
                                                                                                                   : 1;
    });
    QCOMPARE(result, 0);
    QCOMPARE(contents(page), QByteArray("old"));
    QCOMPARE(entries(m_dir->path()), before);
}

void TestDocumentFile::backupCannotBeMade_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("backup is a directory") << u"directory"_s << u"Is a directory"_s;
    QTest::newRow("backup is immutable") << u"immutable"_s << u"Operation not permitted"_s;
    QTest::newRow("backup rename fails") << u"rename"_s << u"Input/output error"_s;
    QTest::newRow("no hard links, copy runs out of space") << u"full"_s << u"No space left on device"_s;
}

void TestDocumentFile::backupCannotBeMade()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString folder = m_dir->path();
    if (kind == u"full") {
        folder = path(u"small"_s);
        if (!mountTmpfs(folder, u"size=64k"_s))
            QSKIP("mounting a tmpfs is not permitted here (needs root with CAP_SYS_ADMIN)");
        // A save that cannot make a hard link has to copy the old file to back it up, and the copy
        // needs space of its own.
        faults.link = EPERM; // as on a file system without hard links
    }
    const QString page = folder + u"/page.htm"_s;
    const QString backup = folder + u"/page.BAK"_s;
    // Five pages each on the 64k tmpfs: room for the new text, none for a copy of the old one besides.
    const QByteArray old(20 * 1024, 'o');
    const QString text(20 * 1024, u'n');
    QVERIFY(writeFile(page, old));
    if (kind == u"directory") {
        QVERIFY(QDir().mkdir(backup) && writeFile(backup + u"/inside"_s, "kept"));
    } else {
        // The old document, the old backup and the new text take five 4 KiB pages each, 15 of the
        // 16 on the small file system. The copy needs five more and finds one.
        QVERIFY(writeFile(backup, QByteArray(20 * 1024, 'b')));
        if (kind == u"immutable" && !makeImmutable(backup, u"+i"_s))
            QSKIP("cannot make a file immutable here (needs CAP_LINUX_IMMUTABLE and file system support)");
    }
    faults.backup = QFile::encodeName(backup);
    if (kind == u"rename")
        faults.renameOntoBackup = EIO;
    const QStringList before = entries(folder);

    // The caller passes an origin and false, so it is told of the failed backup by a BackupFailed
    // and can ask the user. Nothing has been changed at that point.
    DocumentFile::FileOrigin origin;
    QCOMPARE(backupFailureOf([&] { DocumentFile::write(page, text, Encoding::Utf8, origin, false); }),
        backup + u": "_s + reason);
    QCOMPARE(contents(page), old);
    QCOMPARE(entries(folder), before);
    // A caller that asks no one shows it as a failure to create the backup.
    QCOMPARE(failureOf([&] { DocumentFile::write(page, text, Encoding::Utf8); }),
        u"Cannot create file %1\n%1: %2"_s.arg(backup, reason));
    QCOMPARE(contents(page), old);
    QCOMPARE(entries(folder), before);
    // A backup that is a directory has no contents to read, so the file inside it is looked at
    // instead. It has to be there still after the forced save.
    const QByteArray backupBefore = kind == u"directory" ? contents(backup + u"/inside"_s) : contents(backup);

    // Told to go on, the save writes the file and leaves the old backup alone.
    DocumentFile::write(page, text, Encoding::Utf8, origin, true);
    QCOMPARE(contents(page), text.toUtf8());
    QCOMPARE(kind == u"directory" ? contents(backup + u"/inside"_s) : contents(backup), backupBefore);
    QCOMPARE(entries(folder), before);
}

void TestDocumentFile::finalRenameFails_data()
{
    // Values above zero are faked through faults. The other two are set up for real, as both kinds
    // need rights that the test may not have, and the fake rows still run without them.
    QTest::addColumn<int>("error"); // 0: a real append-only file, -1: a real bind mount
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("exchange"); // whether names can be exchanged in one step

    QTest::newRow("EIO") << EIO << u"Input/output error"_s << true;
    QTest::newRow("EIO, no exchange of names") << EIO << u"Input/output error"_s << false;
    // A rename that gives EINTR is reported like the other errors. The fault stays set, so a save
    // that simply tried again on EINTR would not come to an end.
    QTest::newRow("EINTR") << EINTR << u"Interrupted system call"_s << true;
    QTest::newRow("ENOSPC") << ENOSPC << u"No space left on device"_s << true;
    QTest::newRow("EBUSY, a bind-mounted file") << EBUSY << u"Device or resource busy"_s << true;
    QTest::newRow("append-only document") << 0 << u"Operation not permitted"_s << true;
    QTest::newRow("bind-mounted document") << -1 << u"Device or resource busy"_s << true;
}

void TestDocumentFile::finalRenameFails()
{
    QFETCH(int, error);
    QFETCH(QString, reason);
    QFETCH(bool, exchange);
    faults.noExchange = !exchange;
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "old"));
    QVERIFY(writeFile(path(u"page.BAK"_s), "older"));
    faults.target = QFile::encodeName(page);
    // 0 and -1 both become 0 here, so that the real obstacle stops the rename and not a made-up
    // error.
    faults.renameOntoTarget = std::max(error, 0);
    if (error == 0 && !makeImmutable(page, u"+a"_s))
        QSKIP("cannot make a file append-only here (needs CAP_LINUX_IMMUTABLE and file system support)");
    if (error < 0) {
        // The file mounted over the document has the same text, "old", so the checks below hold
        // for this row as well.
        QVERIFY(writeFile(path(u"elsewhere.htm"_s), "old"));
        if (!run(u"mount"_s, {u"--bind"_s, path(u"elsewhere.htm"_s), page}))
            QSKIP("bind mounts are not permitted here (needs root with CAP_SYS_ADMIN)");
        // Noted at once, so that cleanup() unmounts the file even if a check below fails.
        m_mounts.append(page);
    }
    const QStringList before = entries(m_dir->path());

    QCOMPARE(failureOf([&] { DocumentFile::write(page, u"new"_s, Encoding::Utf8); }),
        u"Cannot create file %1\n%1: %2"_s.arg(page, reason));
    QCOMPARE(contents(page), QByteArray("old"));
    // The save fails at its last step, after dealing with the backup. The earlier backup has to be
    // back in its place, or the user would lose it for a save that did not happen.
    QCOMPARE(contents(path(u"page.BAK"_s)), QByteArray("older"));
    QCOMPARE(entries(m_dir->path()), before);

    // The real obstacles stay until cleanup(), so only the rows with a faked error can go on to
    // show that the next save succeeds.
    if (error <= 0)
        return;
    faults.renameOntoTarget = 0;
    DocumentFile::write(page, u"new"_s, Encoding::Utf8);
    QCOMPARE(contents(page), QByteArray("new"));
    QCOMPARE(contents(path(u"page.BAK"_s)), QByteArray("old"));
    QCOMPARE(entries(m_dir->path()), before);
}

void TestDocumentFile::writeKeepsAclAndAttributes()
{
    if (!aclsSupported())
        QSKIP("no setfacl, or the file system of the temporary folder has no ACLs");
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "old"));
    QCOMPARE(::chmod(QFile::encodeName(page).constData(), 0640), 0);
    // The mask becomes the group bits of the mode: 0660 shown, the owning group itself still only reads.
    QVERIFY(run(u"setfacl"_s, {u"-m"_s, u"u:65534:rw,g::r"_s, page}));
    // The length 4 leaves out the terminating zero, so the value read back equals "kept" exactly.
    if (::lsetxattr(QFile::encodeName(page).constData(), "user.note", "kept", 4, 0) != 0)
        QSKIP("the file system of the temporary folder has no user.* attributes");
    const QByteArray acl = attribute(page, "system.posix_acl_access");
    QCOMPARE(modeOf(page), mode_t(0660));

    DocumentFile::write(page, u"new"_s, Encoding::Utf8);
    QCOMPARE(contents(page), QByteArray("new"));
    // The ACL is compared as raw bytes. The mode alone would not show a lost entry, since its
    // group bits hold the mask.
    QCOMPARE(attribute(page, "system.posix_acl_access"), acl);
    QCOMPARE(modeOf(page), mode_t(0660));
    QCOMPARE(attribute(page, "user.note"), QByteArray("kept"));

    // Without hard links the backup is a copy, with the same rights.
    faults.link = EPERM;
    DocumentFile::write(page, u"newer"_s, Encoding::Utf8);
    QCOMPARE(contents(path(u"page.BAK"_s)), QByteArray("new"));
    for (const QString& file : {page, path(u"page.BAK"_s)}) {
        QCOMPARE(attribute(file, "system.posix_acl_access"), acl);
        QCOMPARE(attribute(file, "user.note"), QByteArray("kept"));
        QCOMPARE(modeOf(file), mode_t(0660));
    }
}

// New files in this folder get an ACL from the folder's default one. The document has had its own
// removed, so the file that the save creates must lose the inherited one. Otherwise user 65534
// would gain an entry the document never had.
void TestDocumentFile::writeDropsInheritedAcl()
{
    if (!aclsSupported())
        QSKIP("no setfacl, or the file system of the temporary folder has no ACLs");
    const QString folder = path(u"shared"_s);
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(run(u"setfacl"_s, {u"-d"_s, u"-m"_s, u"u:65534:r"_s, folder}));
    const QString page = folder + u"/page.htm"_s;
    QVERIFY(writeFile(page, "old"));
    QVERIFY(run(u"setfacl"_s, {u"-b"_s, page})); // the file has no ACL of its own
    QCOMPARE(::chmod(QFile::encodeName(page).constData(), 0640), 0);
    QCOMPARE(attribute(page, "system.posix_acl_access"), QByteArray("(none)"));

    DocumentFile::write(page, u"new"_s, Encoding::Utf8);
    QCOMPARE(contents(page), QByteArray("new"));
    QCOMPARE(attribute(page, "system.posix_acl_access"), QByteArray("(none)"));
    QCOMPARE(modeOf(page), mode_t(0640));
}

void TestDocumentFile::writeKeepsModeOfVanishedFile()
{
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "private"));
    QCOMPARE(::chmod(QFile::encodeName(page).constData(), 0600), 0);
    // The mode is taken while the file still exists and kept in origin, which is then the only
    // record of it.
    DocumentFile::Decoded decoded = DocumentFile::read(page);
    QVERIFY(QFile::remove(page));

    // With this mask a new file would get 0644. The expected 0600 can therefore only come from
    // origin, and a private document does not become readable to others.
    const UmaskScope scope {022};
    DocumentFile::write(page, u"new"_s, Encoding::Utf8, decoded.origin, false);
    QCOMPARE(contents(page), QByteArray("new"));
    QCOMPARE(modeOf(page), mode_t(0600));
    QCOMPARE(decoded.origin.mode, mode_t(0600));
}

void TestDocumentFile::linksFollowedAsTheKernelWould_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<bool>("opened"); // opened through the link, or the link planted after the open
    QTest::addColumn<bool>("followed");

    for (const bool nobody : {false, true}) {
        const char* user = nobody ? "nobody" : "root";
        // The one refused case is a link put into a sticky folder after the document was opened. A
        // link that was there at opening was the user's own choice, and in a folder without the
        // sticky bit links are followed as usual.
        QTest::addRow("%s: link planted in a sticky shared folder", user) << nobody << true << false << false;
        QTest::addRow("%s: opened through the link, sticky folder", user) << nobody << true << true << true;
        QTest::addRow("%s: link planted in a plain shared folder", user) << nobody << false << false << true;
    }
}

// A save, a read again after a change on disk and a reopen go through the links at a document's path by one
// rule: not through a link another user planted in a sticky shared folder, which could lead the read to a
// file of their choice and the next save into it.
void TestDocumentFile::linksFollowedAsTheKernelWould()
{
    QFETCH(bool, asNobody);
    QFETCH(bool, sticky);
    QFETCH(bool, opened);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("giving files and links to other users needs root");
    const uid_t saver = asNobody ? 65534 : 0;
    // QTemporaryDir makes its folder for the owner alone. Without this, user 65534 could not reach
    // the files and the calls would fail for the wrong reason.
    QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
    // The saving user's private file, in a folder no one else may enter.
    const QString secret = path(u"private/secret.htm"_s);
    QVERIFY(QDir().mkdir(path(u"private"_s)) && writeFile(secret, "secret"));
    QCOMPARE(::chown(QFile::encodeName(path(u"private"_s)).constData(), saver, saver), 0);
    QCOMPARE(::chmod(QFile::encodeName(path(u"private"_s)).constData(), 0700), 0);
    QCOMPARE(::chown(QFile::encodeName(secret).constData(), saver, saver), 0);
    // The shared folder, and a link in it from a third user to that file.
    QVERIFY(QDir().mkdir(path(u"shared"_s)));
    QCOMPARE(::chmod(QFile::encodeName(path(u"shared"_s)).constData(), sticky ? 01777 : 0777), 0);
    const QString page = path(u"shared/page.htm"_s);
    const QByteArray native = QFile::encodeName(page);
    // The link belongs to user 65533, neither root nor the saving user. lchown() changes the link
    // itself, where chown() would follow it and give the private file away.
    const auto plantLink = [&] {
        return ::symlink("../private/secret.htm", native.constData()) == 0
            && ::lchown(native.constData(), 65533, 65533) == 0;
    };
    DocumentFile::FileOrigin origin;
    if (opened) {
        QVERIFY(plantLink());
        origin = DocumentFile::read(page).origin;
    } else {
        QVERIFY(writeFile(page, "page"));
        QCOMPARE(::chown(native.constData(), saver, saver), 0);
        // The document is opened while a plain file lies at the path, so origin holds nothing
        // about a link. The file is then swapped for the link behind the program's back.
        origin = DocumentFile::read(page).origin;
        QVERIFY(QFile::remove(page));
        QVERIFY(plantLink());
    }

    const QString reason = u"%1: a symbolic link owned by another user in a sticky world-writable folder is not "
                           "followed"_s.arg(page);
    const int result = inChild(asNobody, [&] {
        // Each road as a digit: 0 followed, 1 refused with the reason, 2 anything else.
        const auto outcome = [&](const QString& failure, const QString& first) {
            return failure == u"(no error)"_s ? 0 : failure == first + u'\n' + reason ? 1 : 2;
        };
        const QString cannotOpen = u"Cannot open file "_s + page;
        // Reading again and reopening are tried before writing, as a write that is let through
        // changes the file the other two look at.
        const int reading = outcome(failureOf([&] { DocumentFile::readAgain(page, origin); }), cannotOpen);
        const int reopening = outcome(failureOf([&] { DocumentFile::readUndecoded(page, origin); }), cannotOpen);
        const int writing
            = outcome(failureOf([&] { DocumentFile::write(page, u"new"_s, Encoding::Utf8, origin, true); }),
                u"Cannot create file "_s + page);
        // Three refusals make 1 * 100 + 1 * 10 + 1 = 111 and three successes make 0, so a failing
        // comparison shows by its digits which of the three calls went wrong.
        return reading * 100 + reopening * 10 + writing;
    });
    QCOMPARE(result, followed ? 0 : 111);
    QCOMPARE(contents(secret), followed ? QByteArray("new") : QByteArray("secret"));
    // Whether the link was followed or refused, it must not have been replaced by a file.
    QVERIFY(QFileInfo(page).isSymLink());
}

enum class Meanwhile
{
    RenamedIn, // another program's save renamed into place
    WrittenInPlace, // another program appended to the file
    CreatedAnew, // a file where there was none
    Deleted, // the file gone: written anew, as ever
};
Q_DECLARE_METATYPE(Meanwhile)

void TestDocumentFile::changedDuringTheFlushIsNotReplaced_data()
{
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<bool>("unnamed");
    // Each case runs with an unnamed new file and with one under a temporary name, as the save has
    // a separate way for each.
    for (const bool unnamed : {true, false}) {
        const char* temporary = unnamed ? "unnamed" : "temporary name";
        QTest::addRow("renamed into place, %s", temporary) << Meanwhile::RenamedIn << unnamed;
        QTest::addRow("written in place, %s", temporary) << Meanwhile::WrittenInPlace << unnamed;
        QTest::addRow("created anew, %s", temporary) << Meanwhile::CreatedAnew << unnamed;
        QTest::addRow("deleted, %s", temporary) << Meanwhile::Deleted << unnamed;
    }
}

// Another program's file put at the path while the new text is made durable is looked at again just before
// the exchange: the write gives up, with the file, the backup and the folder as they were, for the caller to
// ask; the next write replaces it, keeping it as the backup. A file deleted meanwhile is written anew.
void TestDocumentFile::changedDuringTheFlushIsNotReplaced()
{
    QFETCH(Meanwhile, meanwhile);
    QFETCH(bool, unnamed);
    faults.noUnnamedFiles = !unnamed;
    const QString page = path(u"page.htm"_s);
    const QString backup = path(u"page.BAK"_s);
    if (meanwhile != Meanwhile::CreatedAnew)
        QVERIFY(writeFile(page, "old"));
    QVERIFY(writeFile(backup, "older"));
    if (meanwhile == Meanwhile::RenamedIn || meanwhile == Meanwhile::CreatedAnew)
        QVERIFY(writeFile(path(u"theirs.htm"_s), "theirs"));
    // For a document that did not exist there is nothing to read, so the save gets an empty
    // origin. In the other cases the origin describes the file before the other program's deed.
    DocumentFile::FileOrigin origin
        = meanwhile == Meanwhile::CreatedAnew ? DocumentFile::FileOrigin() : DocumentFile::read(page).origin;
    // Runs inside the save, at its first flush, when the new text is written but not yet in place.
    // The references stay valid because the save is called from this same function.
    faults.duringFlush = [&] {
        const QByteArray native = QFile::encodeName(page);
        switch (meanwhile) {
        case Meanwhile::RenamedIn:
        case Meanwhile::CreatedAnew:
            // One rename covers both cases: it replaces the old document, or fills the path where
            // there was none.
            QCOMPARE(::rename(QFile::encodeName(path(u"theirs.htm"_s)).constData(), native.constData()), 0);
            break;
        case Meanwhile::WrittenInPlace: {
            QFile file(page);
            QVERIFY(file.open(QIODevice::Append) && file.write(" and theirs") == 11);
            break;
        }
        case Meanwhile::Deleted:
            QVERIFY(QFile::remove(page));
            break;
        }
    };
    const QByteArray theirs = meanwhile == Meanwhile::WrittenInPlace ? "old and theirs" : "theirs";

    const QString failure = failureOf([&] { DocumentFile::write(page, u"new"_s, Encoding::Utf8, origin, false); });
    // An empty function proves that the flush happened and the deed was done. Without this check,
    // a save that never flushed could pass the test for a deleted file.
    QVERIFY(!faults.duringFlush);
    if (meanwhile == Meanwhile::Deleted) {
        QCOMPARE(failure, u"(no error)"_s);
        QCOMPARE(contents(page), QByteArray("new"));
        // The old file was gone by the time of the exchange, so there was nothing to keep and the
        // earlier backup stays.
        QCOMPARE(contents(backup), QByteArray("older"));
        return;
    }
    QCOMPARE(failure, u"Cannot create file %1\n%1: changed by another program during the save"_s.arg(page));
    QCOMPARE(contents(page), theirs);
    QCOMPARE(contents(backup), QByteArray("older"));
    QCOMPARE(entries(m_dir->path()), QStringList({u"page.BAK"_s, u"page.htm"_s}));

    // The same call is made again with the same origin, now with no one interfering. The other
    // program's text ends up in the backup and is not lost.
    DocumentFile::write(page, u"new"_s, Encoding::Utf8, origin, false);
    QCOMPARE(contents(page), QByteArray("new"));
    QCOMPARE(contents(backup), theirs);
}

void TestDocumentFile::killedSaveLeavesNoTemporaryFile_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed new file") << true;
    QTest::newRow("no unnamed files: temporary names") << false;
}

void TestDocumentFile::killedSaveLeavesNoTemporaryFile()
{
    QFETCH(bool, unnamed);
    faults.noUnnamedFiles = !unnamed;
    if (unnamed) {
        // Opens an unnamed file directly through the system, past the wrappers, to learn whether
        // the file system has them at all. Without them this row would only repeat the other one.
        const int probe = ::open(QFile::encodeName(m_dir->path()).constData(), O_TMPFILE | O_WRONLY, 0600);
        if (probe < 0)
            QSKIP("the file system of the temporary folder has no unnamed files (O_TMPFILE)");
        ::close(probe);
    }
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "old"));
    QVERIFY(writeFile(path(u"other.htm"_s), "other"));
    // Another running save's temporary file, and one of another document.
    const QString held = path(u".page.htm.held42~"_s);
    const QString othersLeftover = path(u".other.htm.stale1~"_s);
    QVERIFY(writeFile(held, "held") && writeFile(othersLeftover, "stale"));
    QFile holder(held);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    // The lock marks the file as belonging to a save that is still running. It lasts as long as
    // holder is open, which is until the end of the test.
    QCOMPARE(::flock(holder.handle(), LOCK_EX), 0);
    const QStringList before = entries(m_dir->path());

    // Killed half-way: the second of three progress steps never comes.
    const QString text(10 << 20, u'x');
    // The progress callback kills the child in the middle of writing, so no destructor or error
    // handler gets to tidy up. Whatever is left is what a crash would leave.
    const int result = inChild(false, [&] {
        DocumentFile::write(page, text, Encoding::Utf8, [](qint64, qint64) {
            ::raise(SIGKILL);
            return true;
        });
        return 0;
    });
    QCOMPARE(result, 100 + SIGKILL);
    QCOMPARE(contents(page), QByteArray("old"));
    if (unnamed)
        QCOMPARE(entries(m_dir->path()), before);
    else
        QCOMPARE(entries(m_dir->path()).size(), before.size() + 1);

    // The next save of the document removes what the killed one left, and only that.
    DocumentFile::write(page, u"new"_s, Encoding::Utf8);
    QCOMPARE(contents(page), QByteArray("new"));
    // The held file and the other document's leftover are in the earlier listing and so must still
    // be there. Only page.BAK is new.
    QStringList after = QStringList(before) << u"page.BAK"_s;
    after.sort();
    QCOMPARE(entries(m_dir->path()), after);
}

void TestDocumentFile::killedSavesLeaveWholeFiles()
{
    const QString page = path(u"page.htm"_s);
    const QString backup = path(u"page.BAK"_s);
    QVERIFY(writeFile(page, QByteArray(4 << 20, 'a')));
    QVERIFY(writeFile(backup, "first"));
    // The fixed seed gives the same series of delays in each run of the test, though where the
    // kill strikes still depends on the machine's speed.
    QRandomGenerator random(11);
    for (int run = 0; run < 12; ++run) {
        const QByteArray old = contents(page);
        const QByteArray oldBackup = contents(backup);
        // Each round writes another letter, from b to m, so a document or backup mixed from two
        // saves would match none of the allowed contents.
        const QString text(4 << 20, QChar(u'b' + run));
        // Forked here directly, since the parent has to know the process ID to kill the child
        // while it is still at work.
        const pid_t child = ::fork();
        if (child == 0) {
            DocumentFile::write(page, text, Encoding::Utf8);
            ::_exit(0);
        }
        QVERIFY(child > 0);
        // Up to 60 milliseconds, so that the kills fall at different stages of the save, or after
        // it.
        QThread::usleep(random.bounded(60000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, as reading the files before that could catch it
        // still changing them.
        QCOMPARE(::waitpid(child, &status, 0), child);
        const QByteArray now = contents(page);
        const QByteArray nowBackup = contents(backup);
        // Either the save happened, with the old file as the backup, or the document is as it was and the
        // backup is the old one or already the old file.
        if (now == text.toUtf8())
            QCOMPARE(nowBackup, old);
        else
            QVERIFY2(now == old && (nowBackup == oldBackup || nowBackup == old),
                qPrintable(u"run %1: torn document or backup"_s.arg(run)));
        // A temporary file of this document may remain after a kill, but nothing else. The last
        // save, after the loop, has to clear them all away.
        for (const QString& entry : entries(m_dir->path()))
            QVERIFY2(entry == u"page.htm"_s || entry == u"page.BAK"_s || entry.startsWith(u".page.htm."_s),
                qPrintable(entry));
    }
    DocumentFile::write(page, u"last"_s, Encoding::Utf8);
    QCOMPARE(entries(m_dir->path()), (QStringList {u"page.BAK"_s, u"page.htm"_s}));
}

void TestDocumentFile::failedUnlinkLeavesWhatTheNextSaveRemoves()
{
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "old"));
    QVERIFY(writeFile(path(u"page.BAK"_s), "older"));
    // The old backup, under its hidden name once the new one has taken its place, cannot be removed.
    faults.hiddenUnlink = EIO;
    DocumentFile::write(page, u"new"_s, Encoding::Utf8);
    // The fault clears itself when it strikes, so zero shows that the save did try to remove the
    // hidden file.
    QCOMPARE(faults.hiddenUnlink, 0);
    const QStringList left = entries(m_dir->path());
    QCOMPARE(left.size(), 3);
    // Names starting with a dot sort first, so the leftover is the first entry. It holds the
    // backup from before the save.
    QVERIFY2(left.constFirst().startsWith(u".page.htm."_s), qPrintable(left.join(u' ')));
    QCOMPARE(contents(path(left.constFirst())), QByteArray("older"));

    // The next save succeeds in removing the leftover as well as its own old backup, which leaves
    // the two expected names.
    DocumentFile::write(page, u"newer"_s, Encoding::Utf8);
    QCOMPARE(entries(m_dir->path()), (QStringList {u"page.BAK"_s, u"page.htm"_s}));
    QCOMPARE(contents(path(u"page.BAK"_s)), QByteArray("new"));
}

// A folder that cannot be flushed does not undo a save whose files are already in place. The
// reason is returned in folderNotSynced instead of being thrown, and that text is empty when the
// flush worked.
void TestDocumentFile::folderThatCannotBeSyncedIsSaid()
{
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "old"));
    faults.folderFsync = EIO;
    DocumentFile::FileOrigin origin;
    const DocumentFile::Written done = DocumentFile::write(page, u"new"_s, Encoding::Utf8, origin, false);
    QCOMPARE(done.folderNotSynced, u"Input/output error"_s);
    // The save itself is complete.
    QCOMPARE(contents(page), QByteArray("new"));
    QCOMPARE(contents(path(u"page.BAK"_s)), QByteArray("old"));

    faults.folderFsync = 0;
    QCOMPARE(DocumentFile::write(page, u"newer"_s, Encoding::Utf8, origin, false).folderNotSynced, QString());
}

void TestDocumentFile::interruptedCallsAreMadeAgain_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("open") << u"open"_s;
    QTest::newRow("fsync of the new file") << u"fsync"_s;
    QTest::newRow("fsync of the folder") << u"folder fsync"_s;
    QTest::newRow("link of the backup") << u"link"_s;
    QTest::newRow("unlink of the old backup") << u"unlink"_s;
}

void TestDocumentFile::interruptedCallsAreMadeAgain()
{
    QFETCH(QString, call);
    const QString page = path(u"page.htm"_s);
    QVERIFY(writeFile(page, "old"));
    QVERIFY(writeFile(path(u"page.BAK"_s), "older"));
    // Taken before the save to have the old file's inode number, which tells the file itself from
    // a copy of it.
    struct stat old;
    QCOMPARE(::stat(QFile::encodeName(page).constData(), &old), 0);
    // Twice each: the unnamed file's open and then the named one's, say.
    int& count = call == u"open"_s  ? faults.interrupted.open
        : call == u"fsync"_s        ? faults.interrupted.fsync
        : call == u"folder fsync"_s ? faults.interrupted.folderFsync
        : call == u"link"_s         ? faults.interrupted.link
                                    : faults.interrupted.unlink;
    count = 2;

    DocumentFile::FileOrigin origin;
    DocumentFile::Written done;
    QCOMPARE(
        failureOf([&] { done = DocumentFile::write(page, u"new"_s, Encoding::Utf8, origin, false); }), u"(no error)"_s);
    // Zero means that both interruptions took place. A count left over would show that the save
    // never made the call.
    QCOMPARE(count, 0);
    QCOMPARE(done.folderNotSynced, QString());
    QCOMPARE(contents(page), QByteArray("new"));
    // The backup is the old file itself, a hard link made after all, not a copy.
    struct stat backup;
    QCOMPARE(::stat(QFile::encodeName(path(u"page.BAK"_s)).constData(), &backup), 0);
    // The same inode number means the same file. A save that gave up on the link after EINTR and
    // made a copy would have the right contents but another number.
    QCOMPARE(backup.st_ino, old.st_ino);
    QCOMPARE(entries(m_dir->path()), (QStringList {u"page.BAK"_s, u"page.htm"_s}));

    // A read is opened again as well.
    if (call == u"open"_s) {
        // The save above has used up the count, so it is set again for the opens of a read.
        count = 2;
        QString text;
        QCOMPARE(failureOf([&] { text = DocumentFile::read(page).text; }), u"(no error)"_s);
        QCOMPARE(text, u"new"_s);
        QCOMPARE(count, 0);
    }
}

void TestDocumentFile::isReadOnly_data()
{
    QTest::addColumn<int>("mode"); // -1: no file
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("0444") << 0444 << true;
    // The owner's bits decide for the owner, even when group and others may write. The test may
    // run as root, whom the system lets write regardless, so the answer cannot rest on a plain
    // access check.
    QTest::newRow("0466, owner may not write") << 0466 << true;
    QTest::newRow("0644") << 0644 << false;
    // A file that may be written but not read is not read-only, and neither is one that does not
    // exist yet and can be created by a save.
    QTest::newRow("0200") << 0200 << false;
    QTest::newRow("missing") << -1 << false;
}

void TestDocumentFile::isReadOnly()
{
    QFETCH(int, mode);
    QFETCH(bool, readOnly);
    const QString file = path(u"page.htm"_s);
    if (mode >= 0) {
        QVERIFY(writeFile(file, "text"));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
    }
    QCOMPARE(DocumentFile::isReadOnly(file), readOnly);
}

// The mode bits still allow writing here, so the answer has to come from the immutable flag.
void TestDocumentFile::isReadOnlyImmutable()
{
    const QString file = path(u"page.htm"_s);
    QVERIFY(writeFile(file, "text"));
    if (!makeImmutable(file, u"+i"_s))
        QSKIP("cannot make a file immutable here (needs CAP_LINUX_IMMUTABLE and file system support)");
    QCOMPARE(DocumentFile::isReadOnly(file), true);
}

void TestDocumentFile::isReadOnlyMount()
{
    const QString folder = path(u"ro"_s);
    if (!mountTmpfs(folder, u"size=64k"_s))
        QSKIP("mounting a tmpfs is not permitted here (needs root with CAP_SYS_ADMIN)");
    const QString file = folder + u"/page.htm"_s;
    QVERIFY(writeFile(file, "text"));
    // The file is written first, as nothing could be created once the mount is read-only. The save
    // must then fail with the system's reason and leave the text alone.
    QVERIFY(run(u"mount"_s, {u"-o"_s, u"remount,ro"_s, folder}));

    QCOMPARE(DocumentFile::isReadOnly(file), true);
    QCOMPARE(failureOf([&] { DocumentFile::write(file, u"new"_s, Encoding::Utf8); }),
        u"Cannot create file %1\n%1: Read-only file system"_s.arg(file));
    QCOMPARE(contents(file), QByteArray("text"));
}

void TestDocumentFile::isReadOnlyForOtherUser()
{
    if (::geteuid() != 0)
        QSKIP("switching to another user needs root");
    // The child must be able to reach the files.
    QVERIFY(QFile::setPermissions(m_dir->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    const QString mine = path(u"root.htm"_s);
    const QString shared = path(u"shared.htm"_s);
    QVERIFY(writeFile(mine, "text") && writeFile(shared, "text"));
    // Mode 0644 lets the owner write, but the child is another user and gets only the read bit of
    // the others. With 0666 it may write. The same question thus has different answers for
    // different users.
    QCOMPARE(::chmod(QFile::encodeName(mine).constData(), 0644), 0);
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0666), 0);

    QCOMPARE(isReadOnlyAsNobody(mine), 1);
    QCOMPARE(isReadOnlyAsNobody(shared), 0);
}

// The last dot of the file name counts, and what follows it gives way to BAK. Dots in folder names
// do not count, as /a.b/README shows, and a name without a dot has .BAK added.
void TestDocumentFile::backupName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("backup");

    QTest::newRow("htm") << u"/site/index.htm"_s << u"/site/index.BAK"_s;
    QTest::newRow("txt shares it") << u"/site/index.txt"_s << u"/site/index.BAK"_s;
    QTest::newRow("no extension") << u"/site/README"_s << u"/site/README.BAK"_s;
    QTest::newRow("dot in a folder only") << u"/a.b/README"_s << u"/a.b/README.BAK"_s;
    QTest::newRow("last dot counts") << u"/site/page.tar.gz"_s << u"/site/page.tar.BAK"_s;
    // The leading dot is the last dot too, so the whole of "profile" is taken as the extension and
    // only .BAK remains.
    QTest::newRow("leading dot") << u"/x/.profile"_s << u"/x/.BAK"_s;
    QTest::newRow("trailing dot") << u"page."_s << u"page.BAK"_s;
    QTest::newRow("relative, no folder") << u"page.htm"_s << u"page.BAK"_s;
    // Only the slash separates folders. The name here is a\b.c\d, and the part after its dot is
    // c\d.
    QTest::newRow("backslash is a character") << u"/a\\b.c\\d"_s << u"/a\\b.BAK"_s;
}

void TestDocumentFile::backupName()
{
    // The variable made here hides the member function path() for the rest of the test. The names
    // are only text and no file is touched.
    QFETCH(QString, path);
    QFETCH(QString, backup);
    QCOMPARE(DocumentFile::backupName(path), backup);
}

// The name is what follows the last slash, or the whole path when there is none. A path that ends
// in a slash has an empty name.
void TestDocumentFile::fileNamePart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("absolute") << u"/site/index.htm"_s << u"index.htm"_s;
    QTest::newRow("no slash") << u"index.htm"_s << u"index.htm"_s;
    QTest::newRow("colon and backslash are characters") << u"/s/C:\\a.htm"_s << u"C:\\a.htm"_s;
    QTest::newRow("trailing slash") << u"/site/"_s << QString();
}

void TestDocumentFile::fileNamePart()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(DocumentFile::fileNamePart(path), name);
}

// The main function made here starts a QCoreApplication and no graphics, so the tests run without
// a display. The moc output is included below because a class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestDocumentFile)
#include "tst_DocumentFile.moc"
