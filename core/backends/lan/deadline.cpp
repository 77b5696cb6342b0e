/*
 * Wraps a single-shot timer: pausing moves the time left into a member, and resuming starts the
 * timer again from it.
 */
#include "deadline.h"

#include <utility>

Deadline::Deadline(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Deadline::reached);
}

void Deadline::start(std::chrono::milliseconds limit)
{
    m_isPaused = false;
    m_timer.start(limit);
}

void Deadline::stop()
{
    m_isPaused = false;
    m_timer.stop();
}

void Deadline::pause()
{
    if (!m_timer.isActive())
        return;
    m_left = m_timer.remainingTimeAsDuration();
    m_timer.stop();
    m_isPaused = true;
}

void Deadline::resume()
{
    // The flag is cleared as it is read, so a second resume cannot restart the limit.
    if (std::exchange(m_isPaused, false))
        m_timer.start(m_left);
}
