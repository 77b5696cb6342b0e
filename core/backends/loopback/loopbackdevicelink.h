#pragma once

#include "core/backends/devicelink.h"

/// A link on which everything that is sent comes straight back.
class LoopbackDeviceLink : public DeviceLink
{
    Q_OBJECT

public:
    using DeviceLink::DeviceLink;

    QString name() const override;
    bool sendPacket(NetworkPacket &np) override;
    void beginPairing() override;
    void dropPairing() override;
    QSslCertificate certificate() const override;
};
