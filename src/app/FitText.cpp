#include "FitText.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

FitText::FitText(QWidget* text, QWidget* indicator, QWidget* area, QObject* parent)
    : QObject(parent)
    , m_text(text)
    , m_indicator(indicator)
    , m_area(area)
{
}

void FitText::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    if (on) {
        m_designed = m_text->geometry();
        m_designedIndicator = m_indicator->geometry();
        m_area->installEventFilter(this);
        fit();
        return;
    }
    m_area->removeEventFilter(this);
    m_text->setGeometry(m_designed);
    m_indicator->setGeometry(m_designedIndicator);
    emit fitted();
}

bool FitText::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area && event->type() == QEvent::Resize)
        fit();
    return QObject::eventFilter(watched, event);
}

void FitText::fit()
{
    // The indicator stays under the text, as designed, with its designed gap: drawn over the text it would
    // hide the text's last line and its scroll bar.
    const QSize size = m_indicator->size();
    const QRect indicator(QPoint(m_area->width() - size.width(), m_area->height() - size.height()), size);
    m_indicator->setGeometry(indicator);
    const int top = m_designed.top();
    const int gap = std::max(0, m_designedIndicator.top() - m_designed.bottom() - 1);
    m_text->setGeometry(0, top, m_area->width(), std::max(0, indicator.top() - gap - top));
    emit fitted();
}
