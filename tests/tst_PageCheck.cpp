/*
 * Runs PageCheck::check() on small HTML pages and compares what it reports with fixed strings. The
 * table-driven test feeds one page through several line breaks and once with tabs, and expects the
 * complete list in a fixed order. The test for a page with a byte order mark looks only for
 * particular entries, as others may come with them. Both go through described(), while the last
 * test looks at the caller's string instead of the findings.
 */
#include "PageCheck.h"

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

QTEST_APPLESS_MAIN(TestPageCheck)
#include "tst_PageCheck.moc"
