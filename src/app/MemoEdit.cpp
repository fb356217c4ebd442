#include "MemoEdit.h"

#include "EditorBreaks.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>

MemoEdit::MemoEdit(QWidget* parent)
    : QPlainTextEdit(parent)
{
}

QString MemoEdit::rawText() const
{
    // One copy of the document's buffer, blocks separated by the control's break characters; each becomes
    // CR LF. Going block by block instead costs a string per line, several times as long on a large page.
    const QString raw = document()->toRawText();
    const qsizetype breaks = std::count_if(raw.cbegin(), raw.cend(), EditorBreaks::isBreak);
    if (breaks == 0)
        return raw;
    QString text(raw.size() + breaks, Qt::Uninitialized);
    QChar* out = text.data();
    for (const QChar c : raw) {
        if (EditorBreaks::isBreak(c)) {
            *out++ = u'\r';
            *out++ = u'\n';
        } else {
            *out++ = c;
        }
    }
    return text;
}

void MemoEdit::setRawText(const QString& text)
{
    // The text control splits lines at CR LF, LF and CR alike, so CR LF text loads as one block per line.
    setPlainText(text);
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
    data->setText(textCursor().selectedText().replace(EditorBreaks::BlockSeparator, u'\n'));
    return data;
}

void MemoEdit::setWordWrap(bool on)
{
    m_wordWrap = on;
    applyWrapMode();
}

void MemoEdit::setScrollBars(ScrollBars bars)
{
    m_scrollBars = bars;
    const bool horizontal = bars == ScrollBars::Horizontal || bars == ScrollBars::Both;
    const bool vertical = bars == ScrollBars::Vertical || bars == ScrollBars::Both;
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    applyWrapMode();
}

bool MemoEdit::wrapsOnScreen() const
{
    return lineWrapMode() != NoWrap;
}

void MemoEdit::applyWrapMode()
{
    const bool horizontal = m_scrollBars == ScrollBars::Horizontal || m_scrollBars == ScrollBars::Both;
    setLineWrapMode(m_wordWrap && !horizontal ? WidgetWidth : NoWrap);
}

Qt::Alignment MemoEdit::alignment() const
{
    return document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask;
}

void MemoEdit::setAlignment(Qt::Alignment alignment)
{
    // The default option also carries the wrap mode: change only the alignment.
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(alignment);
    document()->setDefaultTextOption(option);
}

QRect MemoEdit::clientRect() const
{
    const QMargins margins = viewportMargins();
    return QRect(QPoint(0, 0), viewport()->size().grownBy(margins));
}

void MemoEdit::setFormatRect(const QRect& rect)
{
    // Text laid out beyond the client area could be neither seen nor reached by scrolling: keep it inside.
    const QRect client = clientRect();
    const QRect inside = rect.intersects(client) ? rect.intersected(client) : client;
    m_formatRect = inside;
    setViewportMargins(inside.left(), inside.top(), client.right() - inside.right(), client.bottom() - inside.bottom());
}

QStringList MemoEdit::shownLines() const
{
    QStringList lines;
    const bool wrapped = wrapsOnScreen();
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        if (!wrapped) {
            lines.append(text);
            continue;
        }
        // Blocks off screen are laid out only when asked for.
        layout->blockBoundingRect(block);
        const QTextLayout* blockLines = block.layout();
        if (blockLines->lineCount() == 0) {
            lines.append(text);
            continue;
        }
        for (int i = 0; i < blockLines->lineCount(); ++i) {
            const QTextLine line = blockLines->lineAt(i);
            lines.append(text.mid(line.textStart(), line.textLength()));
        }
    }
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

bool MemoEdit::showsEnd() const
{
    // Lines are at least one line spacing high, so no more than this many blocks fit in the view.
    const int lines = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 1;
    return document()->blockCount() - firstVisibleBlock().blockNumber() <= lines;
}
