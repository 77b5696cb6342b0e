#include "sendnotificationsplugin.h"

#include <KPluginFactory>

K_PLUGIN_CLASS_WITH_JSON(SendNotificationsPlugin, "metadata.json")

SendNotificationsPlugin::SendNotificationsPlugin(QObject *parent, const QVariantList &args)
    : TethraPlugin(parent, args)
    , m_listener(new NotificationsListener(this))
{
}

bool SendNotificationsPlugin::receivePacket(const NetworkPacket & /*np*/)
{
    // Notifications are only seen in passing, so there are none to list or to dismiss on request.
    return false;
}

#include "sendnotificationsplugin.moc"
