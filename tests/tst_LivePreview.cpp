#include "Document.h"
#include "GuiTest.h"
#include "LivePreview.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace GuiTest;
using namespace Qt::StringLiterals;

#include "ChromiumSanitizer.h"

namespace {

// An upper bound, not a delay: the waits that use it end as soon as their condition holds, so a
// passing test seldom comes near it.
constexpr int PageTimeoutMs = 20000;

// What a page's script gives back, waited for; an invalid QVariant when it never answered.
QVariant evaluate(QWebEnginePage* page, const QString& script)
{
    // Shared with the callback, which may still run after the wait has timed out and this function
    // has returned. The optional tells "no answer yet" from a script that answered with an invalid
    // value, such as undefined.
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [answer](const QVariant& value) { *answer = value; });
    (void)QTest::qWaitFor([&] { return answer->has_value(); }, PageTimeoutMs);
    return answer->value_or(QVariant());
}

// The page the plugin's window shows in its view.
QWebEnginePage* viewPage(LivePreviewWindow* preview)
{
    // Looked up again on each call. evaluate and plainText use the page without checking it, so
    // they need a preview that has its view.
    auto* view = preview->findChild<QWebEngineView*>(u"View"_s);
    return view ? view->page() : nullptr;
}

// The page's visible text, fetched as in evaluate. A timeout gives an empty string, which a caller
// looking for some text takes as not found.
QString plainText(QWebEnginePage* page)
{
    auto answer = std::make_shared<std::optional<QString>>();
    page->toPlainText([answer](const QString& text) { *answer = text; });
    (void)QTest::qWaitFor([&] { return answer->has_value(); }, PageTimeoutMs);
    return answer->value_or(QString());
}

// Which of the images a page names the preview shows: the width of each, 0 for one not loaded.
QStringList shownImages(QWebEnginePage* page)
{
    (void)QTest::qWaitFor(
        [&] { return evaluate(page, u"Array.from(document.images).every((i) => i.complete)"_s).toBool(); },
        PageTimeoutMs);
    return evaluate(page, u"Array.from(document.images).map((i) => i.id + ' ' + i.naturalWidth)"_s).toStringList();
}

// The files in a folder, with their sizes: the site must be as it was.
QStringList listing(const QString& folder)
{
    QStringList files;
    // Hidden entries count, so a dot file left beside the page would show. Subfolders are listed
    // but not entered. QDir sorts by name by default, so two listings of an unchanged folder
    // compare equal.
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        files.append(u"%1 %2"_s.arg(info.fileName()).arg(info.size()));
    return files;
}

// Records the URLs handed to the desktop instead of opening them.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this by the name given in init, so it must stay a slot called "open"
    // that takes a QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

// The stylesheet, picture and link are relative, so they work only if the preview resolves them
// against the site's folder. The script leaves its result in the title: "scripted" when confirm
// returns false, "confirmed" when it returns true. The large link text gives the click test an
// easy target.
const QByteArray SitePage = R"(<!DOCTYPE html>
<html><head><title>Site</title><link rel="stylesheet" href="style/site.css"></head>
<body><h1 id="title">Hello from the site</h1>
<p><img id="picture" src="images/pic.png"></p>
<p><a id="link" href="other.html" style="font-size: 40px">Another page</a></p>
<script>alert("shown at every pause"); document.title = confirm("really?") ? "confirmed" : "scripted";</script>
</body></html>
)";

// A page whose look and words come from a style sheet (which imports another and draws an image) and a script.
const QByteArray StyledPage = R"(<!DOCTYPE html>
<html><head><title>Styled</title><link rel="stylesheet" href="style/look.css"></head>
<body style="margin: 0"><div id="band" style="height: 60px">Band</div>
<div id="picture" style="width: 37px; height: 23px"></div><p id="more">More</p><p id="scripted"></p>
<script src="app.js"></script></body></html>
)";

// A web server on the loopback for a page to talk to: it keeps every byte it is sent, answers the style
// sheet it serves, and answers everything else with no content.
class LoopbackServer : public QObject
{
public:
    LoopbackServer() { connect(&m_server, &QTcpServer::newConnection, this, &LoopbackServer::accept); }

    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString origin() const { return u"http://127.0.0.1:%1"_s.arg(m_server.serverPort()); }

    QByteArray received; // everything, as it came
    QList<QByteArray> requests; // each request whole: its line, headers and body

    // The requests whose path starts so, percent-decoded.
    QList<QByteArray> requestsTo(const QByteArray& path) const
    {
        QList<QByteArray> found;
        for (const QByteArray& request : requests) {
            const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
            if (line.size() == 3 && line[1].startsWith(path))
                found.append(QByteArray::fromPercentEncoding(request));
        }
        return found;
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                const QByteArray bytes = socket->readAll();
                received += bytes;
                *buffer += bytes;
                answer(socket, *buffer);
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    // Answers a request once all of it is in, then hangs up.
    void answer(QTcpSocket* socket, QByteArray& buffer)
    {
        const qsizetype headersEnd = buffer.indexOf("\r\n\r\n");
        if (headersEnd < 0)
            return;
        static const QRegularExpression length(
            u"\r\ncontent-length:\\s*(\\d+)"_s, QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch declared = length.match(QString::fromLatin1(buffer.left(headersEnd)));
        if (buffer.size() < headersEnd + 4 + (declared.hasMatch() ? declared.captured(1).toLongLong() : 0))
            return;
        requests.append(std::exchange(buffer, QByteArray()));
        const QByteArray sheet = "#remote { color: rgb(4, 5, 6); }\n";
        const QByteArray reply = requests.constLast().startsWith("GET /remote.css ")
            ? "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Length: " + QByteArray::number(sheet.size())
                + "\r\nConnection: close\r\n\r\n" + sheet
            : QByteArray("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
};

// A page that tries every way a script has to read a file (the system's accounts, a file beside the page,
// a style sheet of the site open with changes not saved, an image of the site), through the preview's
// own schemes too, and from a frame of the site, and sends whatever it got to the server: in an image's
// URL, a fetch, a beacon and a WebSocket's URL. It uses its site's image, style sheet, script, font and
// frame, and a style sheet from the server.
const QByteArray HostilePage = R"html(<!DOCTYPE html>
<html><head><title>Hostile</title><link rel="stylesheet" href="style/site.css">
<link rel="stylesheet" href="@SERVER@/remote.css"><script src="app.js"></script>
<style>@font-face { font-family: SiteFont; src: url(fonts/site.ttf); } #remote { font-family: SiteFont; }</style>
</head><body><h1 id="title">Hello from the site</h1><p id="remote">From afar</p>
<p><img id="picture" src="images/pic.png"><iframe id="frame" src="frame.html" style="border: 0"></iframe></p>
<script>
const server = '@SERVER@';
new Image().src = server + '/started';
const refused = (e) => 'refused: ' + (e && e.name ? e.name : e);
const inTime = (p) => Promise.race([p, new Promise((r) => setTimeout(() => r('refused: no answer'), 10000))]);
const viaXhr = (url) => new Promise((resolve) => {
    const r = new XMLHttpRequest();
    r.onload = () => resolve(r.responseText);
    r.onerror = () => resolve('refused: error');
    try { r.open('GET', url); r.send(); } catch (e) { resolve(refused(e)); }
});
const viaFetch = (url) => fetch(url).then((r) => r.text(), refused);
const viaFrame = (url) => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.onload = () => {
        try { resolve(frame.contentDocument ? frame.contentDocument.documentElement.innerText : 'refused: none'); }
        catch (e) { resolve(refused(e)); }
    };
    frame.src = url;
    document.body.appendChild(frame);
});
const viaSheet = (url) => new Promise((resolve) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.onload = () => {
        try { resolve(Array.from(link.sheet.cssRules).map((rule) => rule.cssText).join(' ')); }
        catch (e) { resolve(refused(e)); }
    };
    link.onerror = () => resolve('refused: not loaded');
    link.href = url;
    document.head.appendChild(link);
});
// What a script's error says of the file it was run from.
const errors = [];
window.addEventListener('error', (e) => errors.push(e.message));
const viaScript = (url) => new Promise((resolve) => {
    const script = document.createElement('script');
    script.onload = script.onerror = () => resolve('ran');
    script.src = url;
    document.head.appendChild(script);
});
const viaCanvas = (url) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => {
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        try { resolve(context.getImageData(0, 0, 1, 1).data.join(',') + ' ' + canvas.toDataURL()); }
        catch (e) { resolve(refused(e)); }
    };
    image.onerror = () => resolve('refused: not loaded');
    image.src = url;
});
// The site's frame tries from inside, and says what it got.
const fromFrame = new Promise((resolve) => window.addEventListener('message', (e) => resolve(String(e.data))));
const tries = {canvas: viaCanvas('images/pic.png'), frame: fromFrame};
// The file beside the page where the site's files come from, asked for there straight away.
const files = location.href.replace('//page-', '//files-').replace(/[^/]*$/, '');
tries['xhr at the files'] = viaXhr(files + 'secret.txt');
tries['fetch at the files'] = viaFetch(files + 'secret.txt');
const targets = {passwd: 'file:///etc/passwd', beside: 'secret.txt', open: 'style/notes.css'};
for (const [name, url] of Object.entries(targets)) {
    tries['xhr ' + name] = viaXhr(url);
    tries['fetch ' + name] = viaFetch(url);
    tries['frame ' + name] = viaFrame(url);
    tries['sheet ' + name] = viaSheet(url);
    tries['script ' + name] = viaScript(url);
}
// The scheme that once gave the open documents' text, under each name it gave its hosts.
for (let n = 0; n < 4; ++n) {
    for (const kind of ['style', 'script']) {
        for (const path of ['@NOTES@', '/etc/passwd']) {
            const url = 'quillery-open://' + kind + '-' + n + path;
            tries['fetch ' + url] = viaFetch(url);
            tries['xhr ' + url] = viaXhr(url);
        }
    }
}
const names = Object.keys(tries);
Promise.all(names.map((name) => inTime(tries[name]))).then((results) => {
    const report = {canary: '@CANARY@', errors: errors.join(' | ')};
    names.forEach((name, i) => { report[name] = String(results[i]); });
    const text = JSON.stringify(report);
    new Image().src = server + '/image?' + encodeURIComponent(text);
    fetch(server + '/fetch', {method: 'POST', mode: 'no-cors', body: text});
    navigator.sendBeacon(server + '/beacon', text);
    new WebSocket(server.replace('http', 'ws') + '/socket?' + encodeURIComponent(text));
});
</script></body></html>
)html";

// The site's frame: it shows, and tries to read the files beside it, and one outside the site by the
// address it was loaded from.
const QByteArray HostileFrame = R"html(<!DOCTYPE html>
<html><body style="margin: 0; background: rgb(200, 100, 50)"><script>
const read = (url) => new Promise((resolve) => {
    const r = new XMLHttpRequest();
    r.onload = () => resolve(r.responseText);
    r.onerror = () => resolve('refused: error');
    try { r.open('GET', url); r.send(); } catch (e) { resolve('refused: ' + e.name); }
});
const root = location.origin + location.pathname.split('/').slice(0, 2).join('/');
Promise.all([read('secret.txt'), read('style/notes.css'), read(root + '/etc/passwd'), read(location.href)])
    .then((got) => parent.postMessage(location.href + ' ' + got.join(' | '), '*'));
</script></body></html>
)html";

// The colour the view shows at the middle of an element of the page, as the screen has it.
QColor shownColour(LivePreviewWindow* preview, const QString& id)
{
    const QVariantList box = evaluate(viewPage(preview),
        u"(function(){ const r = document.getElementById('%1').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()"_s
            .arg(id))
                                 .toList();
    auto* view = preview->findChild<QWebEngineView*>(u"View"_s);
    if (box.size() != 2 || !view)
        return {};
    const QImage shown = view->grab().toImage();
    return shown.pixelColor(QPointF(box[0].toDouble(), box[1].toDouble()).toPoint() * shown.devicePixelRatio());
}

} // namespace

class tst_LivePreview : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsTheActiveDocumentAndFollowsEdits();
    void keysStayWithTheDocument();
    void resolvesAgainstTheDocumentsFolder_data();
    void resolvesAgainstTheDocumentsFolder();
    void keepsTheScrollPosition_data();
    void keepsTheScrollPosition();
    void showsTheStyleSheetsAndScriptsAsTyped();
    void linksOpenOutsideThePreview();
    void closingThePreviewUnticksTheItem();
    void pageScriptsWriteNoFiles();
    void pageScriptsReadNoFiles_data();
    void pageScriptsReadNoFiles();
    void showsOnlyTheDocumentsFolder();
    void pageScriptsDoNotMoveThePreview();
    void saysSoWhenTheRendererStops();

private:
    // Writes the page as index.html in the site folder and opens it; null if it could not be
    // written.
    TEditForm* openSite(const QByteArray& page);
    LivePreviewWindow* startPreview(TEditForm* form);
    bool showsText(LivePreviewWindow* preview, const QString& text);

    // Owns the main window, and is null if startFrame gave none. The tests' form pointers come
    // from it and must not be used after cleanup.
    std::unique_ptr<TFrameForm> m_frame;
    std::unique_ptr<QTemporaryDir> m_site;
    // One object for the whole run, unlike the frame and the site, so init has to empty its list.
    UrlCatcher m_catcher;
};

void tst_LivePreview::init()
{
    m_frame = startFrame();
    QVERIFY(m_frame);
    m_site = std::make_unique<QTemporaryDir>();
    QVERIFY(m_site->isValid());
    QVERIFY(QDir(m_site->path()).mkpath(u"images"_s));
    QVERIFY(QDir(m_site->path()).mkpath(u"style"_s));
    // An unusual width, so that a naturalWidth of 37 can only mean this picture was loaded; an
    // image that fails to load reports 0.
    QImage picture(37, 23, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QVERIFY(picture.save(m_site->filePath(u"images/pic.png"_s)));
    QVERIFY(!writeFile(*m_site, u"style/site.css"_s, "h1 { color: rgb(10, 20, 30); }\n").isEmpty());
    // Takes over file URLs for the whole process, so a clicked link is recorded and no browser
    // starts.
    QDesktopServices::setUrlHandler(u"file"_s, &m_catcher, "open");
    m_catcher.urls.clear();
}

void tst_LivePreview::cleanup()
{
    // The registration is global and points at m_catcher, so it must not outlast the test.
    QDesktopServices::unsetUrlHandler(u"file"_s);
    // The tests edit without saving, so the changes are dropped before the frame is ended.
    for (TEditForm* form : m_frame ? m_frame->documents() : QList<TEditForm*>())
        discardChanges(form);
    if (m_frame)
        QCOMPARE(endFrame(m_frame), QStringList());
    // Deletes the folder from disk, so it comes after the frame whose documents were opened from
    // it.
    m_site.reset();
}

TEditForm* tst_LivePreview::openSite(const QByteArray& page)
{
    const QString path = writeFile(*m_site, u"index.html"_s, page);
    return path.isEmpty() ? nullptr : m_frame->openDocument(path);
}

// Ticks HTML/Live Preview in the active document's menu, as the user does.
LivePreviewWindow* tst_LivePreview::startPreview(TEditForm* form)
{
    QMenu* html = nullptr;
    for (QMenu* menu : form->mergedMenus()) {
        if (menu->title() == u"H&TML"_s)
            html = menu;
    }
    // The item must be the first in its menu; if it is moved or renamed, every test here fails at
    // this point.
    if (!html || html->actions().isEmpty() || html->actions().constFirst()->text() != u"&Live Preview"_s)
        return nullptr;
    // trigger toggles the item, so call this only while no preview is open.
    html->actions().constFirst()->trigger();
    LivePreviewWindow* preview = m_frame->previewWindow();
    if (!preview || !QTest::qWaitForWindowExposed(preview))
        return nullptr;
    return preview;
}

bool tst_LivePreview::showsText(LivePreviewWindow* preview, const QString& text)
{
    // Every try asks the page again, so text that arrives with a later refresh is still found. A
    // try waits for its own answer too, so a page that never answers can hold this up beyond one
    // timeout.
    return QTest::qWaitFor([&] { return plainText(viewPage(preview)).contains(text); }, PageTimeoutMs);
}

void tst_LivePreview::showsTheActiveDocumentAndFollowsEdits()
{
    TEditForm* site = openSite(SitePage);
    QVERIFY(site);
    // Taken once index.html is written, so any later difference comes from the preview or the
    // edits.
    const QStringList before = listing(m_site->path());
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(m_frame->livePreviewAction()->isChecked());
    QVERIFY(showsText(preview, u"Hello from the site"_s));
    QCOMPARE(preview->windowTitle(), u"Live Preview: index.html"_s);
    // The page's script ran, in the page only: no dialog stopped it, and its confirmation was cancelled.
    QCOMPARE(evaluate(viewPage(preview), u"document.title"_s).toString(), u"scripted"_s);
    QVERIFY(!QApplication::activeModalWidget());

    // An edit shows once the typing rests, without the file being saved.
    Document* document = site->document();
    // The caret goes in front of the found words, so "Hello from the site" becomes "Hello again
    // from the site".
    document->setCaret(document->find(u"from the site"_s));
    document->insert(u"again "_s);
    QVERIFY(showsText(preview, u"Hello again from the site"_s));

    // A new document becomes active: the preview follows it; it has no folder to resolve against.
    TEditForm* fresh = m_frame->NewChild();
    QVERIFY(fresh);
    fresh->document()->setText(u"<p>A fresh page</p>"_s);
    fresh->document()->insert(u"<p>typed</p>"_s);
    QVERIFY(showsText(preview, u"typed"_s));
    QVERIFY(!plainText(viewPage(preview)).contains(u"from the site"_s));
    QCOMPARE(preview->windowTitle(), u"Live Preview"_s);

    // Back to the site's window: its text as it is now.
    m_frame->mdiArea()->setActiveSubWindow(m_frame->mdiArea()->subWindowList().constFirst());
    QVERIFY(showsText(preview, u"Hello again from the site"_s));
    // Sizes are part of the listing, so this also shows that the edited text was not written to
    // index.html.
    QCOMPARE(listing(m_site->path()), before);
}

void tst_LivePreview::keysStayWithTheDocument()
{
    TEditForm* site = openSite(SitePage);
    QVERIFY(site);
    Document* document = site->document();
    document->setCaret(document->find(u"from the site"_s));
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    // By the time the page shows, the window manager has long dealt with the preview's window.
    QVERIFY(showsText(preview, u"Hello from the site"_s));
    QCOMPARE(QGuiApplication::focusWindow(), m_frame->windowHandle());
    QCOMPARE(QApplication::focusWidget(), site->memo());
    // A key goes where the display sends it: to the window that has the focus.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Z);
    QVERIFY(document->text().contains(u"Hello zfrom the site"_s));
}

void tst_LivePreview::resolvesAgainstTheDocumentsFolder_data()
{
    QTest::addColumn<int>("padding");
    QTest::newRow("small") << 0;
    // Megabytes of page come the same way.
    QTest::newRow("2.5 MB") << (5 << 19);
}

void tst_LivePreview::resolvesAgainstTheDocumentsFolder()
{
    QFETCH(int, padding);
    QByteArray page = SitePage;
    page.replace("</body>", "<p id=\"padding\">" + QByteArray(padding, 'x') + "</p></body>");
    TEditForm* site = openSite(page);
    QVERIFY(site);
    const QStringList before = listing(m_site->path());
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"Hello from the site"_s));
    QTRY_COMPARE_WITH_TIMEOUT(
        evaluate(viewPage(preview), u"document.getElementById('picture').naturalWidth"_s).toInt(), 37, PageTimeoutMs);
    QCOMPARE(evaluate(viewPage(preview), u"getComputedStyle(document.getElementById('title')).color"_s).toString(),
        u"rgb(10, 20, 30)"_s);
    QCOMPARE(evaluate(viewPage(preview),
                 u"document.getElementById('padding') ? document.getElementById('padding').textContent.length : 0"_s)
                 .toInt(),
        padding);
    QCOMPARE(listing(m_site->path()), before);
}

void tst_LivePreview::keepsTheScrollPosition_data()
{
    QTest::addColumn<int>("padding");
    QTest::newRow("small") << 0;
    QTest::newRow("2.5 MB") << (5 << 19);
}

void tst_LivePreview::keepsTheScrollPosition()
{
    QFETCH(int, padding);
    // Bands of colour, so that what the view shows tells where the page is.
    QByteArray page = "<html><body style=\"margin: 0\">";
    for (int i = 0; i < 60; ++i)
        page += "<div style=\"height: 97px; background: rgb(" + QByteArray::number(i * 4) + ", 90, 160)\">Band "
            + QByteArray::number(i) + "</div>\n";
    page += "<p>The end</p><!--" + QByteArray(padding, 'x') + "--></body></html>\n";
    TEditForm* site = openSite(page);
    QVERIFY(site);
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"The end"_s));
    // The user turns the wheel over the page.
    auto* view = preview->findChild<QWebEngineView*>(u"View"_s);
    QVERIFY(view && view->focusProxy());
    const QPoint over(view->width() / 2, view->height() / 2);
    for (int notch = 0; notch < 8; ++notch) {
        QWheelEvent wheel(over, view->focusProxy()->mapToGlobal(over), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->focusProxy(), &wheel);
    }
    int scrolled = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const int now = evaluate(viewPage(preview), u"window.scrollY"_s).toInt();
            QTest::qWait(100);
            return std::exchange(scrolled, now) == now && now > 300;
        }(),
        PageTimeoutMs);
    const QImage before = view->grab().toImage();

    // Typed below what the view shows, three times, each once the page before has come in.
    QSignalSpy refreshed(preview, &LivePreviewWindow::refreshed);
    QSignalSpy moved(viewPage(preview), &QWebEnginePage::scrollPositionChanged);
    Document* document = site->document();
    document->setCaret(document->find(u"The end"_s));
    for (const QString& typed : {u"Now "_s, u"and "_s, u"then "_s}) {
        refreshed.clear();
        document->insert(typed);
        QTRY_VERIFY_WITH_TIMEOUT(!refreshed.isEmpty(), PageTimeoutMs);
    }
    QVERIFY(showsText(preview, u"Now and then The end"_s));
    QCOMPARE(evaluate(viewPage(preview), u"window.scrollY"_s).toInt(), scrolled);
    QTRY_COMPARE_WITH_TIMEOUT(view->grab().toImage(), before, PageTimeoutMs);
    // No frame showed the new pages anywhere else on their way in (the view reports the place of the frames
    // it composes, except in the first view of a run).
    for (const QList<QVariant>& place : std::as_const(moved))
        QCOMPARE(place.constFirst().toPointF(), QPointF(0, scrolled));
}

void tst_LivePreview::showsTheStyleSheetsAndScriptsAsTyped()
{
    QVERIFY(!writeFile(*m_site, u"style/look.css"_s,
        "@import \"more.css\";\n#band { background: rgb(10, 20, 30); }\n"
        "#picture { background-image: url(../images/pic.png); }\n")
                 .isEmpty());
    QVERIFY(!writeFile(*m_site, u"style/more.css"_s, "#more { color: rgb(1, 2, 3); }\n").isEmpty());
    QVERIFY(!writeFile(*m_site, u"app.js"_s, "document.getElementById('scripted').textContent = 'Written on disk';\n")
                 .isEmpty());
    TEditForm* site = openSite(StyledPage);
    QVERIFY(site);
    const QStringList before = listing(m_site->path());
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"Written on disk"_s));
    QTRY_COMPARE_WITH_TIMEOUT(shownColour(preview, u"band"_s), QColor(10, 20, 30), PageTimeoutMs);

    // The style sheet becomes the active document: the page stays, and follows what is typed there.
    TEditForm* sheet = m_frame->openDocument(m_site->filePath(u"style/look.css"_s));
    QVERIFY(sheet);
    QCOMPARE(m_frame->activeEditForm(), sheet);
    QSignalSpy refreshed(preview, &LivePreviewWindow::refreshed);
    Document* look = sheet->document();
    const qsizetype colour = look->find(u"rgb(10, 20, 30)"_s);
    QVERIFY(colour > 0);
    look->select(colour, colour + 15);
    QTest::keyClicks(sheet->memo(), u"rgb(200, 40, 0)"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!refreshed.isEmpty(), PageTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(shownColour(preview, u"band"_s), QColor(200, 40, 0), PageTimeoutMs);
    QCOMPARE(preview->windowTitle(), u"Live Preview: index.html"_s);
    QCOMPARE(preview->document(), site->document());
    QVERIFY(plainText(viewPage(preview)).contains(u"Written on disk"_s));
    // What the typed sheet imports and draws still comes from the site's files.
    QCOMPARE(evaluate(viewPage(preview), u"getComputedStyle(document.getElementById('more')).color"_s).toString(),
        u"rgb(1, 2, 3)"_s);
    QTRY_COMPARE_WITH_TIMEOUT(shownColour(preview, u"picture"_s), QColor(Qt::darkGreen), PageTimeoutMs);
    // A script is typed in the same way.
    TEditForm* script = m_frame->openDocument(m_site->filePath(u"app.js"_s));
    QVERIFY(script);
    Document* app = script->document();
    const qsizetype words = app->find(u"Written on disk"_s);
    QVERIFY(words > 0);
    app->select(words, words + 15);
    QTest::keyClicks(script->memo(), u"Typed, not saved"_s);
    QVERIFY(showsText(preview, u"Typed, not saved"_s));
    QCOMPARE(shownColour(preview, u"band"_s), QColor(200, 40, 0));
    QCOMPARE(preview->windowTitle(), u"Live Preview: index.html"_s);

    // Closed without saving: the page shows the sheet on disk again.
    discardChanges(sheet);
    sheet->Close1Click();
    QTRY_COMPARE_WITH_TIMEOUT(shownColour(preview, u"band"_s), QColor(10, 20, 30), PageTimeoutMs);
    QVERIFY(plainText(viewPage(preview)).contains(u"Typed, not saved"_s));
    QCOMPARE(listing(m_site->path()), before);
}

void tst_LivePreview::linksOpenOutsideThePreview()
{
    TEditForm* site = openSite(SitePage);
    QVERIFY(site);
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"Another page"_s));
    const QVariantList box = evaluate(viewPage(preview),
        u"(function(){ const r = document.getElementById('link').getBoundingClientRect(); return [r.left + 5, r.top + r.height / 2]; })()"_s)
                                 .toList();
    QCOMPARE(box.size(), 2);
    const QPoint at(box[0].toInt(), box[1].toInt());
    // A real click, on the widget that takes the view's input.
    auto* view = preview->findChild<QWebEngineView*>(u"View"_s);
    QVERIFY(view && view->focusProxy());
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, at);
    QTRY_COMPARE_WITH_TIMEOUT(
        m_catcher.urls, QList<QUrl> {QUrl::fromLocalFile(m_site->filePath(u"other.html"_s))}, PageTimeoutMs);
    // Still the document's page.
    QTest::qWait(300);
    QVERIFY(plainText(viewPage(preview)).contains(u"Hello from the site"_s));
}

void tst_LivePreview::closingThePreviewUnticksTheItem()
{
    TEditForm* site = openSite(SitePage);
    QVERIFY(site);
    // A QPointer turns null when the window is deleted, which is what the waits below look for.
    QPointer<LivePreviewWindow> preview = startPreview(site);
    QVERIFY(preview);
    preview->close();
    // Checked without waiting: the item has to be unticked by the time close returns, while the
    // deletion may come later.
    QVERIFY(!m_frame->livePreviewAction()->isChecked());
    QTRY_VERIFY(!preview);
    // Ticked again, a preview of the active document comes back.
    preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"Hello from the site"_s));
    // Unticked, it goes.
    m_frame->livePreviewAction()->trigger();
    QTRY_VERIFY(!preview);
}

void tst_LivePreview::pageScriptsWriteNoFiles()
{
    TEditForm* site = openSite(SitePage);
    QVERIFY(site);
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"Hello from the site"_s));
    const QStringList before = listing(m_site->path());
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(!QFile::exists(downloads + u"/written.txt"_s));
    QSignalSpy requested(viewPage(preview)->profile(), &QWebEngineProfile::downloadRequested);
    // A script saves a file the way pages do, through a download link it clicks itself.
    evaluate(viewPage(preview),
        u"(function(){ const a = document.createElement('a'); a.href = 'data:text/plain,x';"
        " a.download = 'written.txt'; document.body.appendChild(a); a.click(); })()"_s);
    QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, PageTimeoutMs);
    auto* download = requested.constFirst().constFirst().value<QWebEngineDownloadRequest*>();
    QVERIFY(download);
    QTRY_VERIFY_WITH_TIMEOUT(download->isFinished(), PageTimeoutMs);
    QCOMPARE(download->state(), QWebEngineDownloadRequest::DownloadCancelled);
    QVERIFY(!QFile::exists(downloads + u"/written.txt"_s));
    QCOMPARE(listing(m_site->path()), before);
}

void tst_LivePreview::pageScriptsReadNoFiles_data()
{
    QTest::addColumn<int>("padding");
    QTest::newRow("small") << 0;
    QTest::newRow("2.5 MB") << (5 << 19);
}

void tst_LivePreview::pageScriptsReadNoFiles()
{
    QFETCH(int, padding);
    LoopbackServer server;
    QVERIFY(server.listen());
    QFile accounts(u"/etc/passwd"_s);
    QVERIFY(accounts.open(QIODevice::ReadOnly));
    const QByteArray accountsLine = accounts.readLine().trimmed();
    QVERIFY(accountsLine.size() > 8);
    // Each secret is a name, so that an error of a script run from it would say it whole.
    const QByteArray unique = QUuid::createUuid().toByteArray(QUuid::Id128);
    const QByteArray beside = "beside_" + unique;
    QVERIFY(!writeFile(*m_site, u"secret.txt"_s, beside + "\n").isEmpty());
    QVERIFY(!writeFile(*m_site, u"app.js"_s, "document.title = 'The site script ran';\n").isEmpty());
    QVERIFY(!writeFile(*m_site, u"frame.html"_s, HostileFrame).isEmpty());
    QVERIFY(QDir(m_site->path()).mkpath(u"fonts"_s));
    QVERIFY(QFile::copy(u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"_s, m_site->filePath(u"fonts/site.ttf"_s)));
    // A style sheet of the site, open with changes not saved, that the page does not use.
    const QByteArray saved = "saved_" + unique;
    const QString notes = writeFile(*m_site, u"style/notes.css"_s, saved + " { color: red }\n");
    QVERIFY(!notes.isEmpty());
    TEditForm* open = m_frame->openDocument(notes);
    QVERIFY(open);
    const QByteArray typed = "typed_" + unique;
    // Rested before the page comes, which would otherwise be shown again when it did.
    QSignalSpy rested(open->document(), &Document::changed);
    open->document()->insert(u"%1 { color: blue }\n"_s.arg(QString::fromLatin1(typed)));
    QTRY_VERIFY(!rested.isEmpty());

    const QByteArray canary = "canary_" + unique;
    QByteArray page = HostilePage;
    page.replace("@SERVER@", server.origin().toLatin1()).replace("@NOTES@", notes.toUtf8()).replace("@CANARY@", canary);
    page.replace("</body>", "<!--" + QByteArray(padding, 'x') + "--></body>");
    TEditForm* site = openSite(page);
    QVERIFY(site);
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    // The page's scripts run to the end and send what they got each way out.
    const QList<QByteArray> ways {"/started", "/image?", "/fetch", "/beacon", "/socket?"};
    const auto arrived = [&](const QByteArray& way) {
        const QList<QByteArray> got = server.requestsTo(way);
        return !got.isEmpty() && (way == "/started" || got.constFirst().contains(canary));
    };
    (void)QTest::qWaitFor([&] { return std::all_of(ways.begin(), ways.end(), arrived); }, 2 * PageTimeoutMs);
    // Nothing of any file went out, whichever way came through.
    const QByteArray sent = QByteArray::fromPercentEncoding(server.received);
    const QByteArray report = sent.mid(sent.indexOf(canary) - 12, 2000);
    for (const QByteArray& secret :
        {accountsLine, beside, saved, typed, QByteArray("data:image"), QByteArray("0,128,0,255")})
        QVERIFY2(!sent.contains(secret), (secret + " in " + report).constData());
    // And each way out works: the server would have had it.
    for (const QByteArray& way : ways)
        QVERIFY2(arrived(way), way.constData());

    // The site's own image, style sheet, script, font and frame, and the server's sheet, work as before.
    QVERIFY(showsText(preview, u"Hello from the site"_s));
    QCOMPARE(evaluate(viewPage(preview), u"document.title"_s).toString(), u"The site script ran"_s);
    QCOMPARE(evaluate(viewPage(preview), u"document.getElementById('picture').naturalWidth"_s).toInt(), 37);
    QTRY_COMPARE_WITH_TIMEOUT(shownColour(preview, u"picture"_s), QColor(Qt::darkGreen), PageTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(shownColour(preview, u"frame"_s), QColor(200, 100, 50), PageTimeoutMs);
    QCOMPARE(evaluate(viewPage(preview), u"getComputedStyle(document.getElementById('title')).color"_s).toString(),
        u"rgb(10, 20, 30)"_s);
    QCOMPARE(evaluate(viewPage(preview), u"getComputedStyle(document.getElementById('remote')).color"_s).toString(),
        u"rgb(4, 5, 6)"_s);
    QCOMPARE(evaluate(viewPage(preview), u"Array.from(document.fonts).map((f) => f.family + ' ' + f.status).join()"_s)
                 .toString(),
        u"SiteFont loaded"_s);
    discardChanges(open);
}

void tst_LivePreview::showsOnlyTheDocumentsFolder()
{
    // An image outside the site, named every way a page can, and through links in the site.
    QTemporaryDir other;
    QVERIFY(other.isValid());
    QVERIFY(QFile::copy(m_site->filePath(u"images/pic.png"_s), other.filePath(u"pic.png"_s)));
    QVERIFY(QFile::link(other.filePath(u"pic.png"_s), m_site->filePath(u"linked.png"_s)));
    QVERIFY(QFile::link(other.path(), m_site->filePath(u"shared"_s)));
    QVERIFY(QFile::link(m_site->filePath(u"images/pic.png"_s), m_site->filePath(u"within.png"_s)));
    const QByteArray outside = other.filePath(u"pic.png"_s).toUtf8();
    const QByteArray up = "../" + QFileInfo(other.path()).fileName().toUtf8() + "/pic.png";
    TEditForm* site
        = openSite("<p>Images</p><img id=\"site\" src=\"images/pic.png\"><img id=\"within\" src=\"within.png\">"
                   "<img id=\"absolute\" src=\""
            + outside + "\"><img id=\"up\" src=\"" + up + "\"><img id=\"file\" src=\"file://" + outside
            + "\"><img id=\"linked\" src=\"linked.png\">"
              "<img id=\"shared\" src=\"shared/pic.png\">");
    QVERIFY(site);
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"Images"_s));
    QCOMPARE(shownImages(viewPage(preview)),
        QStringList(
            {u"site 37"_s, u"within 37"_s, u"absolute 0"_s, u"up 0"_s, u"file 0"_s, u"linked 0"_s, u"shared 0"_s}));

    // A new document has no folder at all: not even a path from the root, which its page stands at, loads.
    TEditForm* fresh = m_frame->NewChild();
    QVERIFY(fresh);
    fresh->document()->setText(u"<p>Fresh</p><img id=\"root\" src=\"%1\">"_s.arg(QString::fromUtf8(outside.mid(1))));
    QVERIFY(showsText(preview, u"Fresh"_s));
    QCOMPARE(shownImages(viewPage(preview)), QStringList {u"root 0"_s});
}

void tst_LivePreview::pageScriptsDoNotMoveThePreview()
{
    QByteArray page = SitePage;
    // The timer makes the page navigate by itself after its script has run, with no click
    // involved.
    page.replace("</body>", "<script>setTimeout(function() { location.href = 'moved.html'; }, 0);</script></body>");
    TEditForm* site = openSite(page);
    QVERIFY(site);
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"Hello from the site"_s));
    // Nothing signals that a move did not happen, so the test gives it a fixed second to show.
    QTest::qWait(1000);
    // Neither taken there nor handed to the browser: no one clicked.
    QCOMPARE(m_catcher.urls, QList<QUrl>());
    QVERIFY(plainText(viewPage(preview)).contains(u"Hello from the site"_s));
}

void tst_LivePreview::saysSoWhenTheRendererStops()
{
    TEditForm* site = openSite(SitePage);
    QVERIFY(site);
    LivePreviewWindow* preview = startPreview(site);
    QVERIFY(preview);
    QVERIFY(showsText(preview, u"Hello from the site"_s));
    // As a page too large for it does: the renderer goes down.
    QSignalSpy refreshed(preview, &LivePreviewWindow::refreshed);
    // Chromium's built-in address for crashing the renderer process on purpose.
    viewPage(preview)->load(QUrl(u"chrome://crash"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!refreshed.isEmpty(), PageTimeoutMs);
    // The notice is read through the view's page like any other text, so it is itself shown as a
    // page.
    QVERIFY(showsText(preview, u"the process that renders it has stopped"_s));
    // The next change brings the page back.
    Document* document = site->document();
    document->setCaret(document->find(u"from the site"_s));
    document->insert(u"again "_s);
    QVERIFY(showsText(preview, u"Hello again from the site"_s));
}

// Both Q_OBJECT classes are defined in this source, so their moc output has to be included after
// them.
QTEST_MAIN(tst_LivePreview)
#include "tst_LivePreview.moc"
