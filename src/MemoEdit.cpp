#include "MemoEdit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

MemoEdit::MemoEdit(QWidget* parent)
    : QPlainTextEdit(parent)
{
}

QString MemoEdit::rawText() const
{
    QString text;
    const QTextDocument* doc = document();
    qsizetype size = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        size += b.length() + 1;
    text.reserve(size);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin())
            text += QStringLiteral("\r\n");
        text += b.text();
    }
    return text;
}

void MemoEdit::setRawText(const QString& text)
{
    // The text control splits lines at CR LF, LF and CR alike, so CR LF text loads as one block per line.
    setPlainText(text);
}

bool MemoEdit::hasSelection() const
{
    return textCursor().hasSelection();
}

bool MemoEdit::event(QEvent* event)
{
    // The edit control would claim Cut, Copy, Paste and Delete for itself. These keys belong to the menu
    // items that carry them as shortcuts: let the shortcut map have them, so they follow the items' state.
    // When the item is disabled, the key comes back here as an ordinary key press.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence seq(key->keyCombination());
        for (const auto* shortcut : {"Ctrl+X", "Ctrl+C", "Ctrl+V", "Del"}) {
            if (seq == QKeySequence(QLatin1String(shortcut))) {
                event->ignore();
                return false;
            }
        }
    }
    return QPlainTextEdit::event(event);
}

QMimeData* MemoEdit::createMimeDataFromSelection() const
{
    // The control's own export goes through toPlainText(), which turns every no-break space into a space:
    // cut, copy and drag hand over the selected characters exactly, lines separated by LF.
    auto* data = new QMimeData;
    data->setText(textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    return data;
}
