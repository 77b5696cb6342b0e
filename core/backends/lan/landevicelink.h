#pragma once

#include "core/backends/devicelink.h"

#include <QHostAddress>
#include <QPointer>

class CompositeUploadJob;
class LanLinkProvider;
class QSslSocket;
class SocketLineReader;

/// One encrypted TCP connection to a peer. It owns its socket, and deletes itself once that has
/// disconnected and the lines received on it are handled.
class LanDeviceLink : public DeviceLink
{
    Q_OBJECT

public:
    LanDeviceLink(const QString &deviceId, LanLinkProvider *parent, QSslSocket *socket);

    /// Replaces the socket with a newer one to the same peer.
    void adoptSocket(QSslSocket *socket);
    /// Whether the link's deletion is scheduled, so that it is too late for a new socket.
    bool hasEnded() const { return m_hasEnded; }
    QHostAddress hostAddress() const;

    QString name() const override;
    bool sendPacket(NetworkPacket &np) override;
    void beginPairing() override;
    void dropPairing() override;
    void applyPairState(PairStatus status) override;
    bool isPersistent() const override { return true; }
    QSslCertificate certificate() const override;

private Q_SLOTS:
    void dataReceived();

private:
    QSslSocket *socket() const;
    LanLinkProvider *lanProvider() const;
    bool ensureCertificate();

    void scheduleNextLine();
    void handleLine(const QByteArray &line);
    bool attachPayload(NetworkPacket &np) const;
    void startUpload(const NetworkPacket &np);
    void closeIfOverburdened();
    void end();

    SocketLineReader *m_reader = nullptr;
    /// Kept from the moment the socket is adopted: a socket forgets its peer when it disconnects,
    /// and lines read before that may still announce payloads to fetch from there.
    QHostAddress m_peerAddress;
    /// Gathers the files of one share action, so that they are shown as one transfer.
    QPointer<CompositeUploadJob> m_sharedUploadJob;
    bool m_nextLineScheduled = false;
    bool m_hasEnded = false;
};
