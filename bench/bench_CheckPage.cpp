#include "BenchFiles.h"
#include "BenchSupport.h"
#include "Document.h"
#include "HtmlTools.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "PageCheckDialog.h"

#include <QAction>
#include <QLabel>
#include <QTest>
#include <QTimer>

using BenchSupport::median;
using BenchSupport::msSince;
using BenchSupport::StallMeter;

// HTML/Check Page in a document window on the generated 1 and 10 MB pages, as the user starts it: from the
// menu item until the window shows the findings. What counts for the user is how long the windows cannot
// answer meanwhile: the longest time the GUI thread went without running its event loop (measured by a 1 ms
// timer), beside the time until the findings are shown. Median of five runs, in milliseconds.
class BenchCheckPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void checkPage_data();
    void checkPage();

private:
    std::unique_ptr<TFrameForm> m_frame;
    QMap<QString, TEditForm*> m_forms;
};

namespace {

bool shown(const QLabel* summary)
{
    // The summary is set once the findings are listed; while a check runs it says so.
    return summary && !summary->text().isEmpty() && !summary->text().startsWith(QStringLiteral("Checking"));
}

} // namespace

void BenchCheckPage::initTestCase()
{
    m_frame = std::make_unique<TFrameForm>();
    m_frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    for (const BenchFiles::Page& p : BenchFiles::all()) {
        if (p.name != u"page-1MB.html" && p.name != u"page-10MB.html")
            continue;
        TEditForm* form = m_frame->NewChild();
        form->document()->setText(QString::fromUtf8(BenchFiles::generate(p)));
        form->document()->setModified(false);
        m_forms.insert(p.name, form);
    }
}

void BenchCheckPage::cleanupTestCase()
{
    m_frame.reset();
}

void BenchCheckPage::checkPage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("stall");
    for (const char* page : {"page-1MB.html", "page-10MB.html"}) {
        QTest::addRow("%s, longest wait of the windows", page) << QString::fromLatin1(page) << true;
        QTest::addRow("%s, until the findings are shown", page) << QString::fromLatin1(page) << false;
    }
}

void BenchCheckPage::checkPage()
{
    QFETCH(QString, name);
    QFETCH(bool, stall);
    TEditForm* form = m_forms.value(name);
    QVERIFY(form);
    QAction* item = form->findChild<QAction*>(QStringLiteral("CheckPage1"));
    QVERIFY(item);
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        QCoreApplication::processEvents();
        const QLabel* summary = nullptr;
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        item->trigger();
        PageCheckDialog* dialog = form->htmlTools()->pageCheck();
        QVERIFY(dialog);
        summary = dialog->findChild<QLabel*>(QStringLiteral("Summary"));
        BenchSupport::waitUntil([&] { return shown(summary); });
        const double total = msSince(clock);
        const double longest = meter.stop();
        times.push_back(stall ? longest : total);
        if (run == 0)
            qInfo("%s", qPrintable(summary->text()));
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_MAIN(BenchCheckPage)
#include "bench_CheckPage.moc"
