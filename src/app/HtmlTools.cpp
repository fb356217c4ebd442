#include "HtmlTools.h"

#include "Application.h"
#include "Document.h"
#include "DocumentFile.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "PageCheckDialog.h"
#include "PageCopy.h"
#include "TextView.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <algorithm>

namespace {

// The program's folder for the copies the browser is shown: it goes, with them, when the main window does
// (the program's end), or with the application where there is no main window.
class BrowserCopies : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    QTemporaryDir folder {QDir::temp().filePath(QStringLiteral("quillery-browser-XXXXXX"))};
};

QTemporaryDir& browserCopies()
{
    QObject* owner = TFrameForm::instance();
    if (!owner)
        owner = QCoreApplication::instance();
    // Looked up by type among the owner's children, so a second preview finds the first one's
    // folder instead of making another.
    auto* copies = owner->findChild<BrowserCopies*>(QString(), Qt::FindDirectChildrenOnly);
    if (!copies)
        copies = new BrowserCopies(owner);
    return copies->folder;
}

// The text scrolls the caret into its own view, whose last lines can lie past the document area's edge (a
// window taller than the area): the area scrolls too, by as little as shows the caret's line.
void revealCaret(QMdiArea* area, const TextView* memo)
{
    const QRect caret = memo->cursorRect();
    const QRect shown(memo->viewport()->mapTo(area->viewport(), caret.topLeft()), caret.size());
    const QRect room = area->viewport()->rect();
    const auto by = [](int from, int to, int first, int last) {
        if (to > last)
            return std::min(to - last, from - first);
        return from < first ? from - first : 0;
    };
    QScrollBar* down = area->verticalScrollBar();
    down->setValue(down->value() + by(shown.top(), shown.bottom(), room.top(), room.bottom()));
    QScrollBar* across = area->horizontalScrollBar();
    across->setValue(across->value() + by(shown.left(), shown.right(), room.left(), room.right()));
}

} // namespace

HtmlTools::HtmlTools(TEditForm* form)
    : QObject(form)
    , m_form(form)
{
}

PageCheckDialog* HtmlTools::pageCheck() const
{
    return m_pageCheck;
}

void HtmlTools::previewInBrowser()
{
    // An untitled, changed or deleted document takes the copy's way; when run returns false, url
    // is still empty and nothing is opened.
    const Document* document = m_form->document();
    const QString path = document->path();
    QUrl url;
    if (!path.isEmpty() && !document->isModified() && QFileInfo(path).isFile())
        url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    else if (!Application::run(m_form, [&] { url = QUrl::fromLocalFile(writeCopy()); }))
        return;
    if (!QDesktopServices::openUrl(url))
        Application::showFailure(m_form, tr("No web browser could be started to show %1.").arg(url.toDisplayString()));
}

QString HtmlTools::writeCopy() const
{
    const Document* document = m_form->document();
    const QString path = document->path();
    QTemporaryDir& folder = browserCopies();
    if (!folder.isValid())
        throw CommandError(tr("No temporary folder can be made for the page's copy: %1").arg(folder.errorString()));
    // Named after the document, so the browser shows a name the user knows.
    const QString name = path.isEmpty() ? QStringLiteral("untitled.html") : DocumentFile::fileNamePart(path);
    // The unique part goes in front, so page.htm keeps its extension and two previews of it don't
    // collide.
    QTemporaryFile copy(folder.filePath(QStringLiteral("XXXXXX-") + name));
    // Otherwise the file would be deleted when copy goes out of scope on return, before the
    // browser could read it.
    copy.setAutoRemove(false);
    if (!copy.open())
        throw CommandError(tr("Cannot make the page's copy in %1: %2")
                               .arg(QDir::toNativeSeparators(folder.path()), copy.errorString()));
    const QString copyPath = copy.fileName();
    copy.close();
    const QString text = document->text();
    PageCopy::write(copyPath, path.isEmpty() ? text : PageCopy::withBase(text, PageCopy::folderOf(path)));
    return copyPath;
}

void HtmlTools::checkPage()
{
    if (!m_pageCheck) {
        m_pageCheck = new PageCheckDialog(m_form->document(), m_form);
        m_pageCheck->setObjectName(QStringLiteral("PageCheckDialog"));
        connect(m_pageCheck, &PageCheckDialog::placeChosen, this, &HtmlTools::showDocument);
    }
    const QString name = m_form->windowTitle().trimmed();
    m_pageCheck->setWindowTitle(name.isEmpty() ? tr("Check Page") : tr("Check Page: %1").arg(name));
    m_pageCheck->check();
    // Where it does not cover the document, each time it comes up; where the user put it while it is up.
    if (!m_pageCheck->isVisible())
        m_pageCheck->placeBeside(m_form->window());
    m_pageCheck->show();
    m_pageCheck->raise();
    m_pageCheck->activateWindow();
}

void HtmlTools::showDocument()
{
    // The document window comes forward with the caret in view and the keys in its text.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(m_form->parentWidget())) {
        if (QMdiArea* area = sub->mdiArea()) {
            area->setActiveSubWindow(sub);
            revealCaret(area, m_form->memo());
        }
    }
    m_form->window()->activateWindow();
    m_form->setFocus(Qt::OtherFocusReason);
}

#include "HtmlTools.moc"
