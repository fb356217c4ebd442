#pragma once

#include "BenchSupport.h"
#include "DocumentLoader.h"
#include "Mdiedit.h"
#include "Mdiframe.h"
#include "MemoEdit.h"

namespace BenchSupport {

// Opens path as File/Open does and returns once its window shows the text painted; a large file loads in
// the background and reports its window through documentLoaded(). nullptr when the open failed.
inline TEditForm* openAndPaint(TFrameForm& frame, const QString& path)
{
    TEditForm* form = nullptr;
    const auto connection = QObject::connect(&frame, &TFrameForm::documentLoaded, [&](TEditForm* f) { form = f; });
    if (TEditForm* opened = frame.openDocument(path))
        form = opened;
    else
        waitUntil([&] { return form || frame.findChildren<DocumentLoader*>().isEmpty(); });
    QObject::disconnect(connection);
    if (!form)
        return nullptr;
    auto* painted = new PaintCounter(form->memo()->viewport());
    waitUntil([&] { return painted->count > 0; });
    delete painted;
    return form;
}

} // namespace BenchSupport
