#include "TagCommands.h"

#include "Document.h"

#include <QClipboard>
#include <QGuiApplication>

namespace TagCommands {

namespace {

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

void cutSelection(Document& document)
{
    if (!document.hasSelection())
        return;
    // Not the control's own cut: it exports through toPlainText(), which makes a space of every no-break space
    // and a line break of every line separator, and the wrapped text must come back as it was.
    clipboard()->setText(document.selectedText());
    document.removeSelection();
}

void pasteThenEmptyClipboard(Document& document, const QString& text)
{
    clipboard()->setText(text);
    // The clipboard's text over the selection, as the control's own Paste (which a file still loading takes
    // not).
    const QString pasted = clipboard()->text();
    if (!pasted.isEmpty() && !document.isLoading())
        document.insert(pasted);
    // An empty text, not nothing: Paste stays enabled.
    clipboard()->setText(QString());
}

} // namespace

void wrapSelection(Document& document, const QString& openingTag, const QString& closingTag)
{
    const Document::UndoStep step(document);
    cutSelection(document);
    pasteThenEmptyClipboard(document, openingTag + clipboard()->text() + closingTag);
}

void insertSnippet(Document& document, const QString& snippet)
{
    const Document::UndoStep step(document);
    pasteThenEmptyClipboard(document, snippet);
}

} // namespace TagCommands
