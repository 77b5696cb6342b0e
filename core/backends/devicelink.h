#pragma once

#include "core/networkpacket.h"

#include <QObject>
#include <QSslCertificate>

class LinkProvider;
class PairingHandler;

/// One live connection to one peer. A child of the provider that made it.
class DeviceLink : public QObject
{
    Q_OBJECT

public:
    enum PairStatus { NotTrusted, Trusted };
    Q_ENUM(PairStatus)

    /// Holds the device's id, which unlike deviceId() can still be read when destroyed() is
    /// emitted.
    static constexpr char DeviceIdProperty[] = "deviceId";

    DeviceLink(const QString &deviceId, LinkProvider *parent);

    QString deviceId() const { return m_deviceId; }
    LinkProvider *provider() const { return m_provider; }
    PairStatus pairStatus() const { return m_pairStatus; }

    virtual QString name() const = 0;
    virtual bool sendPacket(NetworkPacket &np) = 0;
    virtual void beginPairing() = 0;
    virtual void dropPairing() = 0;
    virtual void applyPairState(PairStatus status);
    /// Whether the link is kept while its device is not trusted and nobody is looking for devices.
    virtual bool isPersistent() const { return false; }
    virtual QSslCertificate certificate() const = 0;

Q_SIGNALS:
    void pairingRequest(PairingHandler *handler);
    /// The request was answered, withdrawn or timed out.
    void pairingRequestExpired(PairingHandler *handler);
    void pairStatusChanged(DeviceLink::PairStatus status);
    void pairingError(const QString &error);
    /// Never a pairing packet.
    void receivedPacket(const NetworkPacket &np);
    /// A packet that sendPacket() took has left for the peer, whole, and cannot be lost with the
    /// link any more.
    void packetSent(const QString &packetId);
    /// A packet that sendPacket() took did not reach the peer, since the link ended first.
    void packetNotSent(const NetworkPacket &np);

private:
    const QString m_deviceId;
    LinkProvider *const m_provider;
    PairStatus m_pairStatus = NotTrusted;
};
