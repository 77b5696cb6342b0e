#pragma once

#include "core/tethraplugin.h"

/// Offers the commands that are defined on the peer, and asks the peer to run them.
class RemoteCommandsPlugin : public TethraPlugin
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.remotecommands")
    Q_PROPERTY(QByteArray commands READ commands NOTIFY commandsChanged)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
    Q_PROPERTY(bool canAddCommand READ canAddCommand CONSTANT)

public:
    using TethraPlugin::TethraPlugin;

    QString dbusPath() const override;
    bool receivePacket(const NetworkPacket &np) override;
    void connected() override;

    /// The peer's JSON object of keys, each with its "name" and "command".
    QByteArray commands() const { return m_commands; }
    QString deviceId() const;
    bool canAddCommand() const { return m_canAddCommand; }

    Q_SCRIPTABLE void triggerCommand(const QString &key);
    /// Asks the peer to open its own editor for the list.
    Q_SCRIPTABLE void editCommands();

Q_SIGNALS:
    Q_SCRIPTABLE void commandsChanged(const QByteArray &commands);

private:
    void setCommands(const QByteArray &commands);

    QByteArray m_commands = "{}";
    bool m_canAddCommand = false;
};
