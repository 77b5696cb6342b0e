#pragma once

#include "core/networkpacket.h"

#include <KJob>
#include <QTimer>

class DeliveryWatcher;
class QSslSocket;

/// Streams the payload of one packet over an encrypted socket and closes it. A sub-job, and so a
/// child, of a CompositeUploadJob.
class UploadJob : public KJob
{
    Q_OBJECT

public:
    enum Error {
        /// Not raised, since a share waits for a free port and anything else goes without its
        /// payload, and kept for the numbers after it.
        NoPortAvailable = UserDefinedError,
        SendingPacketFailed,
        /// The connection ended before the peer had every byte.
        SocketError,
        /// Not raised, since a socket comes encrypted, and kept for the numbers after it.
        SslError,
        /// The file could not be read. It fails alone: the other files are still sent.
        InputError,
        /// The peer took nothing for Protocol::PayloadSilenceLimit while the file was not whole.
        PeerSilent,
        /// The peer did not fetch the payload in the time that it is on offer.
        NotFetched,
        /// The device went away before the payload was fetched, and did not come back in time.
        DeviceAway,
    };

    explicit UploadJob(const NetworkPacket &np);

    NetworkPacket networkPacket() const { return m_packet; }

    /// Done ahead of start(), so that the peer is not promised what cannot be read. On failure the
    /// job has ended.
    bool openInput();
    /// Takes ownership of an encrypted socket. An empty payload needs no socket.
    void setSocket(QSslSocket *socket);
    void start() override;
    /// Cuts the connection; the job reports nothing afterwards.
    bool stop();

    /// Whether the peer has every byte, even if the result is still to be reported.
    bool isDelivered() const;

private:
    void sendNextChunk();
    void failSilent();
    void onBytesWritten();
    bool isReadyForChunk() const;
    void awaitDelivery();
    void failToRead(const QString &reason);
    void finish(int error = NoError, const QString &text = {});

    const NetworkPacket m_packet;
    const QSharedPointer<QIODevice> m_input;
    QSslSocket *m_socket = nullptr;
    DeliveryWatcher *m_delivery = nullptr;
    /// Restarted whenever the peer takes data.
    QTimer m_silence;
    qint64 m_bytesInFlight = 0;
    qint64 m_bytesUploaded = 0;
};
