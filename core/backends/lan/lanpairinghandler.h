#pragma once

#include "core/backends/pairinghandler.h"

#include <QTimer>

/// The pairing exchange with one peer on the LAN. It tells its link which trust state to take on.
class LanPairingHandler : public PairingHandler
{
    Q_OBJECT

public:
    enum Status { Idle, RequestSent, RequestReceived, Trusted };

    explicit LanPairingHandler(DeviceLink *link);

    void packetReceived(const NetworkPacket &np) override;
    void unpair() override;
    bool requestPairing() override;
    bool acceptPairing() override;
    void rejectPairing() override;

private Q_SLOTS:
    void pairingTimeout();

private:
    bool sendPairPacket(bool pair);
    void changeState(Status status);

    QTimer m_timeout;
    Status m_status = Idle;
};
