#include "BenchFiles.h"
#include "BenchOpen.h"
#include "BenchSupport.h"
#include "Document.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "PreviewWindow.h"
#include "TextView.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using BenchSupport::median;
using BenchSupport::msSince;

// Typing with HTML/Live Preview open, on the generated 1 MB and 100 MB pages: the time from a key to the
// text's repaint, the longest time the GUI thread does not turn its event loop while the preview takes up
// the edit (what a key typed at that moment would wait on top of its own time), and the time from the edit
// to the preview showing it. Qt WebEngine draws: run on a display, as tests/x11/display.sh provides.
class BenchLivePreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void typing_data();
    void typing();

private:
    QString dataFolder;
    std::unique_ptr<QTemporaryDir> temporary;
    std::unique_ptr<TFrameForm> frame;
};

void BenchLivePreview::initTestCase()
{
    temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(temporary->isValid());
    dataFolder = qEnvironmentVariable("QUILLERY_BENCH_DATA", temporary->path());
    frame = std::make_unique<TFrameForm>();
    frame->resize(1000, 800);
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
}

void BenchLivePreview::cleanupTestCase()
{
    frame.reset();
}

void BenchLivePreview::typing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("measure");
    for (const char* page : {"page-1MB.html", "page-100MB.html"}) {
        for (const char* measure : {"key", "longest stall", "shown"})
            QTest::addRow("%s %s", page, measure) << QString::fromLatin1(page) << QString::fromLatin1(measure);
    }
}

void BenchLivePreview::typing()
{
    QFETCH(QString, name);
    QFETCH(QString, measure);
    const QList<BenchFiles::Page> pages = BenchFiles::all();
    const BenchFiles::Page page
        = *std::find_if(pages.cbegin(), pages.cend(), [&](const BenchFiles::Page& p) { return p.name == name; });
    const QString path = BenchFiles::ensure(dataFolder, page);
    QVERIFY(!path.isEmpty());
    QPointer<TEditForm> form = BenchSupport::openAndPaint(*frame, path);
    QVERIFY(form);
    frame->livePreviewAction()->setChecked(true);
    PreviewWindow* preview = frame->previewWindow();
    QVERIFY(preview);
    // The first showing of the page is not timed.
    bool shown = false;
    const auto connection = connect(preview, &PreviewWindow::refreshed, this, [&] { shown = true; });
    QElapsedTimer first;
    first.start();
    BenchSupport::waitUntil([&] { return shown; });
    qInfo("%s: first shown after %.0f ms", qPrintable(name), msSince(first));
    TextView* memo = form->memo();
    Document* doc = form->document();
    doc->setCaret(doc->length() / 2);
    memo->setFocus();
    QCoreApplication::processEvents();
    auto* painted = new BenchSupport::PaintCounter(memo->viewport());

    std::vector<double> keys, stalls, shownAfter;
    for (int run = 0; run < 7; ++run) {
        shown = false;
        // A timer that would tick every millisecond: the widest gap between its ticks is the longest the
        // GUI thread was held.
        QElapsedTimer since;
        since.start();
        double longest = 0;
        qint64 last = since.nsecsElapsed();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = since.nsecsElapsed();
            longest = std::max(longest, double(now - last) / 1e6);
            last = now;
        });
        const int before = painted->count;
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(memo, Qt::Key_X);
        BenchSupport::waitUntil([&] { return painted->count > before; });
        keys.push_back(msSince(clock));
        ticker.start();
        last = since.nsecsElapsed();
        BenchSupport::waitUntil([&] { return shown; });
        shownAfter.push_back(msSince(clock));
        ticker.stop();
        stalls.push_back(longest);
    }
    disconnect(connection);
    delete painted;
    frame->livePreviewAction()->setChecked(false);
    doc->setModified(false);
    form->Close1Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    const std::vector<double>& values = measure == u"key" ? keys : measure == u"shown" ? shownAfter : stalls;
    QTest::setBenchmarkResult(measure == u"longest stall" ? *std::max_element(values.begin(), values.end())
                                                          : median(values),
        QTest::WalltimeMilliseconds);
}

QTEST_MAIN(BenchLivePreview)
#include "bench_LivePreview.moc"
