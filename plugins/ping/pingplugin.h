#pragma once

#include "core/tethraplugin.h"

/// Sends pings, and shows the peer's as notifications.
class PingPlugin : public TethraPlugin
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.ping")

public:
    using TethraPlugin::TethraPlugin;

    QString dbusPath() const override;
    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}

    Q_SCRIPTABLE void sendPing();
    Q_SCRIPTABLE void sendPing(const QString &customMessage);
};
