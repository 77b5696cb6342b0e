#pragma once

#include "core/tethraplugin.h"

/// Lists the peer's audio outputs, and sets their volume.
class RemoteSystemVolumePlugin : public TethraPlugin
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.remotesystemvolume")
    Q_PROPERTY(QByteArray sinks READ sinks NOTIFY sinksChanged)
    Q_PROPERTY(QString deviceId READ deviceId CONSTANT)

public:
    using TethraPlugin::TethraPlugin;

    QString dbusPath() const override;
    bool receivePacket(const NetworkPacket &np) override;
    void connected() override;

    /// The peer's last list as JSON. Later changes of a sink come as signals only.
    QByteArray sinks() const { return m_sinks; }
    QString deviceId() const;

    Q_SCRIPTABLE void sendVolume(const QString &name, int volume);
    Q_SCRIPTABLE void sendMuted(const QString &name, bool muted);

Q_SIGNALS:
    Q_SCRIPTABLE void sinksChanged();
    Q_SCRIPTABLE void volumeChanged(const QString &name, int volume);
    Q_SCRIPTABLE void mutedChanged(const QString &name, bool muted);

private:
    QByteArray m_sinks;
};
