#include "Mdiframe.h"

#include "Application.h"
#include "CommandLine.h"
#include "Document.h"
#include "DocumentLoader.h"
#include "FindDialog.h"
#include "FindInFilesDialog.h"
#include "Fonts.h"
#include "LivePreview.h"
#include "Mdiedit.h"
#include "RecoveryDialog.h"
#include "TextView.h"
#include "ui_Mdiframe.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTabBar>
#include <QTimer>
#include <algorithm>

QPointer<TFrameForm> TFrameForm::s_frameForm;

namespace {

constexpr int StatusPanelWidth = 200;

// Where the index-th window of a cascade goes: down and right by a title bar's height, starting again at the
// top left after eight.
QPoint cascadePosition(const QMdiSubWindow* sub, int index)
{
    QStyleOptionTitleBar option;
    option.initFrom(sub);
    const int step = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, sub);
    return QPoint(1, 1) * (index % 8 * step);
}

int groupIndex(const QAction* barItem)
{
    if (const QMenu* menu = barItem->menu<QMenu*>())
        return menu->property("groupIndex").toInt();
    return barItem->property("groupIndex").toInt();
}

const QStringList NewDocumentTemplate = {
    QStringLiteral("<HTML>"),
    QStringLiteral("<HEAD><TITLE><H1>"),
    QStringLiteral("My Web Page Name"),
    QStringLiteral("</H1></TITLE></HEAD>"),
    QStringLiteral("<HR>"),
    QString(),
    QStringLiteral("<Frameset Cols=\"168,32\" Frameborder=\"No\">"),
    QStringLiteral("<Frame Src=\"left_frm.htm\" Name=\"LeftFrame\">"),
    QStringLiteral("<Frame Src=\"rght_frm.htm\" Name=\"RightFrame\""),
    QStringLiteral("       Scrolling=Auto MarginWidth=0>"),
    QStringLiteral("</Frameset>"),
    QStringLiteral("<BODY background=\"\" >"),
    QString(),
    QStringLiteral("</BODY>"),
    QStringLiteral("<HR>"),
    QStringLiteral("</HTML>"),
};

// The About group's credits, line by line; the blank lines hold spaces.
const QStringList CreditsLines = {
    QStringLiteral("          "),
    QStringLiteral("            "),
    QStringLiteral("            "),
    QStringLiteral("        HTML  Editor       "),
    QStringLiteral("  "),
    QStringLiteral("              "),
    QStringLiteral("  The Quillery"),
    QStringLiteral("  developers"),
    QString(),
    QString(),
};

// The Help notebook's pages.
const QStringList ConceptLines = {
    QStringLiteral("  "),
    QStringLiteral("   Quillery is genuine plug-in"),
    QStringLiteral("                      for"),
    QStringLiteral("   IExplorer to provide easy way"),
    QStringLiteral("                      of"),
    QStringLiteral("   creation your personal Web Pages"),
};

const QStringList UsageLines = {
    QStringLiteral("    "),
    QStringLiteral("      To create new file - click File / New menu item "),
    QStringLiteral("      or  SpeedButton :  standard template appeares"),
    QStringLiteral("      "),
    QStringLiteral("      Now  you  can  Edit  and  View  by  IExplorer"),
    QStringLiteral("      To Use  IExplorer  click  HTML  or  SpeedButton"),
    QString(),
    QStringLiteral("      To make  ToolBar  or  Anchors Panels un/visible  -"),
    QStringLiteral("      just click correspondent Item on the menu bar"),
    QString(),
    QStringLiteral("      Use  Anchors  to  easy  create  HTML  special "),
    QStringLiteral("      Tags - prior wrapping text into them : P,  H,  PRE, "),
    QStringLiteral("      FoRM, TaBLe,  UL,  LI,  OL, DL,  DD,  TD  e.t.c. "),
    QString(),
    QStringLiteral("      Wrapped  text  must be Selected by the mouse"),
    QStringLiteral("      Except  for  HR,  BR , TR  and  others  separators "),
    QStringLiteral("      Last version include applet and  frame  tags "),
    QString(),
};

// Below this the credits would no longer be read.
constexpr qreal SmallestCreditsPointSize = 6;

// Where the credits' words are, in the memo's viewport: the lines' text without their leading and trailing
// spaces, which show nothing.
QRect creditsWords(const TextView* memo)
{
    const TextBuffer* text = memo->buffer();
    QRect words;
    for (qsizetype line = 0; line < text->lineCount(); ++line) {
        const QString shown = text->lineText(line);
        qsizetype end = shown.size();
        while (end > 0 && shown.at(end - 1).isSpace())
            --end;
        qsizetype begin = 0;
        while (begin < end && shown.at(begin).isSpace())
            ++begin;
        if (begin == end)
            continue;
        const qsizetype start = text->lineStart(line);
        words |= memo->cursorRect(start + begin).united(memo->cursorRect(start + end));
    }
    return words;
}

// Where the memo shows text: the view keeps the same margin on every side.
QRect textArea(const TextView* memo)
{
    const QRect origin = memo->cursorRect(0);
    return memo->viewport()->rect().adjusted(origin.x(), origin.y(), -origin.x(), -origin.y());
}

// Each line followed by a line break, as lines added to an edit control are.
void setLines(TextView* memo, const QStringList& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    memo->setText(text);
}

} // namespace

TFrameForm::TFrameForm(QWidget* parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TFrameForm>())
{
    Fonts::installSubstitutions();
    ui->setupUi(this);
    move(35, 21);
    s_frameForm = this;

    // The status bar is placed on the client area, not docked; its panels never change. Each panel is 200
    // pixels wide where the bar has room for that, and never narrower than its text: three of 200 do not fit
    // in the bar with its spacing, and a fixed width would make them overlap.
    const QStringList panels = {QStringLiteral("              Multiply  Pages  Review"),
        QStringLiteral("              Column  Scroll  Content"), QStringLiteral(" Display  Image Control ")};
    for (const QString& text : panels) {
        auto* panel = new QLabel(text, ui->StatusBar1);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setMinimumWidth(panel->minimumSizeHint().width());
        panel->setMaximumWidth(std::max(StatusPanelWidth, panel->minimumWidth()));
        ui->StatusBar1->addWidget(panel, 1);
    }
    ui->StatusBar1->setSizeGripEnabled(false);
    ui->StatusBar1->raise();
    // As tall as its panels need to show their text whole.
    ui->StatusBar1->resize(ui->StatusBar1->width(), ui->StatusBar1->sizeHint().height());
    // The documents have the whole designed client area and the bar a row of its own below them, so the main
    // window is taller than designed by the bar. Over the area, as designed, the bar would hide the bottom of
    // the first document window, which takes nearly all of the area's height.
    resize(width(), height() + ui->StatusBar1->height());
    ui->ClientArea->installEventFilter(this);
    // Files dropped anywhere on the main window but a document's text open as File/Open opens them.
    setAcceptDrops(true);

    // The About and Help controls lie hidden on the client area, above the MDI area.
    setLines(ui->Credits, CreditsLines);
    setLines(ui->Memo1, ConceptLines);
    setLines(ui->Memo2, UsageLines);
    QTabBar* tabs = ui->TabbedNotebook1->tabBar();
    tabs->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    QPalette tabColours = tabs->palette();
    tabColours.setColor(QPalette::WindowText, tabColours.color(QPalette::ButtonText));
    tabs->setPalette(tabColours);
    const QList<QWidget*> controls = {ui->Credits, ui->Buttok, ui->Button, ui->TabbedNotebook1};
    for (QWidget* control : controls)
        control->raise();
    // A multi-line edit has no click of its own: a left-button release on its text area is one.
    ui->Credits->viewport()->installEventFilter(this);

    m_ownBarItems = ui->MainMenu1->actions();
    connect(ui->MdiClient, &QMdiArea::subWindowActivated, this, &TFrameForm::mergeMenus);
    connect(ui->MdiClient, &QMdiArea::subWindowActivated, this, &TFrameForm::focusDocument);
    // Every dialog that closes hands the keyboard back to the main window and its document.
    qApp->installEventFilter(this);
    connect(ui->Window1, &QMenu::aboutToShow, this, &TFrameForm::fillWindowMenu);
    connect(ui->LivePreview1, &QAction::toggled, this, &TFrameForm::setLivePreview);
}

TFrameForm::~TFrameForm()
{
    // Document windows go with their owner; they must not find the frame half destroyed.
    qApp->removeEventFilter(this);
    ui->MdiClient->disconnect(this);
    delete ui->MdiClient;
    ui->MdiClient = nullptr;
}

TFrameForm* TFrameForm::instance()
{
    return s_frameForm;
}

QMdiArea* TFrameForm::mdiArea() const
{
    return ui->MdiClient;
}

QList<TEditForm*> TFrameForm::documents() const
{
    QList<TEditForm*> forms;
    for (QMdiSubWindow* sub : ui->MdiClient->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* form = qobject_cast<TEditForm*>(sub->widget()))
            forms.append(form);
    }
    return forms;
}

TEditForm* TFrameForm::activeEditForm() const
{
    // The current subwindow stays current while a dialog has the focus, unlike the active one.
    QMdiSubWindow* sub = ui->MdiClient->currentSubWindow();
    return sub ? qobject_cast<TEditForm*>(sub->widget()) : nullptr;
}

QAction* TFrameForm::livePreviewAction() const
{
    return ui->LivePreview1;
}

LivePreviewWindow* TFrameForm::previewWindow() const
{
    return m_preview;
}

void TFrameForm::setLivePreview(bool on)
{
    if (!on) {
        // Later: this may come from inside the preview's own close.
        if (m_preview)
            m_preview->deleteLater();
        m_preview = nullptr;
        return;
    }
    if (!m_preview) {
        QString error;
        m_preview = LivePreviewWindow::create(this, &error);
        if (!m_preview) {
            // The preview's part of the installation is missing or broken: the rest of the program goes on.
            ui->LivePreview1->setChecked(false);
            QMessageBox::warning(this, Application::title(), tr("The live preview cannot be shown: %1").arg(error));
            return;
        }
        connect(m_preview, &LivePreviewWindow::closed, ui->LivePreview1, [this] { ui->LivePreview1->setChecked(false); });
        m_preview->setOpenDocuments([this] {
            QList<Document*> open;
            for (TEditForm* form : documents())
                open.append(form->document());
            return open;
        });
        m_preview->placeBeside(this);
    }
    TEditForm* form = activeEditForm();
    m_preview->setDocument(form ? form->document() : nullptr);
    m_preview->show();
    m_preview->raise();
}

TEditForm* TFrameForm::createChild()
{
    auto* form = new TEditForm;
    const QSize designed = form->size();
    QMdiSubWindow* sub = ui->MdiClient->addSubWindow(form);
    // The area places the window; it takes the designed size, the text and both bars in view.
    sub->resize(designed);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(form->windowIcon());
    // The menus of a closed window must leave the bar even before the area picks the next window.
    connect(form, &QObject::destroyed, this, &TFrameForm::mergeMenus, Qt::QueuedConnection);
    return form;
}

void TFrameForm::showChild(TEditForm* form)
{
    QMdiSubWindow* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    // New windows step down and right from the top left corner, as the platform places them by default, and
    // are no larger than the area leaves them there: none reaches past it.
    const QPoint at = cascadePosition(sub, int(ui->MdiClient->subWindowList().size() - 1));
    const QRect area = ui->MdiClient->viewport()->rect();
    sub->move(at);
    sub->resize(sub->size()
                    .boundedTo(QSize(area.right() + 1 - at.x(), area.bottom() + 1 - at.y()))
                    .expandedTo(sub->minimumSizeHint()));
    sub->show();
    sub->raise();
    ui->MdiClient->setActiveSubWindow(sub);
    form->setFocus();
}

TEditForm* TFrameForm::NewChild()
{
    TEditForm* form = createChild();
    Document* document = form->document();
    // The template is the page's starting text, not an edit Undo could take back to an empty page; the page
    // still counts as changed from the start, and the caret waits on the empty line after the template.
    document->setText(NewDocumentTemplate.join(u'\n') + u'\n');
    document->setModified(true);
    document->setCaret(document->length());
    showChild(form);
    return form;
}

// Made on first use, then kept so it remembers its folder: Qt's dialog lists and watches its folder from the
// moment it exists, which started in a busy folder kept the program busy for seconds after its window showed.
QFileDialog* TFrameForm::openFileDialog()
{
    if (OpenFileDialog)
        return OpenFileDialog;
    OpenFileDialog = new QFileDialog(this);
    OpenFileDialog->setObjectName(QStringLiteral("OpenFileDialog"));
    OpenFileDialog->setWindowTitle(tr("Open"));
    OpenFileDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenFileDialog->setFileMode(QFileDialog::ExistingFile);
    // Qt takes a filter's patterns from its label's parentheses, split at spaces.
    OpenFileDialog->setNameFilters({tr("HTML Files (*.htm *.html)"), tr("Text Files (*.txt)"), tr("All Files (*)")});
    return OpenFileDialog;
}

void TFrameForm::OpenChild()
{
    QFileDialog* dialog = openFileDialog();
    dialog->selectNameFilter(dialog->nameFilters().constFirst());
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    openDocument(dialog->selectedFiles().constFirst());
}

TEditForm* TFrameForm::openDocument(const QString& path)
{
    TEditForm* form = createChild();
    if (TEditForm::opensInBackground(path)) {
        connect(form, &TEditForm::opened, this, [this, form] { emit documentLoaded(form); });
        connect(form, &TEditForm::openFailed, this, [this, form](const QString& message) {
            dropChild(form);
            Application::showFailure(this, message);
        });
        form->OpenInBackground(path);
        showChild(form);
        return form;
    }
    if (!Application::run(this, [&] { form->Open(path); })) {
        dropChild(form);
        return nullptr;
    }
    showChild(form);
    emit documentLoaded(form);
    return form;
}

void TFrameForm::offerRecovery()
{
    TRecoveryDialog::offer(
        this, [this](const RecoveryJournal::Recovered& recovered) { return recoverDocument(recovered) != nullptr; });
}

TEditForm* TFrameForm::recoverDocument(const RecoveryJournal::Recovered& recovered)
{
    TEditForm* form = createChild();
    if (!form->Recover(recovered)) {
        dropChild(form);
        Application::showFailure(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this,
            tr("Another Quillery has recovered this document already."));
        return nullptr;
    }
    showChild(form);
    return form;
}

FindDialog* TFrameForm::findDialog()
{
    if (!m_findDialog)
        m_findDialog = new FindDialog(this);
    return m_findDialog;
}

FindInFilesDialog* TFrameForm::findInFilesDialog()
{
    if (!m_findInFilesDialog)
        m_findInFilesDialog = new FindInFilesDialog(this);
    return m_findInFilesDialog;
}

void TFrameForm::dropChild(TEditForm* form)
{
    // A window left bound to a file it could not read would overwrite that file at the next Save.
    form->parentWidget()->deleteLater();
    form->parentWidget()->hide();
}

void TFrameForm::Exit1Click()
{
    close();
}

void TFrameForm::closeEvent(QCloseEvent* event)
{
    // Every document is asked in turn; the first refusal stops the exit and nothing closes.
    for (TEditForm* form : documents()) {
        if (!form->FormCloseQuery()) {
            event->ignore();
            return;
        }
    }
    // Every document was saved or given up: a clean exit leaves nothing to recover.
    for (TEditForm* form : documents())
        form->discardJournal();
    event->accept();
}

void TFrameForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (!CommandLine::droppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TFrameForm::dropEvent(QDropEvent* event)
{
    const QStringList paths = CommandLine::droppedFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // The drag source waits for the drop to finish: open after it, so a failure's message box does not hold
    // the source's drag loop.
    QTimer::singleShot(0, this, [this, paths] { CommandLine::openFiles(*this, paths); });
}

void TFrameForm::Tile1Click()
{
    // One above the other across the full width.
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* sub : ui->MdiClient->subWindowList(QMdiArea::StackingOrder)) {
        if (sub->isVisible() && !sub->isMinimized())
            windows.append(sub);
    }
    if (windows.isEmpty())
        return;
    const QRect area = ui->MdiClient->viewport()->rect();
    const int height = std::max(1, area.height() / int(windows.size()));
    int top = 0;
    for (QMdiSubWindow* sub : windows) {
        if (sub->isMaximized())
            sub->showNormal();
        sub->setGeometry(0, top, area.width(), height);
        top += height;
    }
}

void TFrameForm::Cascade1Click()
{
    // Each window keeps its own size: Qt's cascade would give it its size hint, a title-bar stub for a
    // window laid out by hand. The stacking stays, the active window on top.
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* sub : ui->MdiClient->subWindowList(QMdiArea::StackingOrder)) {
        if (sub->isVisible() && !sub->isMinimized())
            windows.append(sub);
    }
    int index = 0;
    for (QMdiSubWindow* sub : windows) {
        if (sub->isMaximized())
            sub->showNormal();
        sub->move(cascadePosition(sub, index++));
        sub->raise();
    }
}

void TFrameForm::ArrangeIcons1Click()
{
    // Minimised windows line up along the bottom of the area, left to right.
    const QRect area = ui->MdiClient->viewport()->rect();
    int left = 0;
    int bottom = area.bottom() + 1;
    for (QMdiSubWindow* sub : ui->MdiClient->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isMinimized())
            continue;
        const QSize size = sub->size();
        if (left > 0 && left + size.width() > area.width()) {
            left = 0;
            bottom -= size.height();
        }
        sub->move(left, bottom - size.height());
        left += size.width();
    }
}

void TFrameForm::About1Click()
{
    const QList<QWidget*> controls = {ui->Buttok, ui->Button, ui->Credits};
    for (QWidget* control : controls)
        control->setVisible(control->isHidden());
    // Shown, the memo has its size; the font or the screen may have changed since the last time.
    if (ui->Credits->isVisible())
        fitCredits();
}

// The credits are drawn lines, not running text: each stays on its line (the memo does not wrap), in the
// main window's font as the group was designed. Where a denser screen puts the last words below the memo,
// the font is made smaller; where a wider font cuts a line, its letters are made narrower, the rows kept:
// the blank lines place the words between the buttons that lie over the memo, and smaller rows would move
// them up under the buttons.
void TFrameForm::fitCredits()
{
    TextView* memo = ui->Credits;
    const auto tooTall = [memo] { return creditsWords(memo).bottom() > textArea(memo).bottom(); };
    const auto tooWide = [memo] { return creditsWords(memo).right() > textArea(memo).right(); };
    QFont font = this->font();
    memo->setFont(font);
    while (tooTall() && font.pointSizeF() - 0.5 >= SmallestCreditsPointSize) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        memo->setFont(font);
    }
    int stretch = font.stretch() == QFont::AnyStretch ? int(QFont::Unstretched) : font.stretch();
    while (tooWide() && stretch - 5 >= QFont::UltraCondensed) {
        stretch -= 5;
        font.setStretch(stretch);
        memo->setFont(font);
    }
}

void TFrameForm::HelpClick()
{
    ui->TabbedNotebook1->setVisible(ui->TabbedNotebook1->isHidden());
}

void TFrameForm::ButtokClick()
{
    hideAbout();
}

void TFrameForm::CreditsClick()
{
    hideAbout();
}

void TFrameForm::ButtonClick()
{
    hideAbout();
}

void TFrameForm::hideAbout()
{
    ui->Buttok->hide();
    ui->Button->hide();
    ui->Credits->hide();
}

void TFrameForm::mergeMenus()
{
    if (!ui->MdiClient)
        return;
    // A document window's bar items take the place of the main window's items of the same group index;
    // the others keep their order by group index.
    QList<QAction*> items;
    TEditForm* form = activeEditForm();
    if (m_preview)
        m_preview->setDocument(form ? form->document() : nullptr);
    QList<QAction*> childItems;
    if (form) {
        for (QMenu* menu : form->mergedMenus())
            childItems.append(menu->menuAction());
    }
    QList<int> childGroups;
    for (QAction* a : childItems)
        childGroups.append(groupIndex(a));
    for (QAction* a : m_ownBarItems) {
        if (!childGroups.contains(groupIndex(a)))
            items.append(a);
    }
    items.append(childItems);
    std::stable_sort(items.begin(), items.end(), [](QAction* a, QAction* b) { return groupIndex(a) < groupIndex(b); });

    QMenuBar* bar = ui->MainMenu1;
    if (bar->actions() == items)
        return;
    for (QAction* a : bar->actions())
        bar->removeAction(a);
    bar->addActions(items);
}

void TFrameForm::fillWindowMenu()
{
    for (QAction* a : m_windowListItems) {
        ui->Window1->removeAction(a);
        delete a;
    }
    m_windowListItems.clear();
    const QList<QMdiSubWindow*> windows = ui->MdiClient->subWindowList(QMdiArea::CreationOrder);
    if (windows.isEmpty())
        return;
    m_windowListItems.append(ui->Window1->addSeparator());
    int number = 1;
    for (QMdiSubWindow* sub : windows) {
        // A name shows as it is: an ampersand in it is not a mnemonic.
        QString name = sub->windowTitle();
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* item = ui->Window1->addAction(QStringLiteral("&%1 %2").arg(number++).arg(name));
        item->setCheckable(true);
        item->setChecked(sub == ui->MdiClient->currentSubWindow());
        QPointer<QMdiSubWindow> target = sub;
        connect(item, &QAction::triggered, this, [this, target] {
            if (target)
                ui->MdiClient->setActiveSubWindow(target);
        });
        m_windowListItems.append(item);
    }
}

void TFrameForm::layOutClientArea()
{
    // The status bar lies along the bottom of the client area at its designed left and width; the MDI area
    // fills the client area down to the bar, so no part of a document lies under it.
    QStatusBar* bar = ui->StatusBar1;
    const int top = std::max(0, ui->ClientArea->height() - bar->height());
    bar->move(bar->x(), top);
    ui->MdiClient->setGeometry(0, 0, ui->ClientArea->width(), top);
}

void TFrameForm::focusDocument(QMdiSubWindow* sub)
{
    // The document that becomes active takes the keys in its text. Qt would give the focus back to the
    // widget that had it last, and Ctrl+Tab, before it switches, moves the focus of the window it leaves on
    // to the next widget of the tab chain: after a few switches the focus is on a tag-bar button, with no
    // caret, and typing goes nowhere.
    if (auto* form = sub ? qobject_cast<TEditForm*>(sub->widget()) : nullptr)
        form->memo()->setFocus(Qt::OtherFocusReason);
}

void TFrameForm::returnFromDialog(QWidget* owner)
{
    // A completion list that accepted its file dialog with Enter stays open after the dialog: Qt closes it
    // when its line edit loses the focus, which a hidden dialog's edit never does. It would take the next key.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        QWidget* owner = popup->parentWidget();
        if (owner && owner->window()->isVisible())
            break;
        popup->close();
    }
    if (!isVisible() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    // A dialog opened from a dialog that stays open (a search's progress over Find and Replace) hands the
    // keyboard back to that one.
    if (owner && owner != this && owner->isVisible() && qobject_cast<QDialog*>(owner)) {
        owner->activateWindow();
        return;
    }
    // The window manager does not always give the activation back to the main window.
    activateWindow();
    if (TEditForm* form = activeEditForm())
        form->memo()->setFocus(Qt::ActiveWindowFocusReason);
}

bool TFrameForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && qobject_cast<QDialog*>(watched)
        && static_cast<QWidget*>(watched)->isWindow()) {
        QWidget* parent = static_cast<QWidget*>(watched)->parentWidget();
        QPointer<QWidget> owner = parent ? parent->window() : nullptr;
        QTimer::singleShot(0, this, [this, owner] { returnFromDialog(owner); });
    }
    if (watched == ui->ClientArea && event->type() == QEvent::Resize && ui->MdiClient)
        layOutClientArea();
    if (watched == ui->Credits->viewport() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        CreditsClick();
    return QMainWindow::eventFilter(watched, event);
}
