#include "PageCheck.h"
#include "PageCheckProcess.h"
#include "TextBuffer.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Severity = PageFinding::Severity;

class TestPageCheck : public QObject
{
    Q_OBJECT

private slots:
    void findings_data();
    void findings();
    void wholePageFindings();
    void textUnchanged();

    void reportRoundTrip();
    void cutOrMalformedReports_data();
    void cutOrMalformedReports();
    void processFindsWhatTidyFinds_data();
    void processFindsWhatTidyFinds();
    void processFailures_data();
    void processFailures();
    void processOutOfMemory();
    void processRestartsAndCancels();
};

namespace {

const char* severityName(Severity severity)
{
    // There is no default case, so a value outside the three reaches the "?" below. The words
    // returned here are part of the expected strings in findings_data() and have to match them.
    switch (severity) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Info:
        return "info";
    }
    return "?";
}

// "line:column severity message", the way a test failure reads best.
QStringList described(const QList<PageFinding>& findings)
{
    QStringList out;
    // Severity and message go in through one arg() call, so a place marker such as %1 inside a
    // message is left as it stands.
    for (const PageFinding& f : findings)
        out << QStringLiteral("%1:%2 %3 %4")
                   .arg(f.line)
                   .arg(f.column)
                   .arg(QString::fromLatin1(severityName(f.severity)), f.message);
    return out;
}

// Expected positions count from 0: <foo> stands on the fifth line, hence 4, behind three units of
// <p>, five letters and a space, hence 9.
const char* const page = "<!DOCTYPE html>\n"
                         "<html>\n"
                         "<head><title>t</title></head>\n"
                         "<body>\n"
                         "<p>Grüße <foo>x</foo></p>\n"
                         "<p>😀 <img src=\"a.png\"></p>\n"
                         "<p><b><i>x</b></i></p>\n"
                         "</body>\n"
                         "</html>\n";

} // namespace

void TestPageCheck::findings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // each one a line of described()
    QTest::addColumn<QString>("lineBreak");

    // Columns in UTF-16 units: "Grüße " has two characters beyond ASCII, the emoji is two units.
    const QStringList expected {
        QStringLiteral("4:9 error <foo> is not recognized!"),
        QStringLiteral("4:9 warning discarding unexpected <foo>"),
        QStringLiteral("4:15 warning discarding unexpected </foo>"),
        QStringLiteral("6:6 warning replacing unexpected b with </b>"),
        QStringLiteral("6:14 warning inserting implicit <i>"),
        QStringLiteral("5:6 warning <img> lacks \"alt\" attribute"),
        QStringLiteral("6:14 warning trimming empty <i>"),
    };
    const QString text = QString::fromUtf8(page);
    QTest::newRow("LF") << text << expected << QStringLiteral("\n");
    QTest::newRow("CR LF") << text << expected << QStringLiteral("\r\n");
    QTest::newRow("lone CR") << text << expected << QStringLiteral("\r");
    QString tabbed = text;
    tabbed.replace(QStringLiteral("<p><b>"), QStringLiteral("\t\t<p><b>"));
    QStringList shifted = expected;
    shifted.replaceInStrings(QStringLiteral("6:6 "), QStringLiteral("6:8 "));
    shifted.replaceInStrings(QStringLiteral("6:14 "), QStringLiteral("6:16 "));
    QTest::newRow("tabs count one column") << tabbed << shifted << QStringLiteral("\n");
}

void TestPageCheck::findings()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QFETCH(QString, lineBreak);
    text.replace(u'\n', lineBreak);
    const PageCheck::Result result = PageCheck::check(text);
    QCOMPARE(described(result.findings), expected);
    QCOMPARE(result.omitted, 0);
}

// A page without a doctype, with a byte order mark: the findings about the page as a whole sit at its start,
// after the mark, which Tidy does not count as a column.
void TestPageCheck::wholePageFindings()
{
    const QString text = QStringLiteral("\uFEFF<p>x<foo>\n");
    const QStringList found = described(PageCheck::check(text).findings);
    QVERIFY2(
        found.contains(QStringLiteral("0:1 warning missing <!DOCTYPE> declaration")), qPrintable(found.join(u'\n')));
    // The mark is unit 0, <p> takes 1 to 3 and x is 4, which puts <foo> at 5.
    QVERIFY2(found.contains(QStringLiteral("0:5 error <foo> is not recognized!")), qPrintable(found.join(u'\n')));
    QVERIFY2(
        found.contains(QStringLiteral("0:1 warning inserting missing 'title' element")), qPrintable(found.join(u'\n')));
}

void TestPageCheck::textUnchanged()
{
    const QString original = QString::fromUtf8(page) + QStringLiteral("\r<p>\r\n");
    QString text = original;
    // Gives text a buffer of its own. If it still shared one with original, a write in place would
    // change both and the comparison below would pass.
    text.detach();
    const QChar* data = text.constData();
    PageCheck::check(text);
    QCOMPARE(text, original);
    QCOMPARE(text.constData(), data);
}

namespace {

// How a PageCheckProcess ended: its findings, or the reason it gives.
struct Ending
{
    std::optional<PageCheck::Result> result;
    QString reason;
};

Ending runProcess(PageCheckProcess& process, const TextBuffer::Snapshot& text)
{
    Ending ending;
    bool ended = false;
    QObject context;
    QObject::connect(&process, &PageCheckProcess::checked, &context, [&](const PageCheck::Result& result) {
        ending.result = result;
        ended = true;
    });
    QObject::connect(&process, &PageCheckProcess::failed, &context, [&](const QString& reason) {
        ending.reason = reason;
        ended = true;
    });
    process.start(text);
    if (!QTest::qWaitFor([&] { return ended; }, 60000))
        ending.reason = QStringLiteral("(no end)");
    return ending;
}

Ending runProcess(PageCheckProcess& process, const QString& text)
{
    TextBuffer buffer(text);
    return runProcess(process, buffer.snapshot());
}

// A stand-in for quillery-pagecheck: a shell script of the given lines.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + "\n") < 0)
        return {};
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The page that overflows Tidy's stack: its parser recurses once per level of nesting.
QString nestedLists(int depth)
{
    return QStringLiteral("<ul><li>").repeated(depth);
}

} // namespace

// Every finding comes back as it was, whatever its message holds.
void TestPageCheck::reportRoundTrip()
{
    PageCheck::Result result;
    result.findings = {
        {0, 4, Severity::Error, QStringLiteral("<foo> is not recognized!")},
        {-1, -1, Severity::Info, QStringLiteral("a\ttab, a line\nbreak, a \\n that is no break\r\nand Grüße 😀")},
        {123456, 7, Severity::Warning, QString()},
    };
    result.omitted = 42;
    const QByteArray report = PageCheck::report(result);
    QCOMPARE(report.count('\n'), 4);
    QCOMPARE(PageCheck::readReport(report), std::optional(result));
    QCOMPARE(PageCheck::readReport("end\t0\n"), std::optional(PageCheck::Result()));
}

void TestPageCheck::cutOrMalformedReports_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::newRow("empty: the process wrote nothing") << QByteArray();
    QTest::newRow("no end line") << QByteArray("0\t4\terror\tx\n");
    QTest::newRow("cut in a line") << QByteArray("0\t4\terror\tx\n1\t2\twarn");
    QTest::newRow("end line cut") << QByteArray("0\t4\terror\tx\nend\t0");
    QTest::newRow("after the end") << QByteArray("end\t0\n0\t4\terror\tx\n");
    QTest::newRow("unknown kind") << QByteArray("0\t4\tfatal\tx\nend\t0\n");
    QTest::newRow("no number") << QByteArray("zero\t4\terror\tx\nend\t0\n");
    QTest::newRow("a field short") << QByteArray("0\terror\tx\nend\t0\n");
    QTest::newRow("a tab in the message") << QByteArray("0\t4\terror\tx\ty\nend\t0\n");
    QTest::newRow("unknown escape") << QByteArray("0\t4\terror\tx\\q\nend\t0\n");
    QTest::newRow("escape cut") << QByteArray("0\t4\terror\tx\\\nend\t0\n");
}

void TestPageCheck::cutOrMalformedReports()
{
    QFETCH(QByteArray, report);
    QCOMPARE(PageCheck::readReport(report), std::nullopt);
}

void TestPageCheck::processFindsWhatTidyFinds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("split"); // where the text buffer's second piece starts; -1 for one piece

    const QString text = QString::fromUtf8(page);
    QTest::newRow("the page") << text << -1;
    QString crlf = text;
    QTest::newRow("CR LF") << crlf.replace(u'\n', QStringLiteral("\r\n")) << -1;
    QString cr = text;
    QTest::newRow("lone CR") << cr.replace(u'\n', u'\r') << -1;
    QTest::newRow("byte order mark, no doctype") << QStringLiteral("\uFEFF<p>x<foo>\n") << -1;
    // A byte that was no UTF-8 in the file is held as U+DC80-U+DCFF: one unit, as the U+FFFD it becomes.
    QTest::newRow("stray byte") << QStringLiteral("<p>caf\xDCE9 <foo>\n") << -1;
    // Tidy quotes an attribute's name: the character must reach it whole.
    const QString named = QStringLiteral("<!DOCTYPE html>\n<title>t</title><p a😀b=\"1\">x</p>\n");
    QTest::newRow("a surrogate pair split between pieces") << named << int(named.indexOf(QStringLiteral("😀")) + 1);
    QTest::newRow("empty") << QString() << -1;
}

// The page check's process gives exactly what Tidy gives in this process.
void TestPageCheck::processFindsWhatTidyFinds()
{
    QFETCH(QString, text);
    QFETCH(int, split);
    TextBuffer buffer;
    if (split < 0) {
        buffer.setText(text);
    } else {
        buffer.appendChunk(text.first(split));
        buffer.appendChunk(text.sliced(split));
    }
    QCOMPARE(buffer.text(), text);
    PageCheckProcess process;
    const Ending ending = runProcess(process, buffer.snapshot());
    QCOMPARE(ending.reason, QString());
    QVERIFY(ending.result);
    const PageCheck::Result inProcess = PageCheck::check(text);
    QCOMPARE(described(ending.result->findings), described(inProcess.findings));
    QCOMPARE(ending.result->omitted, inProcess.omitted);
    QVERIFY(!process.isRunning());
}

void TestPageCheck::processFailures_data()
{
    QTest::addColumn<QByteArray>("helper"); // a script's lines; empty for quillery-pagecheck itself
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason"); // its start

    QTest::newRow("Tidy overflows its stack")
        << QByteArray() << nestedLists(100000) << QStringLiteral("HTML Tidy crashed");
    QTest::newRow("killed by a signal") << QByteArray("cat >/dev/null; kill -SEGV $$") << QStringLiteral("<p>")
                                        << QStringLiteral("HTML Tidy crashed");
    QTest::newRow("exit code") << QByteArray("cat >/dev/null; exit 1") << QStringLiteral("<p>")
                               << QStringLiteral("HTML Tidy crashed");
    QTest::newRow("out of memory, as Tidy says it") << QByteArray("cat >/dev/null; exit 3") << QStringLiteral("<p>")
                                                    << QStringLiteral("HTML Tidy ran out of memory");
    // Never reading its input: the page must not wait on a full pipe either.
    QTest::newRow("hangs") << QByteArray("exec sleep 60") << QStringLiteral("<p>x</p>\n").repeated(100000)
                           << QStringLiteral("HTML Tidy took longer than 1 s");
    QTest::newRow("cut report") << QByteArray("cat >/dev/null; printf '0\\t1\\terror\\tx\\n'") << QStringLiteral("<p>")
                                << QStringLiteral("HTML Tidy's findings could not be read");
    QTest::newRow("missing") << QByteArray("missing") << QStringLiteral("<p>")
                             << QStringLiteral("the checker %1 could not be started: ");
}

void TestPageCheck::processFailures()
{
    QFETCH(QByteArray, helper);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString program = PageCheckProcess::defaultHelper();
    if (helper == "missing")
        program = dir.filePath(QStringLiteral("quillery-pagecheck"));
    else if (!helper.isEmpty())
        program = script(dir, QStringLiteral("helper.sh"), helper);
    QVERIFY(!program.isEmpty());
    PageCheckProcess process(nullptr, program, {std::chrono::milliseconds(500), qint64(1) << 30, 16});
    const Ending ending = runProcess(process, text);
    QVERIFY(!ending.result);
    if (reason.contains(QLatin1String("%1")))
        reason = reason.arg(program);
    QVERIFY2(ending.reason.startsWith(reason), qPrintable(ending.reason));
    QVERIFY(!process.isRunning());
}

// Past its address-space limit Tidy stops and says so, rather than taking the machine's memory.
void TestPageCheck::processOutOfMemory()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("No address-space limit under AddressSanitizer");
#endif
    // About 10 bytes per byte of page: 16 MB of page is past 128 MB.
    PageCheckProcess process(
        nullptr, PageCheckProcess::defaultHelper(), {PageCheckProcess::DefaultLimits.time, qint64(128) << 20, 0});
    const QString text = QStringLiteral("<p class=\"c\">lorem ipsum</p>\n").repeated((16 << 20) / 30);
    const Ending ending = runProcess(process, text);
    QCOMPARE(ending.reason, QStringLiteral("HTML Tidy ran out of memory"));
    // And within the default limits it gets through.
    PageCheckProcess roomy;
    QCOMPARE(runProcess(roomy, text).reason, QString());
}

// Started again, a check drops the one running, whether still being encoded or in its process: only the last
// one's end is said. Cancelled, none is.
void TestPageCheck::processRestartsAndCancels()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Takes its time over a page that says "slow", and then crashes; says it started.
    const QString helper = script(dir, QStringLiteral("helper.sh"),
        "page=$(cat)\n"
        "case \"$page\" in *slow*) touch \"$0.started\"; sleep 2; kill -SEGV $$;; esac\n"
        "printf 'end\\t0\\n'");
    const QString started = helper + QStringLiteral(".started");
    PageCheckProcess process(nullptr, helper);
    QSignalSpy checked(&process, &PageCheckProcess::checked);
    QSignalSpy failed(&process, &PageCheckProcess::failed);
    TextBuffer slow(QStringLiteral("slow"));

    // Dropped while encoded: started again at once.
    process.start(slow.snapshot());
    QVERIFY(process.isRunning());
    QCOMPARE(runProcess(process, QStringLiteral("fast")).reason, QString());
    // Dropped in its process.
    process.start(slow.snapshot());
    QTRY_VERIFY(QFile::exists(started));
    QCOMPARE(runProcess(process, QStringLiteral("fast")).reason, QString());
    QVERIFY(QFile::remove(started));
    process.start(slow.snapshot());
    QTRY_VERIFY(QFile::exists(started));
    process.cancel();
    QVERIFY(!process.isRunning());
    // Nothing comes from the cancelled check while its helper is ended.
    QTest::qWait(300);
    QCOMPARE(checked.size(), 2);
    QCOMPARE(failed.size(), 0);
}

QTEST_GUILESS_MAIN(TestPageCheck)
#include "tst_PageCheck.moc"
