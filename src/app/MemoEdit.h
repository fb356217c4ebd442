#pragma once

#include <QPlainTextEdit>

// The document's edit control. The document's text is its blocks joined by CR LF; rawText() reads it back
// without the substitutions toPlainText() makes (a no-break space would come back as a space).
class MemoEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit MemoEdit(QWidget* parent = nullptr);

    QString rawText() const;
    void setRawText(const QString& text);

    enum class ScrollBars
    {
        None,
        Vertical,
        Horizontal,
        Both
    };

    // Lines wrap on screen only while the wrap setting is on and no horizontal scroll bar is set, as on the
    // edit control the program was designed for: the two settings are kept apart and combined here.
    bool wordWrap() const { return m_wordWrap; }
    void setWordWrap(bool on);
    ScrollBars scrollBars() const { return m_scrollBars; }
    void setScrollBars(ScrollBars bars);
    bool wrapsOnScreen() const;

    Qt::Alignment alignment() const;
    void setAlignment(Qt::Alignment alignment);

    // The area inside the frame and the scroll bars, origin 0, 0.
    QRect clientRect() const;
    // The rectangle the text is laid out and drawn in, in client coordinates; null until first set.
    QRect formatRect() const { return m_formatRect; }
    void setFormatRect(const QRect& rect);

    // The lines as shown: with wrap in effect each screen line is one line. An empty last line is not
    // counted, so an empty text has no lines and a text ending in a line break has no blank line after it.
    QStringList shownLines() const;

    // Whether the last line of the text is in view, or would be were the text longer.
    bool showsEnd() const;

protected:
    bool event(QEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void applyWrapMode();

    bool m_wordWrap = true;
    ScrollBars m_scrollBars = ScrollBars::Both;
    QRect m_formatRect;
};
