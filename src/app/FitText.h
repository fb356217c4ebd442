#pragma once

#include <QObject>
#include <QRect>

class QWidget;

// Character/Fit Text to Window for one document window: while on, the text control fills its window's
// client area below the bars (from its designed top down to the indicator under it, edge to edge) and follows
// the window's size, the indicator keeping to the bottom right corner; fitted() follows each change so the
// window lays out the text again. Off, the two have the geometry they had when the mode was switched on.
class FitText : public QObject
{
    Q_OBJECT

public:
    // text and indicator, the line under the text, lie on area, the document window's client area.
    FitText(QWidget* text, QWidget* indicator, QWidget* area, QObject* parent = nullptr);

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
    QWidget* m_indicator;
    QWidget* m_area;
    QRect m_designed;
    QRect m_designedIndicator;
    bool m_on = false;
};
