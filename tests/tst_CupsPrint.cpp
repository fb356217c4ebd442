#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "Printers.h"

#include <QComboBox>
#include <QDir>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>

using namespace GuiTest;

// File/Print onto a real print queue, as tests/print/run.sh sets one up: a private CUPS scheduler with a
// CUPS-PDF printer, whose PDF is read back.
class TestCupsPrint : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void printsEveryLineOnTheChosenQueue();

private:
    QString queue;
    QString title;
    QString pdfDir;
};

void TestCupsPrint::initTestCase()
{
    queue = qEnvironmentVariable("QUILLERY_PRINT_QUEUE");
    title = qEnvironmentVariable("QUILLERY_PRINT_TITLE");
    pdfDir = qEnvironmentVariable("QUILLERY_PDF_DIR");
    if (queue.isEmpty() || title.isEmpty() || pdfDir.isEmpty())
        QSKIP("needs the print queue tests/print/run.sh sets up");
}

void TestCupsPrint::cleanup()
{
    dropPendingAnswers();
}

void TestCupsPrint::printsEveryLineOnTheChosenQueue()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList lines = {QStringLiteral("<HTML>"), QStringLiteral("<P>Printed on a real queue</P>"),
        QStringLiteral("    indented <B>line</B> three"), QStringLiteral("</HTML>")};
    const QString path = dir.filePath(QStringLiteral("page.html"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(lines.join(QStringLiteral("\r\n")).toLatin1() + "\r\n") > 0);
    file.close();

    TFrameForm frame;
    frame.show();
    QVERIFY(QTest::qWaitForWindowActive(&frame));
    TEditForm* form = frame.openDocument(path);
    QVERIFY(form);
    // The job's title names the PDF the printer writes.
    Printers::current().setDocName(title);

    // The queue is chosen in the print dialog, as a user would.
    QStringList offered;
    auto dialog = whenModal<QPrintDialog>([this, &offered](QPrintDialog* d, Answer& answer) {
        // Qt's dialog names its printer list "printers".
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        if (printers) {
            for (int i = 0; i < printers->count(); ++i)
                offered.append(printers->itemText(i));
            printers->setCurrentIndex(printers->findText(queue));
            answer.text = printers->currentText();
        }
        d->accept();
    });
    auto failure = answerMessageBox(QMessageBox::Ok);
    QVERIFY(triggerAction(form, QStringLiteral("Print1")));
    QVERIFY(dialog->answered);
    QVERIFY2(offered.contains(queue), qPrintable(offered.join(u',')));
    QCOMPARE(dialog->text, queue);
    QVERIFY2(!failure->answered, qPrintable(failure->text));
    QCOMPARE(Printers::current().printerName(), queue);
    QCOMPARE(Printers::current().outputFormat(), QPrinter::NativeFormat);

    // The scheduler runs the job through its filters and the PDF printer in the background.
    const QStringList pattern = {title + QStringLiteral("*.pdf")};
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(pdfDir).entryList(pattern, QDir::Files).isEmpty(), 90000);
    const QString pdf = QDir(pdfDir).filePath(QDir(pdfDir).entryList(pattern, QDir::Files).constFirst());
    // The printer writes the file as it goes: wait until the PDF's trailer is there.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile f(pdf);
            return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().endsWith("%%EOF");
        }(),
        30000);

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(pdftotext.waitForFinished(30000));
    QCOMPARE(pdftotext.exitCode(), 0);
    QStringList printed;
    for (const QString& line : QString::fromUtf8(pdftotext.readAllStandardOutput()).split(u'\n')) {
        if (!line.trimmed().isEmpty() && line.trimmed() != QLatin1String("\f"))
            printed.append(line.trimmed());
    }
    QStringList expected;
    for (const QString& line : lines)
        expected.append(line.trimmed());
    QCOMPARE(printed, expected);
}

QTEST_MAIN(TestCupsPrint)
#include "tst_CupsPrint.moc"
