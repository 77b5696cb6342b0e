#include "remotesystemvolumeplugin.h"

#include "core/bustools.h"
#include "core/device.h"

#include <KPluginFactory>
#include <QJsonDocument>

K_PLUGIN_CLASS_WITH_JSON(RemoteSystemVolumePlugin, "metadata.json")

namespace {

constexpr char RequestPacket[] = "tethra.systemvolume.request";

} // namespace

QString RemoteSystemVolumePlugin::dbusPath() const
{
    return BusTools::pluginPath(deviceId(), "remotesystemvolume");
}

bool RemoteSystemVolumePlugin::receivePacket(const NetworkPacket &np)
{
    if (np.hasBodyValue("sinkList")) {
        m_sinks = QJsonDocument::fromVariant(np.body().value("sinkList")).toJson();
        Q_EMIT sinksChanged();
        return true;
    }

    const auto name = np.bodyValue<QString>("name");
    if (np.hasBodyValue("volume"))
        Q_EMIT volumeChanged(name, np.bodyValue<int>("volume"));
    if (np.hasBodyValue("muted"))
        Q_EMIT mutedChanged(name, np.bodyValue<int>("muted") != 0);
    return true;
}

void RemoteSystemVolumePlugin::connected()
{
    sendPacket(RequestPacket, {{"requestSinks", true}});
}

QString RemoteSystemVolumePlugin::deviceId() const
{
    return device()->id();
}

void RemoteSystemVolumePlugin::sendVolume(const QString &name, int volume)
{
    sendPacket(RequestPacket, {{"name", name}, {"volume", volume}});
}

void RemoteSystemVolumePlugin::sendMuted(const QString &name, bool muted)
{
    sendPacket(RequestPacket, {{"name", name}, {"muted", muted}});
}

#include "remotesystemvolumeplugin.moc"
