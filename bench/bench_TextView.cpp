#include "BenchFiles.h"
#include "BenchSupport.h"
#include "TextBuffer.h"
#include "TextView.h"

#include <QApplication>
#include <QTest>

using BenchSupport::median;

// The text control on its own, under the offscreen platform: the first paint after a 100 MB page is handed
// to it, and one key (a typed character, Shift+End, Ctrl+End) from the key event to the end of the repaint
// it causes, at the start, middle and end of the 100 MB page and in the middle of the 2 MB page on one line.
// Each row is the median of many runs, in milliseconds.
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
    QTest::newRow("100 MB") << QStringLiteral("page-100MB.html") << false;
    QTest::newRow("100 MB, wrapped") << QStringLiteral("page-100MB.html") << true;
    QTest::newRow("2 MB one line") << QStringLiteral("oneline-2MB.html") << false;
    QTest::newRow("2 MB one line, wrapped") << QStringLiteral("oneline-2MB.html") << true;
}

// From handing over the decoded page (the buffer and its line index built) to the first screen painted.
void BenchTextView::firstPaint()
{
    QFETCH(QString, name);
    QFETCH(bool, wrap);
    const QString& text = m_texts[name];
    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
        TextView view;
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
    const QKeyCombination keys[] = {Qt::Key_X, Qt::ShiftModifier | Qt::Key_End, Qt::ControlModifier | Qt::Key_End};
    const char* const keyNames[] = {"type x", "Shift+End", "Ctrl+End"};
    const QString page = QStringLiteral("page-100MB.html");
    const QString oneLine = QStringLiteral("oneline-2MB.html");
    for (int k = 0; k < 3; ++k) {
        for (const auto& [where, label] : {std::pair {0.0, "start"}, {0.5, "middle"}, {1.0, "end"}})
            QTest::addRow("%s, 100 MB, %s", keyNames[k], label) << page << where << false << keys[k];
        QTest::addRow("%s, 2 MB one line, middle", keyNames[k]) << oneLine << 0.5 << false << keys[k];
        QTest::addRow("%s, 2 MB one line, middle, wrapped", keyNames[k]) << oneLine << 0.5 << true << keys[k];
    }
}

// One key with the repaint it causes; the caret goes back to its place between runs, untimed.
void BenchTextView::key()
{
    QFETCH(QString, name);
    QFETCH(double, where);
    QFETCH(bool, wrap);
    QFETCH(QKeyCombination, key);
    TextView view;
    view.resize(800, 600);
    if (wrap)
        view.setScrollBars(TextView::ScrollBars::Vertical);
    view.setText(m_texts[name]);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    QApplication::setActiveWindow(&view);
    const qsizetype at = qsizetype(where * double(view.buffer()->length() - 1));
    std::vector<double> times;
    for (int run = 0; run < 201; ++run) {
        view.setCaret(at + (key.key() == Qt::Key_X ? run : 0));
        view.viewport()->repaint();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(&view, key.key(), key.keyboardModifiers());
        view.viewport()->repaint();
        times.push_back(BenchSupport::msSince(clock));
    }
    if (key.key() == Qt::Key_X)
        QCOMPARE(view.buffer()->length(), m_texts[name].size() + 201);
    else
        QVERIFY(view.caret() > at || at == view.buffer()->length());
    QTest::setBenchmarkResult(median(times), QTest::WalltimeMilliseconds);
}

QTEST_MAIN(BenchTextView)
#include "bench_TextView.moc"
