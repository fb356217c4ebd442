#pragma once

#include "BenchSupport.h"
#include "Document.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "TextView.h"

#include <QAction>
#include <QPointer>

namespace BenchSupport {

// Opens path as File/Open does and returns once its window holds the whole text, painted; a large file
// loads in the background and documentLoaded() reports when it is in. nullptr when the open failed.
inline TEditForm* openAndPaint(TFrameForm& frame, const QString& path)
{
    TEditForm* loaded = nullptr;
    const auto connection = QObject::connect(&frame, &TFrameForm::documentLoaded, [&](TEditForm* f) { loaded = f; });
    QPointer<TEditForm> form = frame.openDocument(path);
    waitUntil([&] { return loaded || !form; });
    QObject::disconnect(connection);
    if (!loaded)
        return nullptr;
    // A window that showed its text while it loaded has nothing left to paint: ask for the paint a newly
    // shown window makes, so both roads end at the same point.
    auto* painted = new PaintCounter(loaded->memo()->viewport());
    loaded->memo()->viewport()->update();
    waitUntil([&] { return painted->count > 0; });
    delete painted;
    return loaded;
}

// Opens path as File/Open does and returns once its window has painted some of the text, whether the rest
// is still loading or not; with `highlight`, Character/Highlight HTML is ticked as soon as the window is
// there, before it paints. nullptr when the open failed.
inline TEditForm* openToFirstScreen(TFrameForm& frame, const QString& path, bool highlight = false)
{
    // A paint counts only when the document held text as it was painted.
    struct TextPaints : QObject
    {
        QPointer<TEditForm> form;
        bool seen = false;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint && form && form->document()->length() > 0)
                seen = true;
            return QObject::eventFilter(watched, event);
        }
    } paints;
    paints.form = frame.openDocument(path);
    if (!paints.form)
        return nullptr;
    if (highlight)
        paints.form->findChild<QAction*>(QStringLiteral("HighlightHtml1"))->trigger();
    QWidget* viewport = paints.form->memo()->viewport();
    viewport->installEventFilter(&paints);
    waitUntil([&] { return !paints.form || paints.seen; });
    if (paints.form)
        viewport->removeEventFilter(&paints);
    return paints.form;
}

} // namespace BenchSupport
