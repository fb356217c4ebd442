#pragma once

#include "Document.h"
#include "Mdiedit.h"
#include "Mdiframe.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

// Helpers for tests that drive the real windows: real actions, real modal dialogs answered from a timer.
namespace GuiTest {

// What an answered dialog showed; `answered` stays false when no such dialog came up in time.
struct Answer
{
    bool answered = false;
    QString text;
    QString title;
    QStringList buttons;
};

// Waits (without blocking the event loop) for a modal widget of type T, then lets `respond` answer it.
template <typename T> std::shared_ptr<Answer> whenModal(std::function<void(T*, Answer&)> respond, int timeoutMs = 10000)
{
    auto answer = std::make_shared<Answer>();
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("GuiTestAnswer"));
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer->answered = true;
            answer->title = widget->windowTitle();
            respond(widget, *answer);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
    return answer;
}

// An answer that was never needed must not answer the next test's dialog.
inline void dropPendingAnswers()
{
    qDeleteAll(qApp->findChildren<QTimer*>(QStringLiteral("GuiTestAnswer"), Qt::FindDirectChildrenOnly));
}

inline std::shared_ptr<Answer> answerMessageBox(QMessageBox::StandardButton button)
{
    return whenModal<QMessageBox>([button](QMessageBox* box, Answer& answer) {
        answer.text = box->text();
        for (QAbstractButton* b : box->buttons())
            answer.buttons.append(b->text().remove(QLatin1Char('&')));
        if (QAbstractButton* b = box->button(button))
            b->click();
        else
            box->reject();
    });
}

inline std::shared_ptr<Answer> acceptFileDialog(const QString& path)
{
    return whenModal<QFileDialog>([path](QFileDialog* dialog, Answer& answer) {
        answer.text = dialog->selectedNameFilter();
        // Type the path as a user would (selectFile() leaves the name box alone while it has the focus) and
        // accept; again while the dialog stays on top, since the folder listing, arriving from a thread, can
        // put the preset name back into the box.
        auto* retry = new QTimer(dialog);
        auto attempt = [dialog, path, retry] {
            if (!dialog->isVisible() || QApplication::activeModalWidget() != dialog) {
                retry->stop();
                return;
            }
            if (auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                nameBox->setText(path);
            else
                dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
            // Once accepted, never again: the same dialog may be opened for the next command.
            if (!dialog->isVisible())
                retry->stop();
        };
        QObject::connect(retry, &QTimer::timeout, dialog, attempt);
        retry->start(50);
        QTimer::singleShot(0, dialog, attempt);
    });
}

inline std::shared_ptr<Answer> rejectDialog()
{
    return whenModal<QDialog>([](QDialog* dialog, Answer&) { dialog->reject(); });
}

inline QAction* findAction(const QObject* root, const QString& name)
{
    const QList<QAction*> all = root->findChildren<QAction*>(name);
    return all.isEmpty() ? nullptr : all.constFirst();
}

// Triggers the named action the way a menu click would: it must exist and be enabled.
[[nodiscard]] inline bool triggerAction(const QObject* root, const QString& name)
{
    QAction* action = findAction(root, name);
    if (!action || !action->isEnabled())
        return false;
    action->trigger();
    return true;
}

// A connection in a window description that names a missing slot only warns: make it fail the test.
inline void failOnConnectWarnings()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^QObject::connect")));
}

// A modal dialog that stays up unanswered for `timeoutMs` (one no answer was armed for, or one that came up
// after its answer gave up waiting) fails the test and is rejected, so the test goes on instead of waiting
// in the dialog until the suite's time-out. A progress dialog ends by itself and is left alone. Stopped by
// endFrame() with the answers.
inline void rejectUnansweredDialogs(int timeoutMs = 60000)
{
    auto* timer = new QTimer(qApp);
    timer->setObjectName(QStringLiteral("GuiTestAnswer"));
    auto shown = std::make_shared<QPointer<QDialog>>();
    auto since = std::make_shared<QElapsedTimer>();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (qobject_cast<QProgressDialog*>(dialog))
            dialog = nullptr;
        if (dialog != shown->data()) {
            *shown = dialog;
            since->start();
        } else if (dialog && since->elapsed() > timeoutMs) {
            QTest::qFail(qPrintable(QStringLiteral("a %1 \"%2\" stayed up unanswered")
                                        .arg(QLatin1String(dialog->metaObject()->className()), dialog->windowTitle())),
                __FILE__, __LINE__);
            *shown = nullptr;
            dialog->reject();
        }
    });
    timer->start(100);
}

// A fresh main window for one test, shown and active; nullptr when it never became active.
[[nodiscard]] inline std::unique_ptr<TFrameForm> startFrame()
{
    failOnConnectWarnings();
    rejectUnansweredDialogs();
    auto frame = std::make_unique<TFrameForm>();
    frame->show();
    if (!QTest::qWaitForWindowActive(frame.get()))
        return nullptr;
    return frame;
}

// The top-level widgets that exist, shown or hidden, each named by its class and object name.
inline QStringList topLevelWindows()
{
    QStringList names;
    for (const QWidget* w : QApplication::topLevelWidgets())
        names.append(QStringLiteral("%1 %2%3").arg(QLatin1String(w->metaObject()->className()), w->objectName(),
            w->isVisible() ? QStringLiteral(" (shown)") : QString()));
    return names;
}

// Ends a test's main window: drops answers no dialog needed, runs the posted deletions and names the
// top-level widgets still there, shown or hidden: a test must leave none behind.
[[nodiscard]] inline QStringList endFrame(std::unique_ptr<TFrameForm>& frame)
{
    dropPendingAnswers();
    frame.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QStringList left = topLevelWindows();
    // A list compared by size only would not say which.
    if (!left.isEmpty())
        qWarning("Left behind: %s", qPrintable(left.join(QStringLiteral(", "))));
    return left;
}

// Writes bytes to a file of that name in dir; the path, or an empty string when the file could not be written.
inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// Clears the changed flag, so that closing the window asks nothing.
inline void discardChanges(TEditForm* form)
{
    form->document()->setModified(false);
}

// The main window and the folder of one document-window test, as members of the test class (a second base
// after QObject): begin() in its init(), end() in its cleanup().
struct FrameFixture
{
    std::unique_ptr<TFrameForm> frame;
    std::unique_ptr<QTemporaryDir> dir;

    // A fresh main window, shown and active, and an empty folder for the test's files; false when either
    // failed.
    [[nodiscard]] bool begin()
    {
        dir = std::make_unique<QTemporaryDir>();
        frame = startFrame();
        return dir->isValid() && frame;
    }

    // The window goes without closing, its documents' changes given up first so that none leaves a
    // recovery journal; the folder goes after it. The top-level widgets left behind: none is expected.
    [[nodiscard]] QStringList end()
    {
        QStringList left;
        if (frame) {
            for (TEditForm* form : frame->documents())
                discardChanges(form);
            left = endFrame(frame);
        }
        dir.reset();
        return left;
    }
};

inline QStringList menuBarTitles(const QList<QAction*>& items)
{
    QStringList titles;
    for (const QAction* a : items)
        titles.append(a->text());
    return titles;
}

} // namespace GuiTest
