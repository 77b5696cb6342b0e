#pragma once

#include "portbook.h"

#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QSslSocket>

class Server;

/// The port on which an upload offers one payload to one device. While the payload is on offer it
/// accepts connections, and hands over the first that proves by TLS to be that device; every other
/// connection is closed without a byte. A child of its upload, it owns the listening socket and the
/// connections whose handshake is under way.
///
/// Each payload gets a port of its own, which is closed once the payload is handed over. The port
/// book decides which port that is, and hears how each offer ended, so that a fetch that comes
/// late, or twice, for a payload that is gone finds no port rather than another payload.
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

    PayloadListener(const QString &deviceId, PortBook::Use use, QObject *parent);
    ~PayloadListener() override;

    /// Closes the port of the previous payload, listens on the next payload port that the port book
    /// gives the device and returns it, or 0 when it gives none. Nothing is accepted until offer().
    quint16 listen();
    /// After listen() found no port: whether one is closed to the device only for a while.
    bool isPortInQuarantineAlone() const;
    /// Accepts connections until one of them is handed over through peerConnected(). The device is
    /// expected from the address of its link, which may have changed since the last offer. Each
    /// call is one more announcement of the same payload.
    void offer(const QHostAddress &deviceAddress);
    /// Closes the port and the connections in handshake; a transfer that is still under way counts
    /// as cut.
    void withdraw();
    /// The transfer of the payload handed over has ended, with the whole payload taken or not.
    void transferEnded(bool isWhole);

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
    void closePort();

    Server *const m_server;
    const QPointer<PortBook> m_book;
    const QString m_deviceId;
    const PortBook::Use m_use;
    /// The port on offer, or 0.
    quint16 m_port = 0;
    int m_announcements = 0;
    /// The port whose payload is being transferred, or 0.
    quint16 m_portInTransfer = 0;
    bool m_wasAnnouncedAgain = false;
    QHostAddress m_deviceAddress;
    /// Oldest first.
    QList<QSslSocket *> m_deviceHandshakes;
    QSet<QSslSocket *> m_strangerHandshakes;
    bool m_isOffering = false;
};
