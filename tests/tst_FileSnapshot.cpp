#include "DocumentFile.h"
#include "FileSnapshot.h"
#include "FileWatch.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What another program does to the file after the document read it.
enum class Outside
{
    Nothing,
    Append,
    RewriteSameSize,
    RewriteTimesKept,
    ReplaceAtomically,
    ReplaceWithSameBytes,
    Delete,
    MoveAway,
    DeleteAndRecreate,
    Touch,
    Chmod,
};
Q_DECLARE_METATYPE(Outside)
Q_DECLARE_METATYPE(FileSnapshot::Change)

namespace {

// Lone LF and CR: the text the document holds is not the bytes, so a snapshot from the text would differ.
const QByteArray Original = QByteArrayLiteral("<p>one</p>\n<p>two</p>\r<p>three</p>\r\n");

void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Another editor's save: a new file renamed over the name.
void replace(const QString& path, const QByteArray& bytes)
{
    const QString temporary = path + QStringLiteral(".new");
    put(temporary, bytes);
    QCOMPARE(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

struct timespec mtimeOf(const QString& path)
{
    struct stat st
    {
    };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mtim;
}

void setMtime(const QString& path, const struct timespec& mtime)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

FileSnapshot openDocument(const QString& path)
{
    const DocumentFile::Decoded decoded = DocumentFile::read(path);
    return FileSnapshot::fromRead(decoded);
}

} // namespace

class TestFileSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void compareWithDisk_data();
    void compareWithDisk();
    void asyncMatchesSync();
    void ownSaveIsUnchanged();
    void freshSnapshotIsNotProvenByStat();
    void recordKeepsWhatTheSnapshotProves();

    void watchSeesInPlaceAppend();
    void watchFollowsAtomicReplacement();
    void watchSeesFileRecreatedAfterDeletion();
    void watchIgnoresOwnSaveAndNeighbours();

private:
    QTemporaryDir m_dir;
};

void TestFileSnapshot::compareWithDisk_data()
{
    QTest::addColumn<Outside>("outside");
    QTest::addColumn<FileSnapshot::Change>("expected");
    using C = FileSnapshot::Change;
    QTest::newRow("unchanged") << Outside::Nothing << C::Unchanged;
    QTest::newRow("appended") << Outside::Append << C::Changed;
    QTest::newRow("rewritten in place, same size") << Outside::RewriteSameSize << C::Changed;
    QTest::newRow("rewritten in place, times put back") << Outside::RewriteTimesKept << C::Changed;
    QTest::newRow("replaced atomically") << Outside::ReplaceAtomically << C::Replaced;
    QTest::newRow("replaced by the same bytes") << Outside::ReplaceWithSameBytes << C::Touched;
    QTest::newRow("deleted") << Outside::Delete << C::Gone;
    QTest::newRow("moved away") << Outside::MoveAway << C::Gone;
    QTest::newRow("deleted and recreated") << Outside::DeleteAndRecreate << C::Replaced;
    QTest::newRow("touched") << Outside::Touch << C::Touched;
    QTest::newRow("mode changed") << Outside::Chmod << C::Touched;
}

void TestFileSnapshot::compareWithDisk()
{
    QFETCH(Outside, outside);
    QFETCH(FileSnapshot::Change, expected);
    const QString path = m_dir.filePath(QStringLiteral("page.html"));
    put(path, Original);
    const FileSnapshot known = openDocument(path);
    QVERIFY(known.exists());
    const QByteArray native = QFile::encodeName(path);
    QByteArray other = Original;
    other[4] = 'X'; // same size, other bytes
    // Held open so that the deleted file's inode cannot be handed to the new one.
    const int held = ::open(native.constData(), O_RDONLY);
    QVERIFY(held >= 0);

    switch (outside) {
    case Outside::Nothing:
        break;
    case Outside::Append:
        append(path, "<!-- added -->\n");
        break;
    case Outside::RewriteSameSize:
        put(path, other);
        break;
    case Outside::RewriteTimesKept: {
        const struct timespec before = mtimeOf(path);
        put(path, other);
        setMtime(path, before);
        break;
    }
    case Outside::ReplaceAtomically:
        replace(path, other);
        break;
    case Outside::ReplaceWithSameBytes:
        replace(path, Original);
        break;
    case Outside::Delete:
        QCOMPARE(::unlink(native.constData()), 0);
        break;
    case Outside::MoveAway:
        QCOMPARE(::rename(native.constData(), QFile::encodeName(m_dir.filePath(QStringLiteral("moved.html")))), 0);
        break;
    case Outside::DeleteAndRecreate:
        QCOMPARE(::unlink(native.constData()), 0);
        put(path, other);
        break;
    case Outside::Touch:
        setMtime(path, {mtimeOf(path).tv_sec - 3600, 0});
        break;
    case Outside::Chmod:
        QCOMPARE(::chmod(native.constData(), 0640), 0);
        break;
    }
    const FileCheck check = checkFile(known, path);
    ::close(held);
    QCOMPARE(check.change, expected);
    QCOMPARE(check.needsAttention(),
        expected == FileSnapshot::Change::Changed || expected == FileSnapshot::Change::Replaced
            || expected == FileSnapshot::Change::Gone);
    // What the check saw is what a fresh look sees: the document can take it as its new snapshot.
    QCOMPARE(FileSnapshot::compare(check.now, FileSnapshot::read(path)), FileSnapshot::Change::Unchanged);
    QFile::remove(path);
    QFile::remove(m_dir.filePath(QStringLiteral("moved.html")));
}

void TestFileSnapshot::asyncMatchesSync()
{
    const QString path = m_dir.filePath(QStringLiteral("large.html"));
    QByteArray bytes;
    for (int i = 0; bytes.size() < (8 << 20); ++i)
        bytes += "<li>item " + QByteArray::number(i) + "</li>\n";
    put(path, bytes);
    const DocumentFile::Decoded decoded = DocumentFile::readUndecoded(path);
    QFuture<FileSnapshot> pending = FileSnapshot::fromBytesAsync(decoded.file, decoded.bytes);
    const FileSnapshot sync = FileSnapshot::fromBytes(decoded.file, decoded.bytes);
    const FileSnapshot async = pending.result();
    QCOMPARE(async.hash(), sync.hash());
    QCOMPARE(async.hash(), FileSnapshot::read(path).hash());
    QCOMPARE(FileSnapshot::compare(async, FileSnapshot::read(path)), FileSnapshot::Change::Unchanged);
    append(path, "x");
    QCOMPARE(checkFileAsync(async, path).result().change, FileSnapshot::Change::Changed);
}

void TestFileSnapshot::ownSaveIsUnchanged()
{
    const QString path = m_dir.filePath(QStringLiteral("saved.html"));
    put(path, Original);
    const FileSnapshot opened = openDocument(path);
    const DocumentFile::Written written
        = DocumentFile::write(path, QStringLiteral("<p>new \u00e9</p>\r\n"), DocumentFile::Encoding::Windows1252);
    const FileSnapshot saved = FileSnapshot::fromBytes(written.file, written.bytes);
    QCOMPARE(checkFile(saved, path).change, FileSnapshot::Change::Unchanged);
    // The save replaced the file the document had opened, as another editor's save would.
    QCOMPARE(checkFile(opened, path).change, FileSnapshot::Change::Replaced);
    QFile::remove(path);
    QFile::remove(DocumentFile::backupName(path));
}

void TestFileSnapshot::freshSnapshotIsNotProvenByStat()
{
    // Written a moment ago: another write within the same tick of the file clock would leave the stat as
    // it is, so only the bytes can tell.
    const QString path = m_dir.filePath(QStringLiteral("fresh.html"));
    put(path, Original);
    const FileSnapshot known = openDocument(path);
    QVERIFY(known.isRacy());
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(!known.statProvesSame(st));
    QFile::remove(path);
}

// A snapshot kept as a record (in the recovery journal) and read back proves what it proved before, and
// tells another program's version from its own; a record cut short or run on is no snapshot.
void TestFileSnapshot::recordKeepsWhatTheSnapshotProves()
{
    const QString path = m_dir.filePath(QStringLiteral("recorded.html"));
    put(path, Original);
    const FileSnapshot known = openDocument(path);
    const std::optional<FileSnapshot> back = FileSnapshot::fromRecord(known.record());
    QVERIFY(back);
    QCOMPARE(back->record(), known.record());
    QVERIFY(back->exists());
    QCOMPARE(back->inode(), known.inode());
    QCOMPARE(back->hash(), known.hash());
    QCOMPARE(back->isRacy(), known.isRacy());
    QCOMPARE(checkFile(*back, path).change, FileSnapshot::Change::Unchanged);
    replace(path, QByteArrayLiteral("<p>theirs</p>\r\n"));
    QCOMPARE(checkFile(*back, path).change, FileSnapshot::Change::Replaced);

    const std::optional<FileSnapshot> none = FileSnapshot::fromRecord(FileSnapshot().record());
    QVERIFY(none && !none->exists());
    const QByteArray record = known.record();
    QVERIFY(!FileSnapshot::fromRecord(record.left(record.size() - 1)));
    QVERIFY(!FileSnapshot::fromRecord(record + 'x'));
    QVERIFY(!FileSnapshot::fromRecord(QByteArray()));
    QFile::remove(path);
}

void TestFileSnapshot::watchSeesInPlaceAppend()
{
    const QString path = m_dir.filePath(QStringLiteral("append.html"));
    put(path, Original);
    FileWatch watch;
    watch.watch(path);
    QSignalSpy spy(&watch, &FileWatch::checkRequested);
    // A program writing in pieces, each seen by the event loop. On a loaded machine a pause may outlast the
    // settling time; each such pause may start a burst of its own.
    int bursts = 1;
    QElapsedTimer sincePiece;
    for (int i = 0; i < 5; ++i) {
        if (i > 0 && sincePiece.elapsed() >= FileWatch::SettleMs)
            ++bursts;
        append(path, "<!-- piece -->\n");
        sincePiece.start();
        QTest::qWait(FileWatch::SettleMs / 5);
    }
    QTRY_VERIFY(spy.count() >= 1);
    // No more reports than bursts come, however long one waits: three settling times stand for that.
    QTest::qWait(3 * FileWatch::SettleMs);
    QVERIFY2(spy.count() <= bursts, qPrintable(QStringLiteral("%1 reports, %2 bursts").arg(spy.count()).arg(bursts)));
    QFile::remove(path);
}

void TestFileSnapshot::watchFollowsAtomicReplacement()
{
    const QString path = m_dir.filePath(QStringLiteral("replaced.html"));
    put(path, Original);
    FileWatch watch;
    watch.watch(path);
    QSignalSpy spy(&watch, &FileWatch::checkRequested);
    // Another process still reading the old file keeps its inode alive, so its watch never ends by itself.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    replace(path, "<p>theirs</p>\n");
    QTRY_COMPARE(spy.count(), 1);
    // The old inode is gone: only a watch moved to the new file sees this.
    append(path, "<p>more</p>\n");
    QTRY_COMPARE(spy.count(), 2);
    replace(path, "<p>theirs again</p>\n");
    QTRY_COMPARE(spy.count(), 3);
    QFile::remove(path);
}

void TestFileSnapshot::watchSeesFileRecreatedAfterDeletion()
{
    const QString path = m_dir.filePath(QStringLiteral("recreated.html"));
    put(path, Original);
    FileWatch watch;
    watch.watch(path);
    QSignalSpy spy(&watch, &FileWatch::checkRequested);
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE(spy.count(), 1);
    put(path, "<p>back</p>\n");
    QTRY_COMPARE(spy.count(), 2);
    append(path, "<p>and changed</p>\n");
    QTRY_COMPARE(spy.count(), 3);
    QFile::remove(path);
}

void TestFileSnapshot::watchIgnoresOwnSaveAndNeighbours()
{
    const QString path = m_dir.filePath(QStringLiteral("own.html"));
    put(path, Original);
    FileWatch watch;
    watch.watch(path);
    QSignalSpy spy(&watch, &FileWatch::checkRequested);

    put(m_dir.filePath(QStringLiteral("neighbour.html")), "<p>another file</p>\n");
    watch.beginOwnWrite();
    const DocumentFile::Written written
        = DocumentFile::write(path, QStringLiteral("<p>ours</p>\r\n"), DocumentFile::Encoding::Utf8);
    watch.endOwnWrite(written.file);
    // Nothing is reported for our own save: a report would have come within the settling time.
    QTest::qWait(4 * FileWatch::SettleMs);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(
        checkFile(FileSnapshot::fromBytes(written.file, written.bytes), path).change, FileSnapshot::Change::Unchanged);

    // Still watching, on the file our save put there.
    append(path, "<!-- theirs -->\n");
    QTRY_COMPARE(spy.count(), 1);
    QFile::remove(path);
    QFile::remove(DocumentFile::backupName(path));
    QFile::remove(m_dir.filePath(QStringLiteral("neighbour.html")));
}

QTEST_GUILESS_MAIN(TestFileSnapshot)
#include "tst_FileSnapshot.moc"
