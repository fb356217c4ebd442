#pragma once

#include <QObject>
#include <QRect>

class QWidget;

// Character/Fit Text to Window for one document window: while on, the text control fills its window's
// client area below the bars (from its designed top down, edge to edge) and follows the window's size;
// fitted() follows each change so the window lays out the text again. Off, the control has the geometry it
// had when the mode was switched on.
class FitText : public QObject
{
    Q_OBJECT

public:
    // text lies on area, the document window's client area.
    FitText(QWidget* text, QWidget* area, QObject* parent = nullptr);

    bool isOn() const { return m_on; }

public slots:
    void setOn(bool on);

signals:
    void fitted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QWidget* m_text;
    QWidget* m_area;
    QRect m_designed;
    bool m_on = false;
};
