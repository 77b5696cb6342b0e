#include "portbook.h"

#include "core/daemon.h"
#include "server.h"

#include <QHostAddress>

PortBook::PortBook(QObject *parent)
    : QObject(parent)
{
}

PortBook &PortBook::of(Daemon &daemon)
{
    auto *book = daemon.findChild<PortBook *>(QString(), Qt::FindDirectChildrenOnly);
    return book ? *book : *new PortBook(&daemon);
}

quint16 PortBook::take(Server &server, const QString &deviceId, Use use)
{
    const Clock::time_point now = Clock::now();
    forgetPast(deviceId, now);
    if (use == Use::Attachment && !hasRoomForAttachment(deviceId))
        return 0;

    DeviceRecords &device = m_devices[deviceId];
    for (int step = 0; step < PortCount; ++step) {
        const auto port =
            quint16(Protocol::FirstPayloadPort + (indexOf(m_nextInTurn) + step) % PortCount);
        if (!isOpenTo(device, port, now) || !server.listen(QHostAddress::Any, port))
            continue;

        m_nextInTurn =
            port == Protocol::LastPayloadPort ? Protocol::FirstPayloadPort : quint16(port + 1);
        device.lastOffers[indexOf(port)] = ++device.offers;
        device.ports.insert(port, {State::Offered, use, now, device.offers});
        return port;
    }
    if (device.ports.isEmpty())
        m_devices.remove(deviceId);
    return 0;
}

void PortBook::handOver(const QString &deviceId, quint16 port)
{
    const auto device = m_devices.find(deviceId);
    if (device == m_devices.end())
        return;
    if (const auto record = device->ports.find(port); record != device->ports.end())
        record->state = State::InTransfer;
}

void PortBook::release(const QString &deviceId, quint16 port, Ending ending)
{
    const auto device = m_devices.find(deviceId);
    if (device == m_devices.end())
        return;
    const auto record = device->ports.find(port);
    if (record == device->ports.end())
        return;

    if (ending == Ending::Unannounced) {
        device->ports.erase(record);
        return;
    }
    record->state = ending == Ending::Fetched ? State::Fetched : State::Doubtful;
    record->since = Clock::now();
    record->offersBefore = device->offers;
}

void PortBook::forgetPast(const QString &deviceId, Clock::time_point now)
{
    const auto device = m_devices.find(deviceId);
    if (device == m_devices.end())
        return;
    for (auto record = device->ports.begin(); record != device->ports.end();)
        record = hasQuarantineEnded(*record, now) ? device->ports.erase(record) : std::next(record);
    // Without a record, the offers made so far compare with nothing.
    if (device->ports.isEmpty())
        m_devices.erase(device);
}

bool PortBook::isOpenTo(const DeviceRecords &device, quint16 port, Clock::time_point now) const
{
    const auto record = device.ports.constFind(port);
    if (record == device.ports.cend())
        return true;
    if (hasQuarantineEnded(*record, now))
        return true;
    return record->state == State::Fetched
        && wasEveryOtherPortOfferedSince(device, port, record->offersBefore);
}

/// Only an offer that has ended is in quarantine; one that is on offer or in transfer holds its
/// port.
bool PortBook::hasQuarantineEnded(const Record &record, Clock::time_point now)
{
    switch (record.state) {
    case State::Offered:
    case State::InTransfer:
        return false;
    case State::Fetched:
        return now - record.since >= Protocol::FetchedPortQuarantine;
    case State::Doubtful:
        return now - record.since >= Protocol::DoubtfulPortQuarantine;
    }
    return false;
}

bool PortBook::wasEveryOtherPortOfferedSince(const DeviceRecords &device, quint16 port,
                                             quint64 offers) const
{
    for (int index = 0; index < PortCount; ++index) {
        if (index != indexOf(port) && device.lastOffers[index] <= offers)
            return false;
    }
    return true;
}

/// Counts what attachments hold now, and what they keep closed to the device.
bool PortBook::hasRoomForAttachment(const QString &deviceId) const
{
    int heldInAll = 0;
    int ofDevice = 0;
    for (auto device = m_devices.cbegin(); device != m_devices.cend(); ++device) {
        for (const Record &record : device->ports) {
            if (record.use != Use::Attachment)
                continue;
            heldInAll += record.state == State::Offered;
            ofDevice += device.key() == deviceId
                     && (record.state == State::Offered || record.state == State::Doubtful);
        }
    }
    return heldInAll < Protocol::AttachmentPorts && ofDevice < Protocol::AttachmentPorts;
}
