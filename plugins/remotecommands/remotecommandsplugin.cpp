#include "remotecommandsplugin.h"

#include "core/bustools.h"
#include "core/device.h"
#include "core/protocol.h"

#include <KPluginFactory>
#include <QJsonDocument>

K_PLUGIN_CLASS_WITH_JSON(RemoteCommandsPlugin, "metadata.json")

QString RemoteCommandsPlugin::dbusPath() const
{
    return BusTools::pluginPath(deviceId(), "remotecommands");
}

bool RemoteCommandsPlugin::receivePacket(const NetworkPacket &np)
{
    if (!np.hasBodyValue("commandList"))
        return false;
    m_canAddCommand = np.bodyValue<bool>("canAddCommand");

    // Some peers send the list as a text that holds JSON, others as an object.
    auto commands = np.bodyValue<QByteArray>("commandList");
    if (commands.isEmpty()) {
        commands = QJsonDocument::fromVariant(np.bodyValue<QVariantMap>("commandList"))
                       .toJson(QJsonDocument::Compact);
    }
    setCommands(commands);
    return true;
}

void RemoteCommandsPlugin::connected()
{
    sendPacket(PacketType::RunCommandRequest, {{"requestCommandList", true}});
}

QString RemoteCommandsPlugin::deviceId() const
{
    return device()->id();
}

void RemoteCommandsPlugin::triggerCommand(const QString &key)
{
    sendPacket(PacketType::RunCommandRequest, {{"key", key}});
}

void RemoteCommandsPlugin::editCommands()
{
    sendPacket(PacketType::RunCommandRequest, {{"setup", true}});
}

void RemoteCommandsPlugin::setCommands(const QByteArray &commands)
{
    if (m_commands == commands)
        return;
    m_commands = commands;
    Q_EMIT commandsChanged(commands);
}

#include "remotecommandsplugin.moc"
