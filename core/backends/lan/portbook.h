#pragma once

#include "core/protocol.h"

#include <QHash>
#include <QObject>

#include <array>
#include <chrono>

class Daemon;
class Server;

/// Which payload port an upload may offer to a device. The port is all that tells a receiver one
/// offer from another, and a receiver may fetch late, or twice: so a port whose offer to a device
/// has ended stays closed to that device for a while, and such a fetch finds it closed rather than
/// open for a later payload. Other devices may have the port meanwhile, since TLS keeps them apart.
///
/// A port whose payload the device fetched whole, from an offer announced once, is closed to the
/// device for Protocol::FetchedPortQuarantine, or until another port has been offered to it
/// since and every other one that could be has been, whichever comes first: so the ports go round,
/// and one that is taken by another upload or another program, or closed to the device, holds
/// back none of the others. Any other ended offer (withdrawn or expired unfetched, cut during its
/// transfer, or announced more than once) closes it for Protocol::DoubtfulPortQuarantine.
///
/// Attachments to a device may hold, or keep closed to it, at most Protocol::AttachmentPorts ports,
/// and hold that many at most in all, so that they never take every port from shared files.
///
/// The ports are those of the whole host, so one book serves every upload of the daemon, and goes
/// with it.
class PortBook : public QObject
{
    Q_OBJECT

public:
    enum class Use { SharedFile, Attachment };
    enum class Ending {
        /// The device was never told of the offer.
        Unannounced,
        /// The device took the whole payload of an offer announced once.
        Fetched,
        /// The device may still act on the offer.
        Doubtful,
    };

    static PortBook &of(Daemon &daemon);

    /// Has the server listen on the next payload port in turn that may go to the device, and
    /// returns it; or returns 0 when none may.
    quint16 take(Server &server, const QString &deviceId, Use use);
    /// Whether a port that nothing else holds is closed to the device, though only for a while:
    /// then a shared file that found no port has only to wait, and has not been kept from one.
    bool isPortInQuarantineAlone(const QString &deviceId);
    /// A fetch has taken the offer on the port, whose transfer now runs.
    void handOver(const QString &deviceId, quint16 port);
    void release(const QString &deviceId, quint16 port, Ending ending);

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int PortCount = Protocol::LastPayloadPort - Protocol::FirstPayloadPort + 1;

    enum class State { Offered, InTransfer, Fetched, Doubtful };
    struct Record
    {
        State state;
        Use use;
        Clock::time_point since;
        /// The number of offers to the device when the state began.
        quint64 offersBefore;
    };
    struct DeviceRecords
    {
        QHash<quint16, Record> ports;
        quint64 offers = 0;
        /// For each port, the number of the last offer made on it.
        std::array<quint64, PortCount> lastOffers{};
    };

    explicit PortBook(QObject *parent);

    void forgetPast(const QString &deviceId, Clock::time_point now);
    bool offer(Server &server, DeviceRecords &device, quint16 port, Use use);
    static bool hasQuarantineEnded(const Record &record, Clock::time_point now);
    bool isHeldByAnother(const QString &deviceId, quint16 port) const;
    bool hasRoomForAttachment(const QString &deviceId) const;
    static int indexOf(quint16 port) { return port - Protocol::FirstPayloadPort; }

    QHash<QString, DeviceRecords> m_devices;
    /// Shared by the uploads of every device, so that a port comes back to any of them late.
    quint16 m_nextInTurn = Protocol::FirstPayloadPort;
};
