#include "BenchFiles.h"
#include "BenchOpen.h"
#include "BenchSupport.h"
#include "Document.h"
#include "LivePreview.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using BenchSupport::median;
using BenchSupport::msSince;

// Typing with HTML/Live Preview open, on the generated 1, 10 and 100 MB pages. Each run types one key in the
// middle of the page and waits until the preview has taken the edit up (or has said it cannot show the
// page). Reported in the log (each run is too long to repeat as a benchmark): the time from the key to the
// text's repaint, the longest time the GUI thread did not turn its event loop during the run (what a key typed at the
// worst moment would wait on top of its own time; a timer asks for a turn every millisecond) and the time from the key
// to the preview showing it. The "direct" rows (a benchmark result) time what a refresh would cost the GUI thread if it
// took the text and encoded it as UTF-8 there itself, as the worker does. Qt WebEngine draws: run on a display, as
// tests/x11/display.sh provides, e.g.
//   QUILLERY_BENCH_DATA=DIR tests/x11/display.sh build-release/bench/bench_LivePreview
class BenchLivePreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void typing_data();
    void typing();
    void direct_data();
    void direct();

private:
    QString ensure(const QString& name);

    QString dataFolder;
    std::unique_ptr<QTemporaryDir> temporary;
    std::unique_ptr<TFrameForm> frame;
};

// Turns the event loop until done() holds, sleeping while there is nothing to do (the ticker below
// wakes it every millisecond).
template <typename Done> void waitFor(Done done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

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

QString BenchLivePreview::ensure(const QString& name)
{
    for (const BenchFiles::Page& page : BenchFiles::all()) {
        if (page.name == name)
            return BenchFiles::ensure(dataFolder, page);
    }
    return {};
}

void BenchLivePreview::typing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("preview");
    // Beside the same typing with no preview, for the stalls the text view has of its own.
    QTest::newRow("page-1MB.html without") << QStringLiteral("page-1MB.html") << 9 << false;
    QTest::newRow("page-1MB.html") << QStringLiteral("page-1MB.html") << 9 << true;
    QTest::newRow("page-10MB.html") << QStringLiteral("page-10MB.html") << 5 << true;
    QTest::newRow("page-100MB.html without") << QStringLiteral("page-100MB.html") << 3 << false;
    QTest::newRow("page-100MB.html") << QStringLiteral("page-100MB.html") << 3 << true;
}

void BenchLivePreview::typing()
{
    QFETCH(QString, name);
    QFETCH(int, runs);
    QFETCH(bool, preview);
    const QString path = ensure(name);
    QVERIFY(!path.isEmpty());
    QPointer<TEditForm> form = BenchSupport::openAndPaint(*frame, path);
    QVERIFY(form);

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
    ticker.start();

    QElapsedTimer first;
    first.start();
    int shown = 0;
    QMetaObject::Connection connection;
    // Without the preview, a run ends when the document says its text has rested.
    const QMetaObject::Connection rested
        = connect(form->document(), &Document::changed, this, [&] { shown += !preview; });
    frame->livePreviewAction()->setChecked(preview);
    // A page Chromium cannot lay out takes its renderer down after a minute or more: the preview says so.
    constexpr int ShowTimeoutMs = 280000;
    if (preview) {
        QVERIFY(frame->previewWindow());
        connection = connect(frame->previewWindow(), &LivePreviewWindow::refreshed, this, [&] { ++shown; });
        waitFor([&] { return shown > 0; }, ShowTimeoutMs);
        qInfo("%s: first shown after %.0f ms, longest stall meanwhile %.1f ms", qPrintable(name), msSince(first),
            longest);
    }

    TextView* memo = form->memo();
    Document* doc = form->document();
    doc->setCaret(doc->length() / 2);
    memo->setFocus();
    QCoreApplication::processEvents();
    auto* painted = new BenchSupport::PaintCounter(memo->viewport());
    std::vector<double> keys, stalls, shownAfter;
    for (int run = 0; run < runs; ++run) {
        shown = 0;
        longest = 0;
        last = since.nsecsElapsed();
        const int before = painted->count;
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(memo, Qt::Key_X);
        waitFor([&] { return painted->count > before; }, 10000);
        keys.push_back(msSince(clock));
        waitFor([&] { return shown > 0; }, ShowTimeoutMs);
        shownAfter.push_back(shown > 0 ? msSince(clock) : -1);
        stalls.push_back(longest);
    }
    ticker.stop();
    disconnect(connection);
    disconnect(rested);
    delete painted;
    frame->livePreviewAction()->setChecked(false);
    doc->setModified(false);
    form->Close1Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    qInfo("%s%s: key to paint median %.2f ms, max %.2f ms; longest stall of a run: median %.1f ms, max %.1f ms; "
          "key to preview shown: median %.0f ms",
        qPrintable(name), preview ? "" : " without the preview", median(keys),
        *std::max_element(keys.begin(), keys.end()), median(stalls), *std::max_element(stalls.begin(), stalls.end()),
        median(shownAfter));
}

void BenchLivePreview::direct_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("page-1MB.html") << QStringLiteral("page-1MB.html");
    QTest::newRow("page-100MB.html") << QStringLiteral("page-100MB.html");
}

// The whole text of an edited document as UTF-8: what the worker does.
void BenchLivePreview::direct()
{
    QFETCH(QString, name);
    const QString path = ensure(name);
    QVERIFY(!path.isEmpty());
    QPointer<TEditForm> form = BenchSupport::openAndPaint(*frame, path);
    QVERIFY(form);
    Document* doc = form->document();
    doc->setCaret(doc->length() / 2);
    doc->insert(QStringLiteral("x"));
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray page = doc->text().toUtf8();
        times.push_back(msSince(clock));
        QVERIFY(page.size() > doc->length() / 2);
    }
    QElapsedTimer clock;
    clock.start();
    const TextBuffer::Snapshot snapshot = doc->snapshot();
    qInfo("%s: snapshot %.3f ms", qPrintable(name), msSince(clock));
    doc->setModified(false);
    form->Close1Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_MAIN(BenchLivePreview)
#include "bench_LivePreview.moc"
