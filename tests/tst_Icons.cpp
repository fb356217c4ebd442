#include "GuiTest.h"
#include "Mdiedit.h"
#include "Mdiframe.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <algorithm>

using namespace GuiTest;
using namespace Qt::StringLiterals;

namespace {

// The file bar: each button, the desktop icon it takes, and the program's own picture where the desktop's
// theme has none.
struct FileBarButton
{
    const char* button;
    const char* themeName;
    const char* picture;
};

constexpr FileBarButton fileBar[] = {
    {"SpeedButton19", "document-new", ":/icons/new.svg"},
    {"SpeedButton20", "document-open", ":/icons/open.svg"},
    {"SpeedButton21", "document-print", ":/icons/print.svg"},
    {"SpeedButton22", "document-save", ":/icons/save.svg"},
    {"SpeedButton25", "edit-cut", ":/icons/cut.svg"},
    {"SpeedButton26", "edit-copy", ":/icons/copy.svg"},
    {"SpeedButton27", "edit-paste", ":/icons/paste.svg"},
    {"SpeedButton28", "edit-delete", ":/icons/delete.svg"},
};

// A colour of its own for each theme icon, so a picture shows which name it was found under.
QColor themeColour(int index)
{
    return QColor::fromHsv(index * 40, 255, 200);
}

// Writes an icon theme holding the file bar's names, each a square of its own colour.
bool writeTheme(const QTemporaryDir& dir, const QString& name, bool withIcons)
{
    QDir root(dir.path());
    if (!root.mkpath(name + u"/scalable/actions"_s))
        return false;
    QFile index(root.filePath(name + u"/index.theme"_s));
    if (!index.open(QIODevice::WriteOnly))
        return false;
    index.write("[Icon Theme]\nName=" + name.toUtf8()
        + "\nDirectories=scalable/actions\n\n[scalable/actions]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    if (!withIcons)
        return true;
    for (int i = 0; i < int(std::size(fileBar)); ++i) {
        const QByteArray svg
            = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><rect width=\"16\" "
              "height=\"16\" fill=\""
            + themeColour(i).name().toLatin1() + "\"/></svg>";
        QFile icon(root.filePath(name + u"/scalable/actions/"_s + QLatin1String(fileBar[i].themeName) + u".svg"_s));
        if (!icon.open(QIODevice::WriteOnly) || icon.write(svg) != svg.size())
            return false;
    }
    return true;
}

QImage picture(const QIcon& icon, QIcon::Mode mode = QIcon::Normal)
{
    return icon.pixmap(QSize(16, 16), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The pixels of an image drawn on a background that stand out from it: their lightness differs by at least
// `difference` on a scale of 255.
int pixelsStandingOut(const QImage& image, const QColor& background, int difference)
{
    QImage shown(image.size(), QImage::Format_RGB32);
    shown.fill(background);
    QPainter(&shown).drawImage(0, 0, image);
    const int bg = qGray(background.rgb());
    int count = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x)
            count += qAbs(qGray(shown.pixel(x, y)) - bg) >= difference;
    }
    return count;
}

QPalette darkPalette()
{
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    return dark;
}

} // namespace

class TestIcons : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileBarTakesTheDesktopsIcons_data();
    void fileBarTakesTheDesktopsIcons();
    void picturesReadOnLightAndDark_data();
    void picturesReadOnLightAndDark();

private:
    QTemporaryDir themes;
    QStringList searchPaths;
    QString themeName;
    std::unique_ptr<TFrameForm> frame;
};

void TestIcons::initTestCase()
{
    QVERIFY(writeTheme(themes, u"full"_s, true));
    QVERIFY(writeTheme(themes, u"empty"_s, false));
    searchPaths = QIcon::themeSearchPaths();
    themeName = QIcon::themeName();
}

void TestIcons::init()
{
    failOnConnectWarnings();
}

void TestIcons::cleanup()
{
    if (frame)
        QCOMPARE(endFrame(frame), QStringList());
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

void TestIcons::fileBarTakesTheDesktopsIcons_data()
{
    QTest::addColumn<bool>("themeHasThem");
    QTest::newRow("the desktop's theme has them") << true;
    QTest::newRow("the desktop's theme has none") << false;
}

void TestIcons::fileBarTakesTheDesktopsIcons()
{
    QFETCH(bool, themeHasThem);
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName(themeHasThem ? u"full"_s : u"empty"_s);
    frame = startFrame();
    QVERIFY(frame);
    TEditForm* form = frame->NewChild();

    for (int i = 0; i < int(std::size(fileBar)); ++i) {
        const auto* button = form->findChild<QToolButton*>(QLatin1String(fileBar[i].button));
        QVERIFY2(button, fileBar[i].button);
        const QImage shown = picture(button->icon());
        if (themeHasThem)
            QCOMPARE(QColor(shown.pixel(8, 8)).name(), themeColour(i).name());
        else
            QVERIFY2(shown == picture(QIcon(QLatin1String(fileBar[i].picture))), fileBar[i].button);
    }
}

void TestIcons::picturesReadOnLightAndDark_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("enabled");
    const QStringList pictures = QDir(u":/icons"_s).entryList({u"*.svg"_s});
    QVERIFY(pictures.size() > int(std::size(fileBar)));
    for (const QString& name : pictures) {
        // The window icons are never shown disabled.
        const bool button = std::any_of(std::begin(fileBar), std::end(fileBar),
            [&](const FileBarButton& b) { return u":/icons/"_s + name == QLatin1String(b.picture); });
        for (bool dark : {false, true}) {
            for (bool enabled : {true, false}) {
                if (!enabled && !button)
                    continue;
                QTest::addRow("%s, %s, %s", qPrintable(name), dark ? "dark" : "light", enabled ? "enabled" : "disabled")
                    << u":/icons/"_s + name << dark << enabled;
            }
        }
    }
}

void TestIcons::picturesReadOnLightAndDark()
{
    QFETCH(QString, path);
    QFETCH(bool, dark);
    QFETCH(bool, enabled);
    const QPalette palette = dark ? darkPalette() : QPalette(QColor(0xef, 0xef, 0xef));
    QImage image = picture(QIcon(path));
    QVERIFY(!image.isNull());
    if (!enabled) {
        // Greyed as the style greys a disabled button's picture, against that palette.
        QStyleOption option;
        option.palette = palette;
        image = QApplication::style()
                    ->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(image), &option)
                    .toImage()
                    .convertToFormat(QImage::Format_ARGB32);
    }
    const QColor background = palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Button);
    // A picture a person can make out: at least an eighth of its square stands out from the button, by a
    // quarter of the scale; a disabled one is meant to look faded, but not to vanish.
    const int standingOut = pixelsStandingOut(image, background, enabled ? 64 : 32);
    QVERIFY2(standingOut >= image.width() * image.height() / 8,
        qPrintable(u"%1 of %2 pixels stand out"_s.arg(standingOut).arg(image.width() * image.height())));
}

QTEST_MAIN(TestIcons)
#include "tst_Icons.moc"
