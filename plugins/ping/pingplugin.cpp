#include "pingplugin.h"

#include "core/bustools.h"
#include "core/daemon.h"
#include "core/device.h"

#include <KLocalizedString>
#include <KPluginFactory>
#include <QLoggingCategory>

K_PLUGIN_CLASS_WITH_JSON(PingPlugin, "metadata.json")

namespace {

Q_LOGGING_CATEGORY(lcPing, "tethra.plugin.ping", QtWarningMsg)

constexpr char PingPacket[] = "tethra.ping";

} // namespace

QString PingPlugin::dbusPath() const
{
    return BusTools::pluginPath(device()->id(), "ping");
}

bool PingPlugin::receivePacket(const NetworkPacket &np)
{
    const auto message = np.bodyValue<QString>("message", i18n("Ping!"));
    Daemon::instance()->sendSimpleNotification("pingReceived", device()->name(), message,
                                               "dialog-ok");
    return true;
}

void PingPlugin::sendPing()
{
    sendPing({});
}

void PingPlugin::sendPing(const QString &customMessage)
{
    QVariantMap body;
    if (!customMessage.isEmpty())
        body.insert("message", customMessage);

    const bool sent = sendPacket(PingPacket, body);
    qCDebug(lcPing) << "sendPing:" << sent;
}

#include "pingplugin.moc"
