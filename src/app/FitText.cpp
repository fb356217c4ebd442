/*
 * Stretches one widget over another from its designed top down, refitting through an event filter
 * that is installed only while the mode is on.
 */
#include "FitText.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>

FitText::FitText(QWidget* text, QWidget* area, QObject* parent)
    : QObject(parent)
    , m_text(text)
    , m_area(area)
{
}

void FitText::setOn(bool on)
{
    // Without this return, a repeated switch-on would save the fitted geometry over the designed
    // one, and switching off could not restore it.
    if (on == m_on)
        return;
    m_on = on;
    if (on) {
        m_designed = m_text->geometry();
        m_area->installEventFilter(this);
        fit();
        return;
    }
    m_area->removeEventFilter(this);
    m_text->setGeometry(m_designed);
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
    const int top = m_designed.top();
    m_text->setGeometry(0, top, m_area->width(), std::max(0, m_area->height() - top));
    emit fitted();
}
