#include "BenchFiles.h"
#include "BenchOpen.h"
#include "BenchSupport.h"
#include "Document.h"
#include "DocumentFile.h"
#include "DocumentRecovery.h"
#include "FileSnapshot.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "RecoveryJournal.h"
#include "TextPrinter.h"
#include "TextView.h"

#include <QAbstractButton>
#include <QAction>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using BenchSupport::median;
using BenchSupport::msSince;

// Open, save, edit and print on generated pages of 1, 10 and 100 MB and a 2 MB page on one line. Each row
// reports the median wall time of several runs in milliseconds; setup and teardown are outside the clock.
// The pages are read from $QUILLERY_BENCH_DATA (made there when missing), else from a temporary folder.
class BenchLargeDocuments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void open_data();
    void open();
    void firstScreen_data();
    void firstScreen();
    void save_data();
    void save();
    void edit_data();
    void edit();
    void journal_data();
    void journal();
    void print();

private:
    void pages();
    TEditForm* openAndPaint(const QString& path);
    TEditForm* kept(const QString& name);
    void closeDocument(TEditForm* form);
    static int runs(qint64 bytes);

    std::unique_ptr<QTemporaryDir> temporary;
    QString dataFolder;
    QString workFolder;
    std::unique_ptr<TFrameForm> frame;
    QPointer<TEditForm> keptForm; // the edit rows of one page share one window
    QString keptName;
};

void BenchLargeDocuments::initTestCase()
{
    temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(temporary->isValid());
    workFolder = temporary->path();
    // The journals of the edited pages stay out of the user's state folder.
    qputenv("XDG_STATE_HOME", QFile::encodeName(workFolder + QStringLiteral("/state")));
    dataFolder = qEnvironmentVariable("QUILLERY_BENCH_DATA", workFolder);
    for (const BenchFiles::Page& page : BenchFiles::all())
        QVERIFY(!BenchFiles::ensure(dataFolder, page).isEmpty());
    frame = std::make_unique<TFrameForm>();
    frame->resize(1000, 800);
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
}

void BenchLargeDocuments::cleanupTestCase()
{
    if (keptForm)
        closeDocument(keptForm);
    frame.reset();
}

int BenchLargeDocuments::runs(qint64 bytes)
{
    return bytes >= 50 * BenchFiles::MB ? 3 : 7;
}

void BenchLargeDocuments::pages()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("bytes");
    for (const BenchFiles::Page& page : BenchFiles::all())
        QTest::newRow(qPrintable(page.name)) << page.name << page.bytes;
}

// Through the real File/Open road, until the loaded text's first screen is painted.
TEditForm* BenchLargeDocuments::openAndPaint(const QString& path)
{
    return BenchSupport::openAndPaint(*frame, path);
}

TEditForm* BenchLargeDocuments::kept(const QString& name)
{
    if (keptForm && keptName == name)
        return keptForm;
    if (keptForm)
        closeDocument(keptForm);
    keptName = name;
    keptForm = openAndPaint(dataFolder + QLatin1Char('/') + name);
    return keptForm;
}

void BenchLargeDocuments::closeDocument(TEditForm* form)
{
    form->document()->setModified(false);
    form->Close1Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void BenchLargeDocuments::open_data()
{
    pages();
}

void BenchLargeDocuments::open()
{
    QFETCH(QString, name);
    QFETCH(qint64, bytes);
    const QString path = dataFolder + QLatin1Char('/') + name;
    std::vector<double> times;
    for (int run = 0; run < runs(bytes); ++run) {
        QElapsedTimer clock;
        clock.start();
        TEditForm* form = openAndPaint(path);
        times.push_back(msSince(clock));
        QVERIFY(form);
        QVERIFY(form->document()->length() > bytes * 9 / 10);
        closeDocument(form);
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchLargeDocuments::firstScreen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("coloured");
    for (const bool coloured : {false, true}) {
        for (const BenchFiles::Page& page : BenchFiles::all())
            QTest::addRow("%s%s", qPrintable(page.name), coloured ? ", coloured" : "")
                << page.name << page.bytes << coloured;
    }
}

// Through the real File/Open road, until the window has painted its first lines; a large file is then
// still loading (the open row times the whole). Rows marked "coloured" tick Highlight HTML as the window
// comes up, so its first screen is painted in colour.
void BenchLargeDocuments::firstScreen()
{
    QFETCH(QString, name);
    QFETCH(qint64, bytes);
    QFETCH(bool, coloured);
    const QString path = dataFolder + QLatin1Char('/') + name;
    std::vector<double> times;
    for (int run = 0; run < runs(bytes); ++run) {
        QElapsedTimer clock;
        clock.start();
        QPointer<TEditForm> form = BenchSupport::openToFirstScreen(*frame, path, coloured);
        times.push_back(msSince(clock));
        QVERIFY(form);
        QVERIFY(form->document()->length() > 0);
        BenchSupport::waitUntil([&] { return !form || !form->isOpening(); });
        QVERIFY(form);
        closeDocument(form);
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchLargeDocuments::save_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("plainCopy");
    for (const BenchFiles::Page& page : BenchFiles::all()) {
        QTest::addRow("%s", qPrintable(page.name)) << page.name << page.bytes << false;
        QTest::addRow("%s cp", qPrintable(page.name)) << page.name << page.bytes << true;
    }
}

// Save1Click end to end (backup, write, fsync, rename) beside cp and sync of the same bytes.
void BenchLargeDocuments::save()
{
    QFETCH(QString, name);
    QFETCH(qint64, bytes);
    QFETCH(bool, plainCopy);
    const QString source = dataFolder + QLatin1Char('/') + name;
    const QString target = workFolder + QStringLiteral("/saved-") + name;
    QFile::remove(target);
    QVERIFY(QFile::copy(source, target));
    std::vector<double> times;
    if (plainCopy) {
        const QString copy = workFolder + QStringLiteral("/copied-") + name;
        for (int run = 0; run < runs(bytes); ++run) {
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {source, copy}), 0);
            QCOMPARE(QProcess::execute(QStringLiteral("sync"), {copy}), 0);
            times.push_back(msSince(clock));
        }
        QFile::remove(copy);
    } else {
        TEditForm* form = openAndPaint(target);
        QVERIFY(form);
        for (int run = 0; run < runs(bytes); ++run) {
            // A save some seconds after the last, as a person saves: by then the window has looked at its file
            // again and knows it by its stat, rather than by reading it all back.
            QTest::qWait(FileSnapshot::RacyMs + 1500);
            form->document()->setModified(true);
            QElapsedTimer clock;
            clock.start();
            form->Save1Click();
            times.push_back(msSince(clock));
            QVERIFY(!form->isModified());
        }
        QCOMPARE(QFileInfo(target).size(), bytes);
        closeDocument(form);
    }
    QFile::remove(target);
    QFile::remove(DocumentFile::backupName(target));
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchLargeDocuments::edit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("where");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("coloured");
    for (const bool coloured : {false, true}) {
        const char* suffix = coloured ? ", coloured" : "";
        for (const BenchFiles::Page& page : BenchFiles::all()) {
            const QList<std::pair<const char*, double>> places = page.oneLine
                ? QList<std::pair<const char*, double>> {{"middle", 0.5}}
                : QList<std::pair<const char*, double>> {{"start", 0.0}, {"middle", 0.5}, {"end", 1.0}};
            for (const auto& [label, where] : places) {
                QTest::addRow("%s %s key%s", qPrintable(page.name), label, suffix)
                    << page.name << where << false << coloured;
                QTest::addRow("%s %s B%s", qPrintable(page.name), label, suffix)
                    << page.name << where << true << coloured;
            }
        }
    }
}

// One typed character, or B over a 20-character selection, until the screen is painted again; with
// Highlight HTML ticked in the rows marked "coloured".
void BenchLargeDocuments::edit()
{
    QFETCH(QString, name);
    QFETCH(double, where);
    QFETCH(bool, wrap);
    QFETCH(bool, coloured);
    TEditForm* form = kept(name);
    QVERIFY(form);
    auto* highlight = form->findChild<QAction*>(QStringLiteral("HighlightHtml1"));
    QVERIFY(highlight);
    if (highlight->isChecked() != coloured)
        highlight->trigger();
    TextView* memo = form->memo();
    Document* doc = form->document();
    auto* bold = form->findChild<QAbstractButton*>(QStringLiteral("Bold"));
    QVERIFY(bold);
    const int last = int(doc->length());
    const int from = std::min(int(where * last), last - 20);
    auto* painted = new BenchSupport::PaintCounter(memo->viewport());
    std::vector<double> times;
    for (int run = 0; run < 15; ++run) {
        doc->select(from, wrap ? from + 20 : from);
        memo->setFocus();
        // Scrolling to the place is not part of the edit.
        QCoreApplication::processEvents();
        const int before = painted->count;
        QElapsedTimer clock;
        clock.start();
        if (wrap)
            bold->click();
        else
            QTest::keyClick(memo, Qt::Key_X);
        BenchSupport::waitUntil([&] { return painted->count > before; });
        times.push_back(msSince(clock));
        doc->undo();
    }
    QCOMPARE(doc->length(), last);
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchLargeDocuments::journal_data()
{
    pages();
}

// The window's part of one journal write after a typed character: from the schedule's due until the text is
// handed to the worker. The worker's write is waited for between the runs, outside the clock.
void BenchLargeDocuments::journal()
{
    QFETCH(QString, name);
    TEditForm* form = kept(name);
    QVERIFY(form);
    Document* doc = form->document();
    const qsizetype last = doc->length();
    auto* schedule = form->recovery()->findChild<JournalSchedule*>();
    QVERIFY(schedule);
    QSignalSpy written(form->recovery(), &DocumentRecovery::written);
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        doc->setCaret(doc->lineStart(doc->lineAt(last / 2)));
        doc->insert(QStringLiteral("x"));
        schedule->cancel();
        QElapsedTimer clock;
        clock.start();
        emit schedule->due();
        times.push_back(msSince(clock));
        BenchSupport::waitUntil([&] { return written.count() == run + 1; });
    }
    while (doc->isUndoAvailable())
        doc->undo();
    QCOMPARE(doc->length(), last);
    QVERIFY(!doc->isModified());
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

// 10,000 lines of the 1 MB page through the printer text device into a PDF.
void BenchLargeDocuments::print()
{
    QFile file(dataFolder + QStringLiteral("/page-1MB.html"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n")).mid(0, 10000);
    QCOMPARE(lines.size(), 10000);
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(workFolder + QStringLiteral("/print.pdf"));
        QElapsedTimer clock;
        clock.start();
        TextPrinter device(printer);
        device.open();
        device.setFont(QFont(QStringLiteral("Fixedsys")));
        for (const QString& line : lines)
            device.writeLine(line);
        device.close();
        times.push_back(msSince(clock));
        QVERIFY(device.pageCount() > 100);
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_MAIN(BenchLargeDocuments)
#include "bench_LargeDocuments.moc"
