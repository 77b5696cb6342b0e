#pragma once

#include <QObject>
#include <QTimer>

/// Periodic wake-ups. A phone is woken from suspend for them; here a timer is all it takes.
class BackgroundActivity : public QObject
{
    Q_OBJECT

public:
    enum State { Stopped, Waiting, Running };
    Q_ENUM(State)

    /// The values are seconds.
    enum Frequency { ThirtySeconds = 30 };
    Q_ENUM(Frequency)

    explicit BackgroundActivity(QObject *parent = nullptr);

    void setWakeupFrequency(Frequency frequency);

    State state() const { return m_state; }
    void setState(State state);

    /// Schedules the next wake-up.
    void wait() { setState(Waiting); }

Q_SIGNALS:
    /// A wake-up has happened. There is no further one until wait() is called.
    void running();

private:
    State m_state = Stopped;
    QTimer m_timer;
};
