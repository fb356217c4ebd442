#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QFontInfo>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

using namespace GuiTest;
using namespace Qt::StringLiterals;

namespace {

// The family fc-match picks for a family name.
QString fontconfigPick(const QString& family)
{
    QProcess fcMatch;
    fcMatch.start(u"fc-match"_s, {u"-f"_s, u"%{family[0]}"_s, family});
    if (!fcMatch.waitForFinished(10000) || fcMatch.exitCode() != 0)
        return {};
    return QString::fromUtf8(fcMatch.readAllStandardOutput());
}

// CTest runs this test on fontconfig set-ups of three kinds; one of them knows no alias for the designed
// families, and there the designed family's kind decides.
bool fontconfigKnowsNoAlias()
{
    return qEnvironmentVariable("QUILLERY_TEST_FONTCONFIG") == u"generic only"_s;
}

// Qt names a family that several foundries make "Family [foundry]".
QString shownFamily(const QWidget* widget)
{
    QString family = QFontInfo(widget->font()).family();
    return family.left(family.indexOf(u" ["_s)).trimmed();
}

} // namespace

// Every family the windows were designed with is drawn in the family fontconfig picks for it: the
// metric-compatible one where there is one, a family of the same kind where fontconfig knows no alias.
class TestFonts : public QObject, private GuiTest::FrameFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void designedFamiliesDrawnInTheirStandIns_data();
    void designedFamiliesDrawnInTheirStandIns();

private:
    TEditForm* form = nullptr;
};

void TestFonts::init()
{
    QVERIFY(begin());
    form = frame->NewChild();
    QVERIFY(form);
}

void TestFonts::cleanup()
{
    QCOMPARE(end(), QStringList());
}

void TestFonts::designedFamiliesDrawnInTheirStandIns_data()
{
    QTest::addColumn<bool>("inDocument");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("designed");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");

    QTest::newRow("text, Fixedsys") << true << u"Memo1"_s << u"Fixedsys"_s << u"monospace"_s << false << false;
    QTest::newRow("tag bar B, Times New Roman")
        << true << u"Bold"_s << u"Times New Roman"_s << u"serif"_s << true << false;
    QTest::newRow("tag bar I, Times New Roman")
        << true << u"Italic"_s << u"Times New Roman"_s << u"serif"_s << true << true;
    QTest::newRow("tag bar U, Times New Roman")
        << true << u"Underlime"_s << u"Times New Roman"_s << u"serif"_s << true << false;
    QTest::newRow("tag bar TH, System") << true << u"Button7"_s << u"System"_s << u"sans-serif"_s << true << false;
    QTest::newRow("About button, Times New Roman")
        << false << u"Button"_s << u"Times New Roman"_s << u"serif"_s << true << true;
    QTest::newRow("status bar, MS Sans Serif")
        << false << u"StatusBar1"_s << u"MS Sans Serif"_s << u"sans-serif"_s << false << false;
}

void TestFonts::designedFamiliesDrawnInTheirStandIns()
{
    QFETCH(bool, inDocument);
    QFETCH(QString, widget);
    QFETCH(QString, designed);
    QFETCH(QString, kind);
    QFETCH(bool, bold);
    QFETCH(bool, italic);

    const QWidget* w = inDocument ? form->findChild<QWidget*>(widget) : frame->findChild<QWidget*>(widget);
    QVERIFY2(w, qPrintable(widget));
    QCOMPARE(w->font().family(), designed);
    const QString pick = fontconfigPick(fontconfigKnowsNoAlias() ? designed + u',' + kind : designed);
    if (pick.isEmpty())
        QSKIP("fc-match is not installed");
    QCOMPARE(shownFamily(w), pick);

    const QFontInfo shown(w->font());
    QCOMPARE(shown.bold(), bold);
    QCOMPARE(shown.italic(), italic);
    QCOMPARE(shown.fixedPitch(), kind == u"monospace"_s);
}

QTEST_MAIN(TestFonts)
#include "tst_Fonts.moc"
