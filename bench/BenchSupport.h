#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace BenchSupport {

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* widget)
        : QObject(widget)
    {
        widget->installEventFilter(this);
    }

    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop until the widget has painted once more than `before` (or done() holds, when given).
template <typename Done> void waitUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// A size in KiB from this process's /proc status, such as "VmHWM:" or "VmRSS:".
inline qint64 statusKb(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

// Peak resident set size of this process, in KiB, from the kernel's high-water mark.
inline qint64 peakResidentKb()
{
    return statusKb("VmHWM:");
}

// Resident set size of this process now, in KiB.
inline qint64 residentKb()
{
    return statusKb("VmRSS:");
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline double msSince(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

// The longest gap between two turns of the event loop while it runs.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            longest = std::max(longest, msSince(m_since));
            m_since.start();
        });
        m_since.start();
        m_tick.start();
    }
    // Counts the time since the last turn too, so that a stall that ends the measure is not missed.
    double stop()
    {
        m_tick.stop();
        return std::max(longest, msSince(m_since));
    }

    double longest = 0;

private:
    QTimer m_tick;
    QElapsedTimer m_since;
};

} // namespace BenchSupport
