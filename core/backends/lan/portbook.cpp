#include "portbook.h"

#include "core/daemon.h"
#include "server.h"

#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>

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
    forgetPast(deviceId, Clock::now());
    if (use == Use::Attachment && !hasRoomForAttachment(deviceId))
        return 0;

    DeviceRecords &device = m_devices[deviceId];
    // First the ports that the device has no record of, in turn: after forgetPast(), a record
    // is a port that the device holds, or one in quarantine.
    for (int step = 0; step < PortCount; ++step) {
        const auto port =
            quint16(Protocol::FirstPayloadPort + (indexOf(m_nextInTurn) + step) % PortCount);
        if (!device.ports.contains(port) && offer(server, device, port, use))
            return port;
    }

    // None of those could be offered, so every port that could be has been since the device
    // fetched the payload of each one that it fetched whole; the one offered to it longest ago
    // comes back first. Not before another one has been, though: a receiver that tries a fetch
    // again does so at once, and while the port is the only one it would find the next payload.
    QList<quint16> fetched;
    for (auto record = device.ports.cbegin(); record != device.ports.cend(); ++record) {
        if (record->state == State::Fetched && device.offers > record->offersBefore)
            fetched.append(record.key());
    }
    std::sort(fetched.begin(), fetched.end(), [&device](quint16 one, quint16 other) {
        return device.lastOffers[indexOf(one)] < device.lastOffers[indexOf(other)];
    });
    for (const quint16 port : std::as_const(fetched)) {
        if (offer(server, device, port, use))
            return port;
    }

    if (device.ports.isEmpty())
        m_devices.remove(deviceId);
    return 0;
}

bool PortBook::offer(Server &server, DeviceRecords &device, quint16 port, Use use)
{
    if (!server.listen(QHostAddress::Any, port))
        return false;
    m_nextInTurn =
        port == Protocol::LastPayloadPort ? Protocol::FirstPayloadPort : quint16(port + 1);
    device.lastOffers[indexOf(port)] = ++device.offers;
    device.ports.insert(port, {State::Offered, use, Clock::now(), device.offers});
    return true;
}

bool PortBook::isPortInQuarantineAlone(const QString &deviceId)
{
    forgetPast(deviceId, Clock::now());
    const auto device = m_devices.constFind(deviceId);
    if (device == m_devices.cend())
        return false;
    for (auto record = device->ports.cbegin(); record != device->ports.cend(); ++record) {
        const quint16 port = record.key();
        const bool isInQuarantine =
            record->state == State::Fetched || record->state == State::Doubtful;
        if (!isInQuarantine || isHeldByAnother(deviceId, port))
            continue;
        // Another program tells no one that it holds a port, other than by holding it.
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return true;
    }
    return false;
}

/// By an offer, or a transfer, of an upload to another device.
bool PortBook::isHeldByAnother(const QString &deviceId, quint16 port) const
{
    for (auto device = m_devices.cbegin(); device != m_devices.cend(); ++device) {
        if (device.key() == deviceId)
            continue;
        const auto record = device->ports.constFind(port);
        if (record != device->ports.cend()
            && (record->state == State::Offered || record->state == State::InTransfer)) {
            return true;
        }
    }
    return false;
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
