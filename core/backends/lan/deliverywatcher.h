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

Q_SIGNALS:
    /// Emitted once.
    void finished(bool delivered);

private:
    void check();
    bool isConnectionGone() const;

    const int m_descriptor;
    QTimer m_timer;
};
