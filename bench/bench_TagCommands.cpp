/*
 * Times a click on the Bold button over a twenty-character selection at the start, middle and end
 * of a small and a large document. One window and one child form serve all rows, so each row works
 * on the document the rows before it left. A new text is generated only when a row's size differs
 * from the size last loaded.
 */
#include "Document.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QAbstractButton>
#include <QRandomGenerator>
#include <QTest>

// A wrap must cost the same wherever the selection sits and however long the document is.
class BenchTagCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void boldOverTwentyCharacters_data();
    void boldOverTwentyCharacters();

private:
    void load(qsizetype size);

    std::unique_ptr<TFrameForm> frame;
    TEditForm* form = nullptr;
    qsizetype loaded = 0;
};

namespace {

// CR LF lines of 60 to 120 printable characters, the same every run.
QString generatedText(qsizetype size)
{
    QRandomGenerator random(6);
    QString text;
    // The last line may start at size - 1 and add 120 characters and a line break, so the text
    // never outgrows this.
    text.reserve(size + 122);
    while (text.size() < size) {
        const int length = int(random.bounded(60, 121));
        for (int i = 0; i < length; ++i)
            text += QChar(char16_t(random.bounded(0x20, 0x7f)));
        text += QStringLiteral("\r\n");
    }
    text.truncate(size);
    return text;
}

} // namespace

void BenchTagCommands::initTestCase()
{
    frame = std::make_unique<TFrameForm>();
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    form = frame->NewChild();
}

void BenchTagCommands::cleanupTestCase()
{
    frame.reset();
}

void BenchTagCommands::load(qsizetype size)
{
    // Rows of one size share a text, with the edits of earlier rows still in it.
    if (loaded == size)
        return;
    form->document()->setText(generatedText(size));
    loaded = size;
}

void BenchTagCommands::boldOverTwentyCharacters_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<double>("where");
    constexpr qsizetype kilobyte = 1024;
    constexpr qsizetype tenMegabytes = 10 * 1024 * 1024;
    QTest::newRow("1 KB, start") << kilobyte << 0.0;
    QTest::newRow("1 KB, middle") << kilobyte << 0.5;
    QTest::newRow("1 KB, end") << kilobyte << 1.0;
    QTest::newRow("10 MB, start") << tenMegabytes << 0.0;
    QTest::newRow("10 MB, middle") << tenMegabytes << 0.5;
    QTest::newRow("10 MB, end") << tenMegabytes << 1.0;
}

void BenchTagCommands::boldOverTwentyCharacters()
{
    QFETCH(qsizetype, size);
    QFETCH(double, where);
    load(size);
    Document* doc = form->document();
    auto* bold = form->findChild<QAbstractButton*>(QStringLiteral("Bold"));
    QVERIFY(bold);
    const int last = int(doc->length());
    // A CR LF line break is one character of the document.
    QVERIFY(last > size * 9 / 10);
    // Leaves room for the selection: with last at 1007, the end row starts at 987, not 1007.
    const int from = std::min(int(where * last), last - 20);

    // The body can run many times, so each pass selects again; that cost is in the result.
    QBENCHMARK
    {
        doc->select(from, from + 20);
        bold->click();
    }
    // Holds only if the closing tag ends exactly at the caret.
    QCOMPARE(doc->find(QStringLiteral("</b>"), doc->caret() - 4), doc->caret() - 4);
}

QTEST_MAIN(BenchTagCommands)
#include "bench_TagCommands.moc"
