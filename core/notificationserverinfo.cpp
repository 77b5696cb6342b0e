#include "notificationserverinfo.h"

#include "bustools.h"
#include "corelogging.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

NotificationServerInfo &NotificationServerInfo::instance()
{
    static NotificationServerInfo info;
    return info;
}

void NotificationServerInfo::init()
{
    const QDBusMessage query = QDBusMessage::createMethodCall(
        "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "GetCapabilities");

    auto *watcher = new QDBusPendingCallWatcher(BusTools::sessionBus().asyncCall(query), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();

        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isError()) {
            qCWarning(coreLoggingCategory)
                << "Could not query capabilities from notifications server";
            return;
        }
        if (reply.value().contains(QLatin1String("x-zeb-display-appname")))
            m_supportedHints |= DisplayAppNameHint;
        if (reply.value().contains(QLatin1String("x-zeb-origin-name")))
            m_supportedHints |= OriginNameHint;
    });
}
