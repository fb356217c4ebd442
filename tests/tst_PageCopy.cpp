/*
 * Checks how PageCopy prepares a page to be shown from another place and writes it to disk.
 * withBase() has to return the text with a <base> that points at the page's folder, or with the
 * page's own base resolved against that folder. folderOf() supplies such a folder URL from a file
 * path, and write() is checked byte by byte and for the CommandError it throws on failure.
 */
#include "CommandError.h"
#include "PageCopy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_PageCopy : public QObject
{
    Q_OBJECT

private slots:
    void withBase_data();
    void withBase();
    void folderOf();
    void write();
};

void tst_PageCopy::withBase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The folder /site/my pages/a&b/ is encoded twice over: the space becomes %20 for the URL, and
    // the ampersand becomes &amp; for the HTML attribute.
    const QString base = u"<base href=\"file:///site/my%20pages/a&amp;b/\">"_s;
    QTest::newRow("no doctype: first of all") << u"<HTML><BODY>x</BODY></HTML>"_s << base + u"<HTML><BODY>x</BODY></HTML>"_s;
    QTest::newRow("after the doctype, so the mode stays")
        << u"<!DOCTYPE html>\r\n<html>"_s << u"<!DOCTYPE html>"_s + base + u"\r\n<html>"_s;
    // The second comment holds a > of its own, so a scan that ended comments at the first > would
    // stop too early and miss the doctype.
    QTest::newRow("after a declaration, comments and a lower-case doctype")
        << u"\uFEFF <?xml version=\"1.0\"?>\n<!-- a -->\n<!-- b\n> -->\n<!doctype html PUBLIC \"x\">\n<p>"_s
        << u"\uFEFF <?xml version=\"1.0\"?>\n<!-- a -->\n<!-- b\n> -->\n<!doctype html PUBLIC \"x\">"_s + base + u"\n<p>"_s;
    QTest::newRow("a comment after the doctype stays after the base")
        << u"<!DOCTYPE html><!-- c --><p>"_s << u"<!DOCTYPE html>"_s + base + u"<!-- c --><p>"_s;
    // Only the href value is replaced, in double quotes whatever the page used; the other
    // attributes and the case of the names stay.
    QTest::newRow("the page's own relative base, made absolute")
        << u"<head><BASE target=_top HREF=\"pics/\"></head>"_s
        << u"<head><BASE target=_top HREF=\"file:///site/my%20pages/a&amp;b/pics/\"></head>"_s;
    // Resolved as a URL: ../ drops a&b/ from the folder, which leaves /site/my%20pages/up/.
    QTest::newRow("its own base in single quotes")
        << u"<base href='../up/'>"_s << u"<base href=\"file:///site/my%20pages/up/\">"_s;
    QTest::newRow("its own base unquoted") << u"<base href=/top/>"_s << u"<base href=\"file:///top/\">"_s;
    QTest::newRow("its own absolute base stays where it points")
        << u"<base href=\"http://example.com/x/\">"_s << u"<base href=\"http://example.com/x/\">"_s;
    QTest::newRow("a base without href is no base") << u"<base target=_blank><p>"_s << base + u"<base target=_blank><p>"_s;
}

void tst_PageCopy::withBase()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(PageCopy::withBase(text, QUrl::fromLocalFile(u"/site/my pages/a&b/"_s)), expected);
}

void tst_PageCopy::folderOf()
{
    // The closing slash matters: resolving a relative link drops whatever follows the last slash,
    // so without it my%20pages would be lost.
    QCOMPARE(PageCopy::folderOf(u"/site/my pages/index.html"_s), QUrl(u"file:///site/my%20pages/"_s));
    QCOMPARE(PageCopy::folderOf(u"/index.html"_s), QUrl(u"file:///"_s));
}

void tst_PageCopy::write()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"copy.html"_s);
    PageCopy::write(path, u"<p>Gr\u00FC\u00DFe \U0001F600</p>\r\n"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The text has no mark, yet the file must start with the UTF-8 one. The literal is split
    // before the e because \x9F would otherwise take it in as another hex digit.
    QCOMPARE(file.readAll(), QByteArray("\xEF\xBB\xBF<p>Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80</p>\r\n"));

    // A place no one can write to, even root: a file stands where the folder should be.
    const QString blocked = path + u"/x.html"_s;
    try {
        PageCopy::write(blocked, u"x"_s);
        // Reached only if write() returned normally; without it, a missing exception would let the
        // test pass.
        QFAIL("no failure");
    } catch (const CommandError& e) {
        QVERIFY2(e.message().startsWith(u"Cannot write the page's copy %1: "_s.arg(blocked)), qPrintable(e.message()));
        // The message has to go on after the prefix, so that a reason follows the path.
        QVERIFY2(e.message().size() > u"Cannot write the page's copy %1: "_s.arg(blocked).size(), qPrintable(e.message()));
    }
}

QTEST_APPLESS_MAIN(tst_PageCopy)
#include "tst_PageCopy.moc"
