#pragma once

#include "BenchSupport.h"
#include "Document.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "MemoEdit.h"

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
    auto* painted = new PaintCounter(loaded->memo()->viewport());
    waitUntil([&] { return painted->count > 0; });
    delete painted;
    return loaded;
}

// Opens path as File/Open does and returns once its window has painted some of the text, whether the rest
// is still loading or not. nullptr when the open failed.
inline TEditForm* openToFirstScreen(TFrameForm& frame, const QString& path)
{
    QPointer<TEditForm> form = frame.openDocument(path);
    if (!form)
        return nullptr;
    QPointer<PaintCounter> painted = new PaintCounter(form->memo()->viewport());
    int before = -1;
    waitUntil([&] {
        if (!form)
            return true;
        if (before < 0 && form->document()->length() > 0)
            before = painted->count;
        return before >= 0 && painted->count > before;
    });
    delete painted;
    return form;
}

} // namespace BenchSupport
