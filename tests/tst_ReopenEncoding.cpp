#include "DocumentLoader.h"
#include "EncodingFixtures.h"
#include "GuiTest.h"

#include <QAccessible>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSignalSpy>
#include <QToolTip>
#include <sys/stat.h>

using namespace GuiTest;
using namespace Qt::StringLiterals;

// Seeing a document's encoding and reading its file again in another, from the document window's Character
// menu: real actions, message boxes answered from a timer, files in a temporary folder.
class TestReopenEncoding : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reopenFromTheMenu_data();
    void reopenFromTheMenu();
    void changedDocumentAsksFirst_data();
    void changedDocumentAsksFirst();
    void encodingThatLosesBytesIsRefused();
    void unreadableFileLeavesTheDocument();
    void reopenTakesTheFileAsItIsNow();
    void newDocumentHasNothingToReopen();
    void fileStillComingInHasNothingToReopen();
    void encodingShownFollowsEachDocument();
    void indicatorSaysWhy_data();
    void indicatorSaysWhy();

private:
    QString path(const QString& name) const { return dir->filePath(name); }
    QByteArray bytes(const QString& name) const;
    TEditForm* open(const QString& name, const QByteArray& content);
    static QLabel* encodingLabel(const TEditForm* form);
    static QMenu* reopenMenu(const TEditForm* form);
    static QStringList ticked(const TEditForm* form);
};

void TestReopenEncoding::init()
{
    QVERIFY(begin());
}

void TestReopenEncoding::cleanup()
{
    QCOMPARE(end(), QStringList());
}

QByteArray TestReopenEncoding::bytes(const QString& name) const
{
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEditForm* TestReopenEncoding::open(const QString& name, const QByteArray& content)
{
    if (writeFile(*dir, name, content).isEmpty())
        return nullptr;
    return frame->openDocument(path(name));
}

QLabel* TestReopenEncoding::encodingLabel(const TEditForm* form)
{
    return form->findChild<QLabel*>(u"EncodingLabel"_s);
}

QMenu* TestReopenEncoding::reopenMenu(const TEditForm* form)
{
    return form->findChild<QMenu*>(u"ReopenWithEncoding1"_s);
}

QStringList TestReopenEncoding::ticked(const TEditForm* form)
{
    QStringList names;
    for (const QAction* item : reopenMenu(form)->actions()) {
        if (item->isChecked())
            names.append(item->text());
    }
    return names;
}

void TestReopenEncoding::reopenFromTheMenu_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("saved");

    // Both declare Latin-1, which they are not, so both are read as windows-1252 at first. Typed, a character
    // the charset lacks becomes a reference; the file's lone line breaks become CR LF.
    const QString wrong = u"<meta charset=\"iso-8859-1\">\n"_s;
    const QString wrongSaved = u"<meta charset=\"iso-8859-1\">\r\n"_s;
    const QString russian = u"<p>Привет, мир</p>"_s;
    QTest::newRow("windows-1251") << encoded("windows-1251", wrong + russian + u"\n<p>Ёж</p>\n"_s)
                                  << u"Cyrillic (windows-1251)"_s << u"windows-1251"_s << russian << u"Жω"_s
                                  << encoded("windows-1251",
                                         u"Ж"_s + u"&#969;"_s + wrongSaved + russian + u"\r\n<p>Ёж</p>\r\n"_s);
    const QString japanese = u"<p>日本語のページ</p>"_s;
    QTest::newRow("Shift_JIS") << encoded("Shift_JIS", wrong + japanese + u"\r\n<p>ｶﾀｶﾅ</p>\r\n"_s)
                               << u"Japanese (Shift_JIS)"_s << u"Shift_JIS"_s << japanese << u"字한"_s
                               << encoded(
                                      "Shift_JIS", u"字&#54620;"_s + wrongSaved + japanese + u"\r\n<p>ｶﾀｶﾅ</p>\r\n"_s);
}

void TestReopenEncoding::reopenFromTheMenu()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, item);
    QFETCH(QString, label);
    QFETCH(QString, firstLine);
    QFETCH(QString, typed);
    QFETCH(QByteArray, saved);

    TEditForm* form = open(u"page.htm"_s, file);
    QVERIFY(form);
    QCOMPARE(encodingLabel(form)->text(), u"windows-1252"_s);
    QCOMPARE(ticked(form), QStringList {u"Western (windows-1252)"_s});

    QAction* choice = nullptr;
    for (QAction* a : reopenMenu(form)->actions()) {
        if (a->text() == item)
            choice = a;
    }
    QVERIFY(choice);
    QVERIFY(choice->isEnabled());
    choice->trigger();

    QCOMPARE(form->document()->line(1), firstLine);
    QCOMPARE(form->document()->encoding().name(), label);
    QCOMPARE(encodingLabel(form)->text(), label);
    QCOMPARE(ticked(form), QStringList {item});
    QVERIFY(!form->isModified());
    QCOMPARE(form->windowTitle(), u"page.htm"_s);

    // The chosen encoding is the one saved in; the file as it was before is the backup.
    form->document()->setCaret(0);
    form->document()->insert(typed);
    QVERIFY(triggerAction(form, u"Save1"_s));
    QVERIFY(!form->isModified());
    QCOMPARE(bytes(u"page.htm"_s), saved);
    QCOMPARE(bytes(u"page.BAK"_s), file);
}

void TestReopenEncoding::changedDocumentAsksFirst_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("Yes reopens") << true;
    QTest::newRow("No keeps the changes") << false;
}

void TestReopenEncoding::changedDocumentAsksFirst()
{
    QFETCH(bool, reopen);
    const QByteArray file = encoded("windows-1251", u"Привет\r\n"_s);
    TEditForm* form = open(u"page.htm"_s, file);
    QVERIFY(form);
    Document* document = form->document();
    document->setCaret(0);
    document->insert(u"typed "_s);
    QVERIFY(form->isModified());
    QVERIFY(findAction(form, u"Undo1"_s)->isEnabled());
    const QString changed = document->text();

    auto answer = answerMessageBox(reopen ? QMessageBox::Yes : QMessageBox::No);
    QVERIFY(triggerAction(form, u"ReopenAs_windows-1252"_s));
    QVERIFY(answer->answered);
    QCOMPARE(answer->title, u"Quillery"_s);
    QCOMPARE(answer->text,
        u"Reopen page.htm as Western (windows-1252)? The changes made since it was last saved will be lost."_s);
    QCOMPARE(answer->buttons, QStringList({u"Yes"_s, u"No"_s}));
    if (reopen) {
        QCOMPARE(document->text(), u"Ïðèâåò\r\n"_s);
        QVERIFY(!form->isModified());
        // The text read before is not one undo away, in an encoding it was never read in.
        QVERIFY(!document->isUndoAvailable());
        QVERIFY(!findAction(form, u"Undo1"_s)->isEnabled());
        QCOMPARE(encodingLabel(form)->text(), u"windows-1252"_s);
        QCOMPARE(ticked(form), QStringList {u"Western (windows-1252)"_s});
    } else {
        QCOMPARE(document->text(), changed);
        QVERIFY(form->isModified());
        QCOMPARE(document->encoding(), DocumentFile::Encoding::legacy("windows-1251"));
        QCOMPARE(encodingLabel(form)->text(), u"windows-1251"_s);
        // The item the user clicked is not left ticked.
        QCOMPARE(ticked(form), QStringList {u"Cyrillic (windows-1251)"_s});
    }
    QCOMPARE(bytes(u"page.htm"_s), file);
}

// Bytes that would not come back from the text, saved in the encoding chosen, are refused: the message names
// the encoding and the line, and the document stays as it was, so the next save writes every byte back.
void TestReopenEncoding::encodingThatLosesBytesIsRefused()
{
    // FF is no Shift_JIS byte.
    const QByteArray file = "<p>one</p>\r\n<p>two</p>\r\n<p>caf\xe9 \xff</p>\r\n";
    TEditForm* form = open(u"page.htm"_s, file);
    QVERIFY(form);
    const QString before = form->document()->text();
    const DocumentFile::Encoding encoding = form->document()->encoding();
    const QString label = encodingLabel(form)->text();
    const QStringList ticks = ticked(form);
    QVERIFY(!ticks.contains(u"Japanese (Shift_JIS)"_s));

    auto answer = answerMessageBox(QMessageBox::Ok);
    QVERIFY(triggerAction(form, u"ReopenAs_Shift_JIS"_s));
    QVERIFY(answer->answered);
    QCOMPARE(answer->text,
        u"page.htm cannot be reopened as Japanese (Shift_JIS): line 3 holds bytes that would not be saved back as "
        "they are. The document is left as it was."_s);
    QCOMPARE(form->document()->text(), before);
    QCOMPARE(form->document()->encoding(), encoding);
    QCOMPARE(encodingLabel(form)->text(), label);
    QCOMPARE(ticked(form), ticks);
    QVERIFY(!form->isModified());

    QVERIFY(triggerAction(form, u"Save1"_s));
    QCOMPARE(bytes(u"page.htm"_s), file);
}

void TestReopenEncoding::unreadableFileLeavesTheDocument()
{
    TEditForm* form = open(u"page.htm"_s, encoded("windows-1251", u"Привет"_s));
    QVERIFY(form);
    const QString before = form->document()->text();
    QCOMPARE(form->document()->encoding(), DocumentFile::Encoding::legacy("windows-1251"));
    QVERIFY(QFile::remove(path(u"page.htm"_s)));

    auto answer = answerMessageBox(QMessageBox::Ok);
    QVERIFY(triggerAction(form, u"ReopenAs_KOI8-R"_s));
    QVERIFY(answer->answered);
    QCOMPARE(answer->text, u"Cannot open file "_s + QDir::toNativeSeparators(path(u"page.htm"_s)));
    QCOMPARE(form->document()->text(), before);
    QCOMPARE(form->document()->encoding(), DocumentFile::Encoding::legacy("windows-1251"));
    QCOMPARE(form->documentPath(), path(u"page.htm"_s));
}

// What is known of the file is taken again with its bytes: a file that then goes comes back with the
// permissions it had when reopened.
void TestReopenEncoding::reopenTakesTheFileAsItIsNow()
{
    TEditForm* form = open(u"page.htm"_s, encoded("windows-1251", u"Привет"_s));
    QVERIFY(form);
    const QString file = path(u"page.htm"_s);
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(triggerAction(form, u"ReopenAs_windows-1251"_s));
    QVERIFY(QFile::remove(file));
    QVERIFY(triggerAction(form, u"Save1"_s));
    QCOMPARE(bytes(u"page.htm"_s), encoded("windows-1251", u"Привет"_s));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}

// A new document has no file to read again until it is saved under a name; it shows the encoding it will be
// saved in.
void TestReopenEncoding::newDocumentHasNothingToReopen()
{
    TEditForm* form = frame->NewChild();
    QMenu* menu = reopenMenu(form);
    QCOMPARE(encodingLabel(form)->text(), u"UTF-8"_s);
    QCOMPARE(ticked(form), QStringList {u"UTF-8"_s});
    QVERIFY(!menu->menuAction()->isEnabled());
    QVERIFY(!triggerAction(form, u"ReopenAs_windows-1251"_s));

    auto answer = acceptFileDialog(path(u"new.htm"_s));
    QVERIFY(triggerAction(form, u"Save1"_s));
    QVERIFY(answer->answered);
    // Enabled when the Character menu next drops down.
    QMenu* character = form->mergedMenus().at(2);
    character->popup(QPoint(0, 0));
    QVERIFY(menu->menuAction()->isEnabled());
    character->hide();
    QVERIFY(triggerAction(form, u"ReopenAs_windows-1251"_s));
    QCOMPARE(encodingLabel(form)->text(), u"windows-1251"_s);
    QVERIFY(form->document()->text().startsWith(u"<HTML>\r\n"_s));
}

// A large file loads in the background: its encoding shows once the whole text is in, and only then may it
// be read again.
void TestReopenEncoding::fileStillComingInHasNothingToReopen()
{
    QByteArray file;
    const QByteArray line = encoded("windows-1251", u"<p>Привет, мир</p>\r\n"_s);
    while (file.size() < LargeFileBytes)
        file += line;
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    TEditForm* form = open(u"large.htm"_s, file);
    QVERIFY(form);
    QVERIFY(form->isOpening());
    QCOMPARE(encodingLabel(form)->text(), QString());
    QVERIFY(!reopenMenu(form)->menuAction()->isEnabled());
    QVERIFY(!triggerAction(form, u"ReopenAs_windows-1251"_s));

    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    QCOMPARE(encodingLabel(form)->text(), u"windows-1251"_s);
    QCOMPARE(form->document()->line(0), u"<p>Привет, мир</p>"_s);
    QVERIFY(reopenMenu(form)->menuAction()->isEnabled());
    QVERIFY(triggerAction(form, u"ReopenAs_windows-1252"_s));
    QCOMPARE(form->document()->line(0), u"<p>Ïðèâåò, ìèð</p>"_s);
    QCOMPARE(encodingLabel(form)->text(), u"windows-1252"_s);
}

// Each document window shows the encoding of its own document, whole inside the window at its designed size;
// reopening one leaves the other's as it was.
void TestReopenEncoding::encodingShownFollowsEachDocument()
{
    // Room for both windows at their designed size: a later window is no larger than the area leaves it.
    frame->resize(frame->size() + QSize(100, 100));
    TEditForm* cyrillic = open(u"ru.htm"_s, encoded("windows-1251", u"Привет\r\n"_s));
    QVERIFY(cyrillic);
    TEditForm* wide = open(u"wide.txt"_s, QByteArrayLiteral("\xff\xfeh\0i\0"));
    QVERIFY(wide);
    QCOMPARE(frame->activeEditForm(), wide);
    QCOMPARE(encodingLabel(wide)->text(), u"UTF-16LE with BOM"_s);
    QCOMPARE(ticked(wide), QStringList {u"UTF-16 LE"_s});
    QCOMPARE(encodingLabel(cyrillic)->text(), u"windows-1251"_s);

    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(cyrillic->parentWidget()));
    QCOMPARE(frame->activeEditForm(), cyrillic);
    QVERIFY(triggerAction(cyrillic, u"ReopenAs_KOI8-R"_s));
    QCOMPARE(encodingLabel(cyrillic)->text(), u"KOI8-R"_s);
    QCOMPARE(encodingLabel(wide)->text(), u"UTF-16LE with BOM"_s);
    QCOMPARE(wide->document()->encoding(), DocumentFile::Encoding::Utf16LE);

    for (TEditForm* form : {cyrillic, wide}) {
        QLabel* label = encodingLabel(form);
        QCOMPARE(form->parentWidget()->size(), QSize(539, 405));
        QVERIFY(label->isVisibleTo(form));
        QVERIFY2(form->rect().contains(label->geometry()), qPrintable(form->windowTitle()));
        QCOMPARE_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
        QCOMPARE_GE(label->contentsRect().height(), label->fontMetrics().height());
    }
}

void TestReopenEncoding::indicatorSaysWhy_data()
{
    QTest::addColumn<QByteArray>("file"); // empty for a new document
    QTest::addColumn<QString>("reopenAs"); // the item chosen after opening, if any
    QTest::addColumn<QString>("tip");

    QTest::newRow("new document") << QByteArray() << QString() << u"UTF-8: A new document is saved in UTF-8."_s;
    QTest::newRow("mark") << QByteArrayLiteral("\xff\xfeh\0i\0") << QString()
                          << u"UTF-16LE with BOM: Found by the file's byte-order mark."_s;
    QTest::newRow("odd UTF-16") << QByteArrayLiteral("\xff\xfeh\0i") << QString()
                                << u"UTF-16LE with BOM: Found by the file's byte-order mark. The file's odd last byte "
                                   "is kept as it is."_s;
    QTest::newRow("zero bytes") << encoded("UTF-16LE", u"Привет мир\n"_s) << QString()
                                << u"UTF-16LE: Found by the pattern of the file's zero bytes; it has no byte-order "
                                   "mark."_s;
    QTest::newRow("UTF-8") << "<p>caf\xc3\xa9</p>"_ba << QString()
                           << u"UTF-8: Found by the file's bytes, which are UTF-8."_s;
    QTest::newRow("declaration") << "<meta charset=tis-620><p>\xc0\xd2\xc9\xd2\xe4\xb7\xc2</p>"_ba << QString()
                                 << u"windows-874: Found by the page's declaration of its charset."_s;
    QTest::newRow("detector") << encoded("windows-1251", u"<p>Съешь же ещё этих мягких французских булок.</p>"_s)
                              << QString()
                              << u"windows-1251: Found by the encoding detector; the page declares no charset that "
                                 "holds."_s;
    QTest::newRow("escapes") << encoded("ISO-2022-JP", u"日本語のページ\r\n"_s) << QString()
                             << u"ISO-2022-JP: Found by the file's escape sequences."_s;
    QTest::newRow("fallback") << "<meta charset=EUC-KR>\xc0\xce\xc0"_ba << QString()
                              << u"windows-1252: The fallback for a file that nothing else reads: one character for "
                                 "each byte, every byte kept."_s;
    QTest::newRow("chosen") << "<p>caf\xc3\xa9</p>"_ba << u"ReopenAs_windows-1252"_s
                            << u"windows-1252: Chosen with Reopen with Encoding."_s;
}

// The indicator tells why the document is in its encoding: in its tooltip, as a person sees it over the
// label, and as its accessible description, beside the name "Encoding: <name>" a screen reader says.
void TestReopenEncoding::indicatorSaysWhy()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reopenAs);
    QFETCH(QString, tip);
    TEditForm* form = file.isEmpty() ? frame->NewChild() : open(u"page.htm"_s, file);
    QVERIFY(form);
    if (!reopenAs.isEmpty())
        QVERIFY(triggerAction(form, reopenAs));
    QLabel* label = encodingLabel(form);
    const QString name = tip.section(u": "_s, 0, 0);
    QCOMPARE(label->text(), name);

    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(label);
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), u"Encoding: "_s + name);
    QCOMPARE(node->text(QAccessible::Description), tip.section(u": "_s, 1));

    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QHelpEvent hover(QEvent::ToolTip, label->rect().center(), label->mapToGlobal(label->rect().center()));
    QApplication::sendEvent(label, &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tip);
    QToolTip::hideText();
}

QTEST_MAIN(TestReopenEncoding)
#include "tst_ReopenEncoding.moc"
