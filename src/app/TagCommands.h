#pragma once

#include <QString>

class Document;

// The tag bar's two commands. Both pass the text through the system clipboard and leave an empty text on it;
// each is one step for undo.
namespace TagCommands {

// Cuts the selection, puts openingTag + the clipboard's text + closingTag back on the clipboard and pastes it.
// With nothing selected, the tags go around whatever text the clipboard held.
void wrapSelection(Document& document, const QString& openingTag, const QString& closingTag);

// Pastes snippet over the selection, or at the caret.
void insertSnippet(Document& document, const QString& snippet);

} // namespace TagCommands
