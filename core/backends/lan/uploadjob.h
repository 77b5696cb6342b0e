#pragma once

#include "core/networkpacket.h"

#include <KJob>
#include <QTimer>

class DeliveryWatcher;
class PeerIntake;
class QSslSocket;

/// Streams the payload of one packet over an encrypted socket and closes it. A sub-job, and so a
/// child, of a CompositeUploadJob.
class UploadJob : public KJob
{
    Q_OBJECT

public:
    enum Error {
        /// A share found no free port within the time in which its payload is on offer; anything
        /// else goes without its payload.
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
        /// The device went away before the payload was fetched, and did not come back in time, or
        /// while the connection was silent.
        DeviceAway,
        /// The peer closed the connection, after the last byte was written, with some of it unread.
        NotTaken,
        /// The peer acknowledged every byte but did not close the connection for
        /// Protocol::PayloadSilenceLimit, so nothing shows that it read them.
        NotClosed,
    };

    /// A file whose size reads as 0, as the kernel's own files do, is read whole before it is
    /// announced, since its size must be known by then. Such files hold a few KiB; this bounds what
    /// one that keeps on growing could make us hold.
    static constexpr qint64 UnsizedFileLimit = 4 * 1024 * 1024;

    explicit UploadJob(const NetworkPacket &np);

    NetworkPacket networkPacket() const { return m_packet; }

    /// Done ahead of start(), so that the peer is not promised what cannot be read. On failure the
    /// job has ended. The payload's size may be known only afterwards.
    bool openInput();
    /// Takes ownership of an encrypted socket. An empty payload needs no socket.
    void setSocket(QSslSocket *socket);
    void start() override;
    /// Cuts the connection; the job reports nothing afterwards.
    bool stop();

    /// Whether the peer has every byte, even if the result is still to be reported.
    bool isDelivered() const;

private:
    bool readUnsizedFile();
    void sendNextChunk();
    void failSilent();
    void onBytesWritten();
    bool isReadyForChunk() const;
    void awaitDelivery();
    void failToRead(const QString &reason);
    static QString reasonOf(int error);
    void finish(int error = NoError, const QString &text = {});

    NetworkPacket m_packet;
    QSharedPointer<QIODevice> m_input;
    QSslSocket *m_socket = nullptr;
    DeliveryWatcher *m_delivery = nullptr;
    /// Restarted whenever the peer takes data.
    QTimer m_silence;
    /// What the peer takes, while the payload is written.
    PeerIntake *m_intake = nullptr;
    qint64 m_bytesInFlight = 0;
    qint64 m_bytesUploaded = 0;
};
