#pragma once

#include "Document.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QTextLayout>
#include <QtGlobal>

class QPalette;

// What a text view may know of the language its text is written in: formats (colours) for stretches of its
// lines, and text to add after something typed. A view without one shows plain text and types plainly.
//
// It listens to the document the view shows (the view registers it), which tells it of every change before
// any view asks anything after the change. Columns count UTF-16 units from a line's start, as TextBuffer does.
class TextLanguage : public Document::Listener
{
public:
    virtual ~TextLanguage() = default;

    // The view shows this buffer: anything known of another text goes.
    virtual void reset(const TextBuffer* buffer) = 0;
    // The colours formats are derived from.
    virtual void setPalette(const QPalette& palette) = 0;

    // A value that changes whenever formats() of the same stretch may give something else while its text
    // stays as it was (an edit elsewhere changed how it reads): the view lays the stretch out again then.
    virtual quint64 formatKey(qsizetype line, qsizetype column, qsizetype length) = 0;
    // The formats of units [column, column + length) of a line, their starts counted from column.
    virtual QList<QTextLayout::FormatRange> formats(qsizetype line, qsizetype column, qsizetype length) = 0;

    // Text to put at the caret after `typed` was typed just before it, in the same undo step; empty for none.
    virtual QString completion(qsizetype caret, QStringView typed) = 0;
};
