#pragma once

#include <QSet>
#include <QSslSocket>

#include <chrono>

class Server;

/// The port on which an upload offers its payloads to one device. While a payload is on offer it
/// accepts connections, and hands over the first that proves by TLS to be that device; every other
/// connection is closed without a byte. A child of its upload, it owns the listening socket and the
/// connections whose handshake is under way.
class PayloadListener : public QObject
{
    Q_OBJECT

public:
    /// A peer on the network needs a fraction of this. The ports are known, and without a limit a
    /// stranger that connects and never speaks would hold the payload for good.
    static constexpr std::chrono::seconds HandshakeTimeout{10};
    /// The device makes one connection per payload; this bounds what strangers can hold at once.
    static constexpr int MaxHandshakes = 8;

    PayloadListener(const QString &deviceId, QObject *parent);

    /// Listens on the first free payload port and returns it, or 0 when all are taken. Nothing is
    /// accepted until offer().
    quint16 listen();
    /// Accepts connections until one of them is handed over through peerConnected().
    void offer();
    /// Stops accepting and closes the connections in handshake.
    void withdraw();

Q_SIGNALS:
    /// The connection is encrypted, and the receiver takes ownership of it.
    void peerConnected(QSslSocket *socket);

private:
    void acceptPending();
    void startHandshake(QSslSocket *socket);
    void onEncrypted(QSslSocket *socket);
    /// For a connection in handshake.
    void fail(QSslSocket *socket, const QString &reason);
    void refuse(QSslSocket *socket, const QString &reason);
    void discard(QSslSocket *socket);
    void closeHandshakes();

    Server *const m_server;
    const QString m_deviceId;
    QSet<QSslSocket *> m_handshakes;
    bool m_isOffering = false;
};
