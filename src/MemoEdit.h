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
    bool hasSelection() const;

protected:
    bool event(QEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
};
