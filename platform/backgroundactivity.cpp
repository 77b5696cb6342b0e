#include "backgroundactivity.h"

BackgroundActivity::BackgroundActivity(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    setWakeupFrequency(ThirtySeconds);
    connect(&m_timer, &QTimer::timeout, this, [this] { setState(Running); });
}

void BackgroundActivity::setWakeupFrequency(Frequency frequency)
{
    m_timer.setInterval(std::chrono::seconds(frequency));
}

void BackgroundActivity::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;

    if (state == Waiting)
        m_timer.start();
    else
        m_timer.stop();

    if (state == Running)
        Q_EMIT running();
}
