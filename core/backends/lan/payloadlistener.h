#pragma once

#include <QHostAddress>
#include <QSet>
#include <QSslSocket>

class Server;

/// The port on which an upload offers one payload to one device. While the payload is on offer it
/// accepts connections, and hands over the first that proves by TLS to be that device; every other
/// connection is closed without a byte. A child of its upload, it owns the listening socket and the
/// connections whose handshake is under way.
///
/// Each payload gets a port of its own, which is closed once the payload is handed over. A fetch
/// that comes late, or twice, for a payload that is gone then finds no port, or another payload's
/// port that it cannot mistake for its own: the ports are taken in turn, so a port comes back only
/// after every other one has had its turn.
///
/// Connections from the address of the device's link have places of their own, apart from those of
/// strangers. When they are full, the oldest gives way to the newest: so neither strangers nor a
/// flood from the device's own host keep out the device, whose connection comes last.
class PayloadListener : public QObject
{
    Q_OBJECT

public:
    /// The device makes one connection per payload; this bounds what strangers can hold at once.
    static constexpr int MaxHandshakes = 8;
    /// The places of the device's address. One would do for the device alone, but then a single
    /// connection from its host would push out the device in the middle of its handshake. With
    /// eight, that host has to open eight within the few milliseconds that the handshake takes, and
    /// a port holds no more than twice what strangers can make it hold.
    static constexpr int MaxDeviceHandshakes = 8;

    PayloadListener(const QString &deviceId, QObject *parent);

    /// Closes the port of the previous payload, listens on the next free payload port in turn and
    /// returns it, or 0 when all are taken. Nothing is accepted until offer().
    quint16 listen();
    /// Accepts connections until one of them is handed over through peerConnected(). The device is
    /// expected from the address of its link, which may have changed since the last offer.
    void offer(const QHostAddress &deviceAddress);
    /// Closes the port and the connections in handshake.
    void withdraw();

Q_SIGNALS:
    /// The connection is encrypted, and the receiver takes ownership of it.
    void peerConnected(QSslSocket *socket);

private:
    void acceptPending();
    bool isFromDevice(const QSslSocket &socket) const;
    void admitFromDevice(QSslSocket *socket);
    void admitStranger(QSslSocket *socket);
    void startHandshake(QSslSocket *socket);
    void onEncrypted(QSslSocket *socket);
    /// For a connection in handshake.
    void fail(QSslSocket *socket, const QString &reason);
    void refuse(QSslSocket *socket, const QString &reason);
    void discard(QSslSocket *socket);
    void closeHandshakes();

    Server *const m_server;
    const QString m_deviceId;
    QHostAddress m_deviceAddress;
    /// Oldest first.
    QList<QSslSocket *> m_deviceHandshakes;
    QSet<QSslSocket *> m_strangerHandshakes;
    bool m_isOffering = false;
};
