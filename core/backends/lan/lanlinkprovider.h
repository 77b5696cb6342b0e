#pragma once

#include "core/backends/linkprovider.h"

#include <QHash>
#include <QTimer>
#include <QUdpSocket>

class LanDeviceLink;
class LanPairingHandler;
class QSslSocket;
class RelinkAnnouncer;
class Server;

/// Finds peers on the local network and turns connections to them into links, one per device.
///
/// Whoever hears an announcement opens the TCP connection, sends its identity in the clear and then
/// acts as the TLS *server*.
class LanLinkProvider : public LinkProvider
{
    Q_OBJECT

public:
    /// In test mode only the loopback address is used.
    LanLinkProvider(bool testMode, quint16 udpBroadcastPort, quint16 udpListenPort);

    QString name() const override;
    int priority() override;

    void beginPairing(DeviceLink *link);
    void dropPairing(DeviceLink *link);
    void routePairingPacket(DeviceLink *link, const NetworkPacket &np);

    /// A trusted device has to present exactly the certificate that was stored at pairing.
    static void configureSslSocket(QSslSocket *socket, const QString &deviceId,
                                   bool isDeviceTrusted);

public Q_SLOTS:
    void onNetworkChange() override;
    void onStart() override;
    void onStop() override;

private Q_SLOTS:
    void udpBroadcastReceived();
    void newConnection();
    void deviceLinkDestroyed(QObject *destroyedDeviceLink);
    void broadcastToNetwork();

private:
    /// A connection whose peer has named itself, but that is not encrypted yet.
    struct PendingConnect
    {
        NetworkPacket identity;
        /// Set only for a connection that we opened.
        QHostAddress sender;
    };

    void watchNetworkConfigurations();
    QList<QHostAddress> getBroadcastAddresses() const;
    void emitIdentityDatagrams(const QList<QHostAddress> &destinations);
    void reportDatagramFailure(const QHostAddress &destination, int error);
    void handleAnnouncement(const QByteArray &datagram, const QHostAddress &sender);
    bool admitsIdentity(const NetworkPacket &identity, const char *route) const;

    void tcpSocketConnected(QSslSocket *socket);
    void connectError(QSslSocket *socket, QAbstractSocket::SocketError socketError);
    void giveUpOnAccepted(QSslSocket *socket);
    void dataReceived(QSslSocket *socket);
    bool prepareHandshake(QSslSocket *socket);
    void refuseUnlessPinned(const QSslSocket *socket, const QString &deviceId) const;
    bool isLinkedAsPaired(const QString &deviceId) const;
    void encrypted(QSslSocket *socket);
    bool presentsExpectedCertificate(const QSslSocket *socket, const QString &deviceId) const;
    void discard(QSslSocket *socket);

    void addLink(const QString &deviceId, QSslSocket *socket, const NetworkPacket &identity);
    bool isLinked(const QString &deviceId) const;
    LanPairingHandler *createPairingHandler(DeviceLink *link);

    Server *const m_server;
    RelinkAnnouncer *const m_relinkAnnouncer;
    QUdpSocket m_udpSocket;
    quint16 m_tcpPort = 0;
    const quint16 m_udpBroadcastPort;
    const quint16 m_udpListenPort;
    QHash<QString, LanDeviceLink *> m_links;
    QHash<QString, LanPairingHandler *> m_pairingHandlers;
    QHash<QSslSocket *, PendingConnect> m_pendingIdentities;
    const bool m_testMode;
    QTimer m_broadcastTimer;
    /// Why an announcement failed last; empty once a round of them has gone out whole.
    QString m_datagramFailure;
};
