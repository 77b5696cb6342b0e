#pragma once

#include "peerintake.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

class QSslSocket;

/// Closes a connection in order and finds out whether the peer took everything written to it.
///
/// Qt calls a socket disconnected as soon as the kernel has taken the last byte, although megabytes
/// may still be waiting there and never arrive. Nor does the peer's acknowledgement tell enough:
/// its kernel acknowledges what merely sits in its buffer. What shows that the peer read it all is
/// how it closes: a kernel that closes a connection with unread data resets it, and one with none
/// ends it in order.
///
/// That holds only while nothing follows the data that the peer need not read. TLS's closing alert
/// would be such a thing for a peer that knows where the data ends, and stops reading there; so it
/// is sent only to a peer that learns the end from it.
class DeliveryWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Ending {
        /// The peer knows the size of the data.
        Bare,
        /// The peer reads until the end, which the alert marks as no truncation.
        WithClosingAlert,
    };

    /// Takes the socket when everything written to it has left Qt's buffers.
    DeliveryWatcher(QSslSocket *socket, Ending ending, QObject *parent);
    ~DeliveryWatcher() override;

    /// Whether, as of now, the peer has read everything and closed in order.
    bool isDelivered() const { return m_outcome == Outcome::Delivered; }
    /// Whether the peer's kernel has acknowledged every byte of the data, read or not.
    bool isAcknowledged();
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
    enum class Outcome { Pending, Delivered, Undelivered };
    enum class PeerSide { Open, Closed, Reset };

    void endOurSide();
    void check();
    PeerSide readPeerSide();
    bool isConnectionGone() const;
    void conclude(Outcome outcome);

    const int m_descriptor;
    PeerIntake m_intake;
    /// What the peer has yet to acknowledge of the data, before our closing alert.
    const quint64 m_dataEnd;
    Outcome m_outcome = Outcome::Pending;
    /// The peer's closing alert, its end of the stream or its reset.
    QSocketNotifier m_peerNotifier;
    /// For the acknowledgements, of which the kernel tells nothing.
    QTimer m_timer;
};
