#pragma once

#include "core/backends/devicelink.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTimer>

#include <deque>

class CompositeUploadJob;
class LanLinkProvider;
class PeerIntake;
class QSslSocket;
class SocketLineReader;

/// One encrypted TCP connection to a peer. It owns its sockets, the newest and those that it
/// replaced, and deletes itself once the newest has disconnected and the lines received on each are
/// handled.
///
/// The lines that it sends wait in its own queue, from which the socket gets a little at a time, so
/// that it knows which packets have reached the kernel, and which the peer failed to take.
class LanDeviceLink : public DeviceLink
{
    Q_OBJECT

public:
    LanDeviceLink(const QString &deviceId, LanLinkProvider *parent, QSslSocket *socket);

    /// Replaces the socket with a newer one to the same peer. What the old one brings is handled
    /// first.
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

    void retire(SocketLineReader *reader);
    SocketLineReader *nextReader();
    void scheduleNextLine();
    void handleLine(const QByteArray &line, const QHostAddress &peerAddress);
    bool attachPayload(NetworkPacket &np, const QHostAddress &peerAddress) const;
    void startUpload(const NetworkPacket &np);
    void closeIfOverburdened();
    bool isOverburdenedWith(qint64 lineSize);
    quint64 recentIntake();
    void feed();
    void dropHandedOver();
    void restartIntake();
    bool isWaiting() const;
    void watchBacklog();
    qint64 backlog() const;
    void reportUnsent();
    void closeAsGone();
    QList<SocketLineReader *> readers() const;
    void end();

    /// Of the newest socket, on which packets are sent.
    SocketLineReader *m_reader = nullptr;
    /// Of sockets that the newest replaced, oldest first, for the lines that they still bring.
    QList<SocketLineReader *> m_formerReaders;
    /// Gathers the files of one share action, so that they are shown as one transfer, until the
    /// next turn of the event loop.
    QPointer<CompositeUploadJob> m_gatheringUploadJob;
    struct OutgoingLine
    {
        QByteArray line;
        QString packetId;
    };
    /// Lines that have not yet wholly reached the kernel, oldest first.
    std::deque<OutgoingLine> m_outbox;
    /// Their bytes.
    qint64 m_waitingBytes = 0;
    /// The longest of them.
    qint64 m_longestWaiting = 0;
    /// What the socket has been given from the front of the queue. It has reached the kernel once
    /// the socket's buffers are empty.
    qint64 m_givenBytes = 0;
    /// Of the socket on which packets are sent.
    PeerIntake *m_intake = nullptr;
    /// What the peer had acknowledged at the start of the last two spans of the recent past.
    quint64 m_intakeAtSpanStart = 0;
    quint64 m_intakeAtFormerSpanStart = 0;
    QElapsedTimer m_span;
    /// Runs while something waits for the peer, from the last time that it took something.
    QTimer m_backlogSilence;
    bool m_nextLineScheduled = false;
    bool m_hasEnded = false;
};
