#pragma once

#include "Encoding.h"

#include <QObject>

class Document;
class QActionGroup;
class QLabel;
class QMenu;
class TEditForm;

// What a document window shows and offers of its file's encoding: the label with the encoding the text was
// read in and is saved in, and Reopen with Encoding, which reads the file from disk again in another one.
class EncodingMenu : public QObject
{
    Q_OBJECT

public:
    // Fills menu with the encodings offered and keeps label and the menu's ticks and state to the document.
    EncodingMenu(TEditForm* form, Document* document, QMenu* menu, QLabel* label);

    // Shows the document's encoding, ticks it in the menu and enables the menu for a document with a file
    // once its text is all in.
    void refresh();

    // Reads the file again in choice. A changed document asks first; bytes that would not come back from
    // the text saved in that encoding are refused with a message, the document left as it was.
    void reopen(const DocumentFile::EncodingChoice& choice);

private:
    bool askToDiscardChanges(const DocumentFile::EncodingChoice& choice);

    TEditForm* m_form;
    Document* m_document;
    QMenu* m_menu;
    QLabel* m_label;
    QActionGroup* m_items;
};
