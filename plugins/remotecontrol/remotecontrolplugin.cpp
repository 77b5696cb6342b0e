#include "remotecontrolplugin.h"

#include "core/bustools.h"
#include "core/device.h"
#include "core/protocol.h"

#include <KPluginFactory>

K_PLUGIN_CLASS_WITH_JSON(RemoteControlPlugin, "metadata.json")

QString RemoteControlPlugin::dbusPath() const
{
    return BusTools::pluginPath(device()->id(), "remotecontrol");
}

void RemoteControlPlugin::moveCursor(const QPoint &p)
{
    sendPacket(PacketType::MousepadRequest, {{"dx", p.x()}, {"dy", p.y()}});
}

void RemoteControlPlugin::sendCommand(const QString &name, bool val)
{
    sendPacket(PacketType::MousepadRequest, {{name, val}});
}

void RemoteControlPlugin::scroll(int x, int y)
{
    sendPacket(PacketType::MousepadRequest, {{"dx", x}, {"dy", y}, {"scroll", true}});
}

#include "remotecontrolplugin.moc"
