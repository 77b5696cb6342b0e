#pragma once

#include "core/tethraplugin.h"

#include <QPoint>

/// Turns the phone into the peer's touchpad. Each call is one packet, sent at once.
class RemoteControlPlugin : public TethraPlugin
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.remotecontrol")

public:
    using TethraPlugin::TethraPlugin;

    QString dbusPath() const override;
    bool receivePacket(const NetworkPacket & /*np*/) override { return false; }
    void connected() override {}

    /// The point is a distance, not a position.
    Q_SCRIPTABLE void moveCursor(const QPoint &p);
    /// The name is the peer's word for a pointer action, such as "singleclick".
    Q_SCRIPTABLE void sendCommand(const QString &name, bool val);
    Q_SCRIPTABLE void scroll(int x, int y);
};
