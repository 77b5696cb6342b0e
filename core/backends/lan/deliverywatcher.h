#pragma once

#include <QObject>
#include <QTimer>

class QSslSocket;

/// Closes a connection and finds out whether what was written to it has reached the peer.
///
/// Qt calls a socket disconnected as soon as the kernel has taken the last byte, although megabytes
/// may still be waiting there and never arrive.
class DeliveryWatcher : public QObject
{
    Q_OBJECT

public:
    DeliveryWatcher(QSslSocket *socket, QObject *parent);
    ~DeliveryWatcher() override;

    /// Whether, as of now, the peer has everything.
    bool isDelivered() const;
    /// Has the connection reset when it is closed, so that what the peer has not taken is dropped
    /// at once instead of being offered to it for minutes.
    static void resetOnClose(qintptr descriptor);
    /// The same for the watcher's hold on the connection.
    void resetOnClose();

Q_SIGNALS:
    /// The peer has acknowledged more of what waits.
    void progressed();
    /// Emitted once.
    void finished(bool delivered);

private:
    void check();
    bool isConnectionGone() const;

    const int m_descriptor;
    int m_waiting = -1;
    QTimer m_timer;
};
