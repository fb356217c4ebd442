#include "BenchFiles.h"
#include "BenchSupport.h"
#include "Document.h"
#include "FindDialog.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextSearch.h"
#include "TextView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

using BenchSupport::median;
using BenchSupport::msSince;
using BenchSupport::StallMeter;

// Find Next in a document window: F3 pressed in the text of the 100 MB page with the caret at its start, to a
// match on its last line, until the window has painted the selected match (scrolled into view). Median of
// five runs, in milliseconds.
//
// Then the windows while a pattern makes the regular-expression engine work hard, median of three runs in
// milliseconds: Find Next with \w*\w*\W over 2,000 lines of 5,000 letters (some 40 s of matching, every
// line some 20 ms), Escape pressed in its progress 2 s after it began (or as soon after as the event loop
// turns): the longest the GUI thread went without turning its event loop (a 1 ms timer) until the dialog
// says it was cancelled; from the Escape to that; and from the Escape to the end of the worker. And F3 with (a+)+$ over
// 10 MB of lines of 30 a's and a b, on each of which the engine gives up: until the dialog says so.
class BenchFindWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void findNext_data();
    void findNext();
    void hardPattern_data();
    void hardPattern();

private:
    std::unique_ptr<TFrameForm> m_frame;
    TEditForm* m_form = nullptr;
};

namespace {

const QString Needle = QStringLiteral("quillery-needle");

} // namespace

void BenchFindWindow::initTestCase()
{
    QString page;
    for (const BenchFiles::Page& p : BenchFiles::all()) {
        // Only this page is generated; if no entry bore this name, page would stay empty and the
        // check below would stop the test.
        if (p.name == u"page-100MB.html")
            page = QString::fromUtf8(BenchFiles::generate(p));
    }
    QVERIFY(!page.isEmpty());
    // None of the generator's words or tags contains the needle, so this appended line holds the
    // sole match.
    page.append(QStringLiteral("\r\n<p>") + Needle + QStringLiteral("</p>"));
    m_frame = std::make_unique<TFrameForm>();
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    m_form = m_frame->NewChild();
    m_form->document()->setText(page);
    m_form->document()->setModified(false);
}

void BenchFindWindow::cleanupTestCase()
{
    m_frame.reset();
}

void BenchFindWindow::findNext_data()
{
    QTest::addColumn<bool>("regex");
    QTest::newRow("literal") << false;
    QTest::newRow("regex") << true;
}

void BenchFindWindow::findNext()
{
    QFETCH(bool, regex);
    FindDialog* dialog = m_frame->findDialog();
    // The pattern selects the same text as the literal: "e+" takes the "ee" of "needle", and "\b"
    // holds between its last "e" and the "<" of "</p>".
    dialog->findChild<QLineEdit*>(QStringLiteral("FindText"))
        ->setText(regex ? QStringLiteral("quillery-ne+dle\\b") : Needle);
    dialog->findChild<QCheckBox*>(QStringLiteral("RegularExpression"))->setChecked(regex);
    Document* document = m_form->document();
    TextView* memo = m_form->memo();
    memo->setFocus();
    BenchSupport::PaintCounter paints(memo->viewport());
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        document->setCaret(0);
        // Lets paints pending from the caret's jump back run before the count is read, so they
        // don't end the timed wait early.
        QCoreApplication::processEvents();
        const int before = paints.count;
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(memo, Qt::Key_F3);
        BenchSupport::waitUntil([&] { return paints.count > before; });
        times.push_back(msSince(clock));
        QCOMPARE(document->selectedText(), Needle);
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchFindWindow::hardPattern_data()
{
    QTest::addColumn<QString>("measure");
    QTest::newRow("long search: longest wait of the windows") << "stall";
    QTest::newRow("long search: Cancel until the dialog says so") << "cancel";
    QTest::newRow("long search: Cancel until the worker ends") << "worker";
    QTest::newRow("engine gives up on every line: until the dialog says so") << "gives up";
}

void BenchFindWindow::hardPattern()
{
    QFETCH(QString, measure);
    const bool givesUp = measure == u"gives up";
    TEditForm* form = m_frame->NewChild();
    Document* document = form->document();
    document->setText(givesUp ? (QString(30, u'a') + QStringLiteral("b\r\n")).repeated(10 * 1024 * 1024 / 33)
                              : (QString(5000, u'a') + QStringLiteral("\r\n")).repeated(2000));
    FindDialog* dialog = m_frame->findDialog();
    dialog->showFind();
    dialog->findChild<QLineEdit*>(QStringLiteral("FindText"))
        ->setText(givesUp ? QStringLiteral("(a+)+$") : QStringLiteral("\\w*\\w*\\W"));
    dialog->findChild<QCheckBox*>(QStringLiteral("RegularExpression"))->setChecked(true);
    auto* said = dialog->findChild<QLabel*>(QStringLiteral("StatusLabel"));
    const QString end = givesUp ? QStringLiteral("The pattern is too complex to search line 1.")
                                : QStringLiteral("Search cancelled.");
    constexpr int CancelAfterMs = 2000;
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        document->setCaret(0);
        said->setText(QString());
        QElapsedTimer clock;
        // Escape in the progress, once the event loop lets it be pressed.
        QTimer cancel;
        cancel.setSingleShot(true);
        cancel.setTimerType(Qt::PreciseTimer);
        double cancelledAt = 0;
        connect(&cancel, &QTimer::timeout, this, [&] {
            if (auto* progress = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) {
                cancelledAt = msSince(clock);
                QTest::keyClick(progress, Qt::Key_Escape);
            }
        });
        StallMeter meter;
        clock.start();
        if (!givesUp)
            cancel.start(CancelAfterMs);
        dialog->findChild<QPushButton*>(QStringLiteral("FindNextButton"))->click();
        BenchSupport::waitUntil([&] { return said->text() == end; });
        const double saidAt = msSince(clock);
        const double stall = meter.stop();
        BenchSupport::waitUntil([] { return TextSearch::threadPool()->activeThreadCount() == 0; });
        const double workerEnd = msSince(clock);
        if (measure == u"stall")
            times.push_back(stall);
        else if (measure == u"cancel")
            times.push_back(saidAt - cancelledAt);
        else if (measure == u"worker")
            times.push_back(workerEnd - cancelledAt);
        else
            times.push_back(saidAt);
    }
    dialog->hide();
    document->setModified(false);
    form->close();
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_MAIN(BenchFindWindow)
#include "bench_FindWindow.moc"
