#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

/// A limit in time that can stand still for a while and then go on with what was left of it. It
/// never ends early, since a limit that ends early would cut off a peer that keeps to it. An upload
/// holds its limits as members: that of the fetch of its current payload, and that of its device's
/// return.
class Deadline : public QObject
{
    Q_OBJECT

public:
    explicit Deadline(QObject *parent = nullptr);

    bool isActive() const { return m_timer.isActive(); }
    /// Counts the limit from now on, and forgets a pause.
    void start(std::chrono::milliseconds limit);
    /// Forgets a pause too.
    void stop();
    /// Keeps what is left of the limit while it runs, and does nothing otherwise.
    void pause();
    /// Goes on with what was left at the pause; nothing when it was not paused.
    void resume();

Q_SIGNALS:
    void reached();

private:
    QTimer m_timer;
    bool m_isPaused = false;
    std::chrono::milliseconds m_left{};
};
