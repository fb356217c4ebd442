/*
 * Times a search through one large document held in a real frame window. The page is built in
 * memory and set into a new child window once, and both data rows, literal and regex, search that
 * same text. Each run puts the caret back to the top, sends the key and spins the event loop until
 * a paint counter on the viewport moves.
 */
#include "BenchFiles.h"
#include "BenchSupport.h"
#include "Document.h"
#include "FindDialog.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

using BenchSupport::median;
using BenchSupport::msSince;

// Find Next in a document window: F3 pressed in the text of the 100 MB page with the caret at its start, to a
// match on its last line, until the window has painted the selected match (scrolled into view). Median of
// five runs, in milliseconds.
class BenchFindWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void findNext_data();
    void findNext();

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

QTEST_MAIN(BenchFindWindow)
#include "bench_FindWindow.moc"
