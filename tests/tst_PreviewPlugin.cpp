#include "GuiTest.h"
#include "LivePreview.h"

#include <QFile>
#include <QMenu>
#include <QSignalSpy>

using namespace GuiTest;
using namespace Qt::StringLiterals;

#include "ChromiumSanitizer.h"

namespace {

// Whether a library whose file name contains name is mapped into this process.
bool mapped(const QByteArray& name)
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

// HTML/Live Preview in the document window's menu, as the user finds it.
QAction* livePreviewItem(TEditForm* form)
{
    for (QMenu* menu : form->mergedMenus()) {
        if (menu->title() == u"H&TML"_s && !menu->actions().isEmpty()
            && menu->actions().constFirst()->text() == u"&Live Preview"_s)
            return menu->actions().constFirst();
    }
    return nullptr;
}

} // namespace

// The live preview's plugin: Qt WebEngine is loaded into the process only once the preview is asked for.
// Built twice: beside the program's build folders, where it finds the plugin, and one folder further down
// (QUILLERY_NO_PLUGIN), where the plugin is missing as it is from a broken installation.
class tst_PreviewPlugin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
#ifdef QUILLERY_NO_PLUGIN
    void saysWhyWhenThePluginIsMissing();
#else
    void loadsWebEngineOnlyWhenAsked();
#endif

private:
    std::unique_ptr<TFrameForm> m_frame;
};

void tst_PreviewPlugin::init()
{
    m_frame = startFrame();
    QVERIFY(m_frame);
}

void tst_PreviewPlugin::cleanup()
{
    for (TEditForm* form : m_frame ? m_frame->documents() : QList<TEditForm*>())
        discardChanges(form);
    if (m_frame)
        QCOMPARE(endFrame(m_frame), QStringList());
}

#ifdef QUILLERY_NO_PLUGIN

void tst_PreviewPlugin::saysWhyWhenThePluginIsMissing()
{
    TEditForm* form = m_frame->NewChild();
    QVERIFY(form);
    QAction* item = livePreviewItem(form);
    QVERIFY(item);
    const auto answer = answerMessageBox(QMessageBox::Ok);
    item->trigger();
    QTRY_VERIFY(answer->answered);
    QVERIFY2(answer->text.startsWith(u"The live preview cannot be shown: "_s), qPrintable(answer->text));
    // QPluginLoader's reason names the file it looked for.
    QVERIFY2(answer->text.contains(u"quillery_preview"_s), qPrintable(answer->text));
    QVERIFY(!item->isChecked());
    QVERIFY(!m_frame->previewWindow());
    QVERIFY(!mapped("libQt6WebEngineCore"));
    // The document window goes on as before.
    form->document()->replace(0, 0, u"still here"_s);
    QVERIFY(form->document()->text().startsWith(u"still here"_s));
}

#else

void tst_PreviewPlugin::loadsWebEngineOnlyWhenAsked()
{
    TEditForm* form = m_frame->NewChild();
    QVERIFY(form);
    for (const char* library : {"libQt6WebEngineCore", "libQt6Quick", "libQt6Qml"})
        QVERIFY2(!mapped(library), library);
    QAction* item = livePreviewItem(form);
    QVERIFY(item);
    item->trigger();
    QVERIFY(item->isChecked());
    LivePreviewWindow* preview = m_frame->previewWindow();
    QVERIFY(preview);
    QVERIFY(QTest::qWaitForWindowExposed(preview));
    QCOMPARE(preview->document(), form->document());
    QVERIFY(mapped("libQt6WebEngineCore"));
    QVERIFY(mapped("quillery_preview"));
    // The engine, set up this late, shows pages: each change to the text is shown again.
    QSignalSpy refreshed(preview, &LivePreviewWindow::refreshed);
    form->document()->replace(0, 0, u"<h1>Loaded late</h1>"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!refreshed.isEmpty(), 20000);
    item->trigger();
    QVERIFY(!item->isChecked());
    QTRY_VERIFY(!m_frame->previewWindow());
}

#endif

QTEST_MAIN(tst_PreviewPlugin)
#include "tst_PreviewPlugin.moc"
