#include "Document.h"
#include "DocumentLoader.h"
#include "FindDialog.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

using namespace GuiTest;

// Files of LargeFileBytes and more show their window at once and load in the background, with the progress
// and a Cancel in the window.
class TestLargeDocuments : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstLinesShowBeforeTheLoadEnds();
    void cancelLeavesNoWindowAndNoMessage_data();
    void cancelLeavesNoWindowAndNoMessage();
    void failureClosesTheWindowWithItsMessage();
    void otherDocumentsStayUsableDuringTheLoad();
    void tooLargeFileFailsAsBefore();
    void largeSaveShowsProgress();
    void saveLargerThanOpensAsksFirst();

private:
    QString writePage(const QString& name, qint64 bytes, const QByteArray& lineBreak = "\r\n");
    static QString decodedFile(const QString& path);
    static int editFormCount();
    static void waitForWorkers();
};

void TestLargeDocuments::init()
{
    QVERIFY(begin());
}

void TestLargeDocuments::cleanup()
{
    // The folder goes once the workers that may write in it are done.
    QCOMPARE(endFrame(frame), QStringList());
    waitForWorkers();
    dir.reset();
    QCOMPARE(editFormCount(), 0);
}

// Numbered lines of 80 characters with a non-ASCII letter, so the file is UTF-8 and every line differs.
QString TestLargeDocuments::writePage(const QString& name, qint64 bytes, const QByteArray& lineBreak)
{
    QByteArray page;
    page.reserve(bytes + 100);
    for (int n = 0; page.size() < bytes; ++n)
        page += QByteArray::number(n).rightJustified(8, '0') + " caf\xC3\xA9 " + QByteArray(66, 'x') + lineBreak;
    page.truncate(bytes);
    return writeFile(*dir, name, page);
}

QString TestLargeDocuments::decodedFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? DocumentFile::decode(file.readAll()).text : QString();
}

int TestLargeDocuments::editFormCount()
{
    int count = 0;
    for (QWidget* w : QApplication::allWidgets())
        count += qobject_cast<TEditForm*>(w) != nullptr;
    return count;
}

// A cancelled worker ends on its own; what it might still report must have had its chance to show.
void TestLargeDocuments::waitForWorkers()
{
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, 60000);
    QCoreApplication::processEvents();
}

void TestLargeDocuments::firstLinesShowBeforeTheLoadEnds()
{
    // LF line ends: the background load normalises them as Open does.
    const QString path = writePage(QStringLiteral("big.html"), 12 * LargeFileBytes, "\n");
    QVERIFY(!path.isEmpty());
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    auto answer = acceptFileDialog(path);
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
    QVERIFY(answer->answered);

    // The window is there at once, bound and titled, with the progress and Cancel in place of the tag bar.
    QCOMPARE(frame->documents().size(), 1);
    TEditForm* form = frame->documents().constFirst();
    Document* doc = form->document();
    QVERIFY(form->isVisible());
    QCOMPARE(frame->activeEditForm(), form);
    QCOMPARE(form->windowTitle(), QStringLiteral("big.html"));
    QCOMPARE(form->documentPath(), path);
    QVERIFY(form->isOpening());
    QVERIFY(form->findChild<QWidget*>(QStringLiteral("LoadPanel"))->isVisible());
    QVERIFY(!form->findChild<QWidget*>(QStringLiteral("Panel1"))->isVisible());
    QCOMPARE(form->findChild<QLabel*>(QStringLiteral("LoadLabel"))->text(), QStringLiteral("Opening big.html..."));
    // Nor can a search or Go to Line run over the text while it changes under them.
    for (const char* name :
        {"Save1", "SaveAs1", "Print1", "Undo1", "Find1", "FindNext1", "FindPrevious1", "Replace1", "GoToLine1"})
        QVERIFY2(!findAction(form, QLatin1String(name))->isEnabled(), name);
    QVERIFY(findAction(form, QStringLiteral("FindInFiles1"))->isEnabled());
    FindDialog* find = frame->findDialog();
    find->showFind();
    find->findChild<QLineEdit*>(QStringLiteral("FindText"))->setText(QStringLiteral("x"));
    QVERIFY(!find->findNext());
    QCOMPARE(find->findChild<QLabel*>(QStringLiteral("StatusLabel"))->text(),
        QStringLiteral("The document is still opening."));
    find->hide();

    // The first lines show, painted, while the rest is still on its way, and nothing can change them.
    struct TextPaints : QObject
    {
        Document* doc = nullptr;
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            seen = seen || (event->type() == QEvent::Paint && doc->length() > 0);
            return false;
        }
    } paints;
    paints.doc = doc;
    form->memo()->viewport()->installEventFilter(&paints);
    QTRY_VERIFY(paints.seen);
    form->memo()->viewport()->removeEventFilter(&paints);
    QVERIFY(doc->lineCount() > 50);
    QCOMPARE(loaded.count(), 0);
    QVERIFY(form->isOpening());
    QCOMPARE(doc->line(0), QStringLiteral("00000000 caf\u00e9 ") + QString(66, u'x'));
    QCOMPARE(doc->caret(), 0);
    QTest::keyClicks(form->memo(), QStringLiteral("typed"));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(form->memo(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(form->memo(), Qt::Key_Delete);
    QVERIFY(!findAction(form, QStringLiteral("Paste1"))->isEnabled());
    QCOMPARE(doc->line(0), QStringLiteral("00000000 caf\u00e9 ") + QString(66, u'x'));
    QVERIFY(!form->isModified());
    QVERIFY(loaded.isEmpty());

    // Then the window is as Open leaves a small file.
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    QCOMPARE(loaded.constFirst().constFirst().value<TEditForm*>(), form);
    QVERIFY(!form->isOpening());
    QCOMPARE(frame->documents().size(), 1);
    QCOMPARE(doc->encoding(), DocumentFile::Encoding::Utf8);
    QVERIFY(!form->isModified());
    QCOMPARE(doc->caret(), 0);
    QVERIFY(!doc->hasSelection());
    QVERIFY(!doc->isUndoAvailable());
    QVERIFY(!form->findChild<QWidget*>(QStringLiteral("LoadPanel"))->isVisible());
    QVERIFY(form->findChild<QWidget*>(QStringLiteral("Panel1"))->isVisible());
    for (const char* name :
        {"Save1", "SaveAs1", "Print1", "Find1", "FindNext1", "FindPrevious1", "Replace1", "GoToLine1"})
        QVERIFY2(findAction(form, QLatin1String(name))->isEnabled(), name);
    QVERIFY(!findAction(form, QStringLiteral("Undo1"))->isEnabled());
    const QString expected = decodedFile(path);
    QCOMPARE(doc->text().size(), expected.size());
    QVERIFY(doc->text() == expected); // 48 MB: QCOMPARE would print both on failure
    QCOMPARE(doc->lineCount(), int(expected.count(u'\n')) + 1);

    // Typing works now, and is one undo step away from the loaded text.
    QTest::keyClicks(form->memo(), QStringLiteral("typed"));
    QVERIFY(doc->line(0).startsWith(QStringLiteral("typed00000000")));
    QVERIFY(form->isModified());
    QVERIFY(doc->isUndoAvailable());
    doc->undo();
    QVERIFY(doc->text() == expected);
    discardChanges(form);
}

void TestLargeDocuments::cancelLeavesNoWindowAndNoMessage_data()
{
    // The bar's value at which Cancel is clicked: the read fills it up to ReadShare (a large UTF-8 file is
    // checked in its first half and decoded in its second), and the bar is full once the text is in.
    QTest::addColumn<int>("atProgress");
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel while reading") << -1 << QStringLiteral("Cancel");
    QTest::newRow("Cancel while decoding") << DocumentLoader::ReadShare * 3 / 4 << QStringLiteral("Cancel");
    QTest::newRow("window closed while reading") << -1 << QStringLiteral("Close1");
    QTest::newRow("window closed while decoding") << DocumentLoader::ReadShare * 3 / 4 << QStringLiteral("Close1");
    QTest::newRow("main window closed while decoding") << DocumentLoader::ReadShare * 3 / 4 << QStringLiteral("Exit");
}

void TestLargeDocuments::cancelLeavesNoWindowAndNoMessage()
{
    QFETCH(int, atProgress);
    QFETCH(QString, how);
    // Every character two bytes of UTF-8, so that decoding after the read takes a while.
    QByteArray page;
    while (page.size() < 12 * LargeFileBytes)
        page += QByteArray(40, 'x').replace("x", "\xC3\xA9") + '\n';
    const QString path = writeFile(*dir, QStringLiteral("big.html"), page);
    QVERIFY(!path.isEmpty());
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    auto message = answerMessageBox(QMessageBox::Ok);
    TEditForm* form = frame->openDocument(path);
    QVERIFY(form);
    QPointer<TEditForm> watched = form;
    auto* bar = form->findChild<QProgressBar*>(QStringLiteral("LoadProgress"));
    auto* cancel = form->findChild<QPushButton*>(QStringLiteral("LoadCancel"));
    QVERIFY(bar && cancel && cancel->isVisible());
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));

    bool scheduled = false;
    bool done = false;
    qsizetype shownWhenStopped = -1;
    // As a person would: from the event loop, right after the bar has shown the stage.
    auto stop = [&] {
        done = true;
        shownWhenStopped = form->document()->length();
        if (how == QLatin1String("Exit")) {
            frame.reset();
            return;
        }
        if (how == QLatin1String("Cancel"))
            QTest::mouseClick(cancel, Qt::LeftButton);
        else
            QVERIFY(triggerAction(form, how));
        // What the application's event loop delivers next, in order: QTest's own waits would run the
        // deferred deletions first, and hide what reaches a window that is going.
        QCoreApplication::processEvents();
    };
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        if (!scheduled && atProgress >= 0 && value >= atProgress) {
            scheduled = true;
            QTimer::singleShot(0, this, stop);
        }
    });
    if (atProgress < 0)
        stop();
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    // Until the whole text is decoded the window holds at most the first screenful.
    QCOMPARE(shownWhenStopped < page.size() / 100, atProgress <= DocumentLoader::ReadShare);
    QTRY_VERIFY(!watched);
    waitForWorkers();
    QCOMPARE(loaded.count(), 0);
    QVERIFY2(!message->answered, qPrintable(message->text));
    if (frame)
        QVERIFY(frame->documents().isEmpty());
    QCOMPARE(editFormCount(), 0);
}

void TestLargeDocuments::failureClosesTheWindowWithItsMessage()
{
    // A sparse file at the capacity passes the size check; it grows past it while it is read.
    const QString path = dir->filePath(QStringLiteral("growing.html"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(DocumentFile::MaxDocumentBytes));
    auto message = answerMessageBox(QMessageBox::Ok);
    QPointer<TEditForm> form = frame->openDocument(path);
    QVERIFY(form);
    QVERIFY(f.resize(DocumentFile::MaxDocumentBytes + LargeFileBytes));
    f.close();
    QTRY_VERIFY_WITH_TIMEOUT(message->answered, 60000);
    QCOMPARE(message->text, QStringLiteral("Text exceeds memo capacity"));
    QTRY_VERIFY(!form);
    QVERIFY(frame->documents().isEmpty());
}

void TestLargeDocuments::otherDocumentsStayUsableDuringTheLoad()
{
    TEditForm* other = frame->NewChild();
    const QString path = writePage(QStringLiteral("big.html"), 12 * LargeFileBytes);
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    TEditForm* form = frame->openDocument(path);
    QVERIFY(form && form->isOpening());

    // Typed text and its repaint go through while the load goes on.
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(other->parentWidget()));
    QTest::keyClicks(other->memo(), QStringLiteral("typed"));
    QVERIFY(other->document()->text().contains(QStringLiteral("typed")));
    int paints = 0;
    struct Counter : QObject
    {
        int* n;
        explicit Counter(int* count)
            : n(count)
        {
        }
        bool eventFilter(QObject*, QEvent* e) override
        {
            *n += e->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    other->memo()->viewport()->installEventFilter(&counter);
    other->memo()->viewport()->update();
    QTRY_VERIFY(paints > 0);
    QCOMPARE(loaded.count(), 0);
    QVERIFY(form->isOpening());
    other->memo()->viewport()->removeEventFilter(&counter);

    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    QCOMPARE(frame->documents().size(), 2);
    QVERIFY(other->document()->text().contains(QStringLiteral("typed")));
    QVERIFY(other->isModified());
    discardChanges(other);
}

void TestLargeDocuments::tooLargeFileFailsAsBefore()
{
    // A sparse file: past the capacity without writing 256 MiB. It is refused at once, with no window.
    const QString path = dir->filePath(QStringLiteral("huge.html"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(DocumentFile::MaxDocumentBytes + 1));
    f.close();
    auto answer = answerMessageBox(QMessageBox::Ok);
    QCOMPARE(frame->openDocument(path), nullptr);
    QTRY_VERIFY(answer->answered);
    QCOMPARE(answer->text, QStringLiteral("Text exceeds memo capacity"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(frame->documents().isEmpty());
}

void TestLargeDocuments::largeSaveShowsProgress()
{
    const QString path = writePage(QStringLiteral("big.html"), 2 * LargeFileBytes);
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    TEditForm* form = frame->openDocument(path);
    QVERIFY(form);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    QTest::keyClicks(form->memo(), QStringLiteral("<b>"));
    QVERIFY(form->isModified());

    // The dialog shows while the write runs; a timer sees it, since the windows keep handling events.
    QString seen;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (auto* p = form->findChild<QProgressDialog*>(QStringLiteral("SaveProgress")); p && p->isVisible())
            seen = p->labelText();
    });
    watch.start(0);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    watch.stop();
    QCOMPARE(seen, QStringLiteral("Saving big.html..."));
    QVERIFY(!form->isModified());
    QVERIFY(!form->findChild<QProgressDialog*>(QStringLiteral("SaveProgress")));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == form->document()->text().toUtf8());
    QVERIFY(QFile::exists(DocumentFile::backupName(path)));
}

void TestLargeDocuments::saveLargerThanOpensAsksFirst()
{
    const QString path = writeFile(*dir, QStringLiteral("page.htm"), "page\r\n");
    TEditForm* form = frame->openDocument(path);
    QVERIFY(form);
    // Grown past what opens: the same 64 Mi characters of lines appended seventeen times, which the buffer
    // keeps once, so only the save's bytes cost their size.
    const QByteArray line = QByteArray(78, 'x') + "\r\n";
    const QString chunk = QString::fromLatin1(line.repeated((qsizetype(64) << 20) / line.size()));
    Document* document = form->document();
    document->beginLoading();
    for (int i = 0; i < 17; ++i)
        document->appendLoaded(chunk);
    document->endLoading();
    const qint64 bytes = 6 + 17 * chunk.size();
    QVERIFY(bytes > DocumentFile::MaxDocumentBytes);
    const QString question = QStringLiteral("Saved, page.htm would be %1 bytes, more than the %2 bytes Quillery can "
                                            "open: it could not be opened again. Save anyway?")
                                 .arg(QLocale().toString(bytes), QLocale().toString(DocumentFile::MaxDocumentBytes));

    // No writes nothing.
    auto no = answerMessageBox(QMessageBox::No);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(no->answered);
    QCOMPARE(no->text, question);
    no->buttons.sort();
    QCOMPARE(no->buttons, QStringList({QStringLiteral("No"), QStringLiteral("Yes")}));
    QCOMPARE(QFileInfo(path).size(), qint64(6));
    QVERIFY(!QFile::exists(DocumentFile::backupName(path)));

    // Yes writes it all, with the backup; as said, it does not open again.
    auto yes = answerMessageBox(QMessageBox::Yes);
    QVERIFY(triggerAction(form, QStringLiteral("Save1")));
    QVERIFY(yes->answered);
    QCOMPARE(yes->text, question);
    QCOMPARE(QFileInfo(path).size(), bytes);
    QCOMPARE(QFileInfo(DocumentFile::backupName(path)).size(), qint64(6));
    auto refused = answerMessageBox(QMessageBox::Ok);
    QVERIFY(!frame->openDocument(path));
    QVERIFY(refused->answered);
    QCOMPARE(refused->text, QStringLiteral("Text exceeds memo capacity"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QTEST_MAIN(TestLargeDocuments)
#include "tst_LargeDocuments.moc"
