/*
 * An interface for pairing over one link: packets enter through packetReceived(), requests and
 * answers through the slots, and failures leave as pairingError(). Subclasses supply the exchange
 * itself.
 */
#pragma once

#include <QObject>

class DeviceLink;
class NetworkPacket;

/// Runs the pairing exchange over one link, whose child it is.
class PairingHandler : public QObject
{
    Q_OBJECT

public:
    explicit PairingHandler(DeviceLink *parent);

    DeviceLink *deviceLink() const { return m_link; }

    virtual void packetReceived(const NetworkPacket &np) = 0;
    virtual void unpair() = 0;

public Q_SLOTS:
    virtual bool requestPairing() = 0;
    virtual bool acceptPairing() = 0;
    virtual void rejectPairing() = 0;

Q_SIGNALS:
    void pairingError(const QString &errorMessage);

private:
    // Valid throughout the handler's life, because the link as parent outlives it.
    DeviceLink *const m_link;
};
