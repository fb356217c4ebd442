#include "DocumentLoader.h"
#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "MemoEdit.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>

using namespace GuiTest;

// Files of LargeDocumentBytes and more load in the background behind a progress dialog with Cancel.
class TestLargeDocuments : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void largeFileOpensThroughTheProgressDialog();
    void cancelLeavesNoWindow_data();
    void cancelLeavesNoWindow();
    void otherDocumentsStayUsableDuringTheLoad();
    void tooLargeFileFailsAsBefore();
    void largeSaveShowsProgress();

private:
    QString writePage(const QString& name, qint64 bytes, const QByteArray& lineBreak = "\r\n");
    QProgressDialog* loadProgress() const;
    static int editFormCount();

    std::unique_ptr<TFrameForm> frame;
    std::unique_ptr<QTemporaryDir> dir;
};

void TestLargeDocuments::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    frame = startFrame();
    QVERIFY(frame);
}

void TestLargeDocuments::cleanup()
{
    QCOMPARE(endFrame(frame), QStringList());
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
    const QString path = dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(page) != page.size())
        return {};
    return path;
}

QProgressDialog* TestLargeDocuments::loadProgress() const
{
    return frame->findChild<QProgressDialog*>(QStringLiteral("LoadProgress"));
}

int TestLargeDocuments::editFormCount()
{
    int count = 0;
    for (QWidget* w : QApplication::allWidgets())
        count += qobject_cast<TEditForm*>(w) != nullptr;
    return count;
}

void TestLargeDocuments::largeFileOpensThroughTheProgressDialog()
{
    // LF line ends: the background load normalises them as Open does.
    const QString path = writePage(QStringLiteral("big.html"), LargeDocumentBytes + 12345, "\n");
    QVERIFY(!path.isEmpty());
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    auto answer = acceptFileDialog(path);
    QVERIFY(triggerAction(frame.get(), QStringLiteral("Open1")));
    QVERIFY(answer->answered);
    QTRY_VERIFY(loadProgress() && loadProgress()->isVisible());
    QCOMPARE(loadProgress()->labelText(), QStringLiteral("Opening big.html..."));
    QVERIFY(!loadProgress()->isModal());
    // No window until the whole text is in.
    QVERIFY(frame->documents().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    QCOMPARE(frame->documents().size(), 1);
    TEditForm* form = frame->documents().constFirst();
    QCOMPARE(loaded.constFirst().constFirst().value<TEditForm*>(), form);
    QVERIFY(form->isVisible());
    QCOMPARE(frame->activeEditForm(), form);
    QCOMPARE(form->windowTitle(), QStringLiteral("big.html"));
    QCOMPARE(form->documentPath(), path);
    QCOMPARE(form->encoding(), DocumentFile::Encoding::Utf8);
    QVERIFY(!form->isModified());
    QCOMPARE(form->memo()->textCursor().position(), 0);
    QVERIFY(!form->memo()->hasSelection());
    QVERIFY(!form->memo()->document()->isUndoAvailable());
    QVERIFY(form->memo()->document()->isUndoRedoEnabled());
    QTRY_VERIFY(!loadProgress());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString expected = DocumentFile::decode(file.readAll()).text;
    QCOMPARE(form->memo()->rawText().size(), expected.size());
    QVERIFY(form->memo()->rawText() == expected); // 4 MB: QCOMPARE would print both on failure
    QCOMPARE(form->memo()->document()->blockCount(), int(expected.count(u'\n')) + 1);
}

void TestLargeDocuments::cancelLeavesNoWindow_data()
{
    QTest::addColumn<int>("atProgress");
    QTest::addColumn<bool>("closeFrame");
    QTest::newRow("Cancel while reading") << 0 << false;
    QTest::newRow("Cancel while inserting the text") << 40 << false;
    QTest::newRow("main window closed while loading") << 40 << true;
}

void TestLargeDocuments::cancelLeavesNoWindow()
{
    QFETCH(int, atProgress);
    QFETCH(bool, closeFrame);
    const QString path = writePage(QStringLiteral("big.html"), 12 * LargeDocumentBytes);
    QVERIFY(!path.isEmpty());
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    QCOMPARE(frame->openDocument(path), nullptr);
    QProgressDialog* progress = loadProgress();
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= atProgress, 60000);
    QCOMPARE(loaded.count(), 0);
    if (closeFrame) {
        frame.reset();
        return; // cleanup() checks that nothing is left
    }
    progress->findChild<QPushButton*>()->click();
    QTRY_VERIFY(!loadProgress());
    QCOMPARE(loaded.count(), 0);
    QVERIFY(frame->documents().isEmpty());
    QCOMPARE(frame->findChildren<DocumentLoader*>().size(), 0);
    QCOMPARE(editFormCount(), 0);
}

void TestLargeDocuments::otherDocumentsStayUsableDuringTheLoad()
{
    TEditForm* other = frame->NewChild();
    const QString path = writePage(QStringLiteral("big.html"), 12 * LargeDocumentBytes);
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    QCOMPARE(frame->openDocument(path), nullptr);
    QVERIFY(loadProgress());

    // Typed text and its repaint go through while the load goes on.
    frame->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(other->parentWidget()));
    QTest::keyClicks(other->memo(), QStringLiteral("typed"));
    QVERIFY(other->memo()->rawText().contains(QStringLiteral("typed")));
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
    QVERIFY(loadProgress() && loadProgress()->isVisible());
    other->memo()->viewport()->removeEventFilter(&counter);

    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    QCOMPARE(frame->documents().size(), 2);
    QVERIFY(other->memo()->rawText().contains(QStringLiteral("typed")));
    QVERIFY(other->isModified());
    other->memo()->document()->setModified(false);
}

void TestLargeDocuments::tooLargeFileFailsAsBefore()
{
    // A sparse file: past the capacity without writing 256 MiB. It is refused at once, with no progress.
    const QString path = dir->filePath(QStringLiteral("huge.html"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(DocumentFile::MaxDocumentBytes + 1));
    f.close();
    auto answer = answerMessageBox(QMessageBox::Ok);
    QCOMPARE(frame->openDocument(path), nullptr);
    QTRY_VERIFY(answer->answered);
    QCOMPARE(answer->text, QStringLiteral("Text exceeds memo capacity"));
    QVERIFY(!loadProgress());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(frame->documents().isEmpty());
    QCOMPARE(frame->findChildren<DocumentLoader*>().size(), 0);
}

void TestLargeDocuments::largeSaveShowsProgress()
{
    const QString path = writePage(QStringLiteral("big.html"), 2 * LargeDocumentBytes);
    QSignalSpy loaded(frame.get(), &TFrameForm::documentLoaded);
    QCOMPARE(frame->openDocument(path), nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
    TEditForm* form = frame->documents().constFirst();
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
    QVERIFY(saved.readAll() == form->memo()->rawText().toUtf8());
    QVERIFY(QFile::exists(DocumentFile::backupName(path)));
}

QTEST_MAIN(TestLargeDocuments)
#include "tst_LargeDocuments.moc"
