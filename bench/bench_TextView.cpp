#include "BenchFiles.h"
#include "BenchSupport.h"
#include "HtmlHighlighter.h"
#include "TextBuffer.h"
#include "TextView.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <memory>

using BenchSupport::median;

// The text control on its own, under the offscreen platform: the first paint after a 100 MB page is handed
// to it, and one key (a typed character, Shift+End, Ctrl+End) from the key event to the end of the repaint
// it causes, at the start, middle and end of the 100 MB page and in the middle of the 2 MB page on one line,
// and PageDown from there; and a typed character in one of two views of the 100 MB page, both repainted.
// Each row is the median of many runs, in milliseconds. Rows marked "coloured" run with Highlight HTML on.
class BenchTextView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstPaint_data();
    void firstPaint();
    void caretBlink_data();
    void caretBlink();
    void key_data();
    void key();

private:
    QMap<QString, QString> m_texts;
};

namespace {

// Highlight HTML on a view, as a window's Character menu switches it on.
struct Colouring
{
    Colouring(TextView* view, bool on)
    {
        if (!on)
            return;
        toggle.setCheckable(true);
        toggle.setChecked(true);
        highlighter = std::make_unique<HtmlHighlighter>(view, &toggle);
    }
    QAction toggle;
    std::unique_ptr<HtmlHighlighter> highlighter;
};

} // namespace

void BenchTextView::initTestCase()
{
    for (const BenchFiles::Page& page : BenchFiles::all()) {
        if (page.name == u"page-100MB.html" || page.name == u"oneline-2MB.html")
            m_texts.insert(page.name, QString::fromUtf8(BenchFiles::generate(page)));
    }
}

void BenchTextView::firstPaint_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("coloured");
    for (const bool coloured : {false, true}) {
        const char* suffix = coloured ? ", coloured" : "";
        QTest::addRow("100 MB%s", suffix) << QStringLiteral("page-100MB.html") << false << coloured;
        QTest::addRow("100 MB, wrapped%s", suffix) << QStringLiteral("page-100MB.html") << true << coloured;
        QTest::addRow("2 MB one line%s", suffix) << QStringLiteral("oneline-2MB.html") << false << coloured;
        QTest::addRow("2 MB one line, wrapped%s", suffix) << QStringLiteral("oneline-2MB.html") << true << coloured;
    }
}

// From handing over the decoded page (the buffer and its line index built) to the first screen painted.
void BenchTextView::firstPaint()
{
    QFETCH(QString, name);
    QFETCH(bool, wrap);
    QFETCH(bool, coloured);
    const QString& text = m_texts[name];
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        TextView view;
        const Colouring colouring(&view, coloured);
        view.resize(800, 600);
        if (wrap)
            view.setScrollBars(TextView::ScrollBars::Vertical);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QElapsedTimer clock;
        clock.start();
        view.setText(text);
        view.viewport()->repaint();
        times.push_back(BenchSupport::msSince(clock));
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchTextView::caretBlink_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::newRow("2 MB one line, middle") << false;
    QTest::newRow("2 MB one line, middle, wrapped") << true;
}

// One blink of the caret in the middle of the 2 MB line: the repaint of its rectangle, in milliseconds.
void BenchTextView::caretBlink()
{
    QFETCH(bool, wrap);
    TextView view;
    view.resize(800, 600);
    if (wrap)
        view.setScrollBars(TextView::ScrollBars::Vertical);
    view.setText(m_texts[QStringLiteral("oneline-2MB.html")]);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setCaret(view.buffer()->length() / 2);
    view.viewport()->repaint();
    const QRect caret = view.cursorRect().adjusted(-1, 0, 1, 0);
    std::vector<double> times;
    for (int run = 0; run < 1001; ++run) {
        QElapsedTimer clock;
        clock.start();
        view.viewport()->repaint(caret);
        times.push_back(BenchSupport::msSince(clock));
    }
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

void BenchTextView::key_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("where");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<QKeyCombination>("key");
    QTest::addColumn<bool>("coloured");
    QTest::addColumn<int>("runs");
    QTest::addColumn<bool>("twoViews");
    const QKeyCombination keys[]
        = {Qt::Key_X, Qt::ShiftModifier | Qt::Key_End, Qt::ControlModifier | Qt::Key_End, Qt::Key_PageDown};
    const char* const keyNames[] = {"type x", "Shift+End", "Ctrl+End", "PageDown"};
    const QString page = QStringLiteral("page-100MB.html");
    const QString oneLine = QStringLiteral("oneline-2MB.html");
    for (const bool coloured : {false, true}) {
        const char* suffix = coloured ? ", coloured" : "";
        for (int k = 0; k < 4; ++k) {
            const bool pageDown = keys[k].key() == Qt::Key_PageDown;
            for (const auto& [where, label] : {std::pair {0.0, "start"}, {0.5, "middle"}, {1.0, "end"}}) {
                // PageDown at the end has nowhere to go.
                if (!pageDown || where < 1.0)
                    QTest::addRow("%s, 100 MB, %s%s", keyNames[k], label, suffix)
                        << page << where << false << keys[k] << coloured << 201 << false;
            }
            // On one line unwrapped, PageDown has no lines to go down by.
            if (!pageDown)
                QTest::addRow("%s, 2 MB one line, middle%s", keyNames[k], suffix)
                    << oneLine << 0.5 << false << keys[k] << coloured << 201 << false;
            QTest::addRow("%s, 2 MB one line, middle, wrapped%s", keyNames[k], suffix)
                << oneLine << 0.5 << true << keys[k] << coloured << 201 << false;
        }
    }
    // The first Ctrl+End from the top of a fresh view: colouring the last screen needs the state of every line.
    for (const bool coloured : {false, true})
        QTest::addRow("Ctrl+End once, 100 MB, start%s", coloured ? ", coloured" : "")
            << page << 0.0 << false << keys[2] << coloured << 1 << false;
    // Two views of one document, the second showing the same place: a key in one, both repainted.
    for (const bool coloured : {false, true})
        QTest::addRow("type x, 100 MB, middle, two views%s", coloured ? ", coloured" : "")
            << page << 0.5 << false << keys[0] << coloured << 201 << true;
}

// One key with the repaint it causes; the caret goes back to its place between runs, untimed, but for
// PageDown, which goes on down the page, each run showing lines not shown before.
void BenchTextView::key()
{
    QFETCH(QString, name);
    QFETCH(double, where);
    QFETCH(bool, wrap);
    QFETCH(QKeyCombination, key);
    QFETCH(bool, coloured);
    QFETCH(int, runs);
    QFETCH(bool, twoViews);
    TextView view;
    const Colouring colouring(&view, coloured);
    view.resize(800, 600);
    if (wrap)
        view.setScrollBars(TextView::ScrollBars::Vertical);
    view.setText(m_texts[name]);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    QApplication::setActiveWindow(&view);
    const qsizetype at = qsizetype(where * double(view.buffer()->length() - 1));
    std::unique_ptr<TextView> other;
    std::unique_ptr<Colouring> otherColouring;
    if (twoViews) {
        other = std::make_unique<TextView>();
        otherColouring = std::make_unique<Colouring>(other.get(), coloured);
        other->setFocusPolicy(Qt::NoFocus);
        other->resize(800, 600);
        other->setDocument(view.document());
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(other.get()));
        other->setCaret(at);
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        if (run == 0 || key.key() != Qt::Key_PageDown) {
            view.setCaret(at + (key.key() == Qt::Key_X ? run : 0));
            view.viewport()->repaint();
        }
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(&view, key.key(), key.keyboardModifiers());
        view.viewport()->repaint();
        if (other)
            other->viewport()->repaint();
        times.push_back(BenchSupport::msSince(clock));
    }
    if (key.key() == Qt::Key_X)
        QCOMPARE(view.buffer()->length(), m_texts[name].size() + runs);
    else
        QVERIFY(view.caret() > at || at == view.buffer()->length());
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_MAIN(BenchTextView)
#include "bench_TextView.moc"
