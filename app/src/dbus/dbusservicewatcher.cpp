#include "dbusservicewatcher.h"

#include "core/bustools.h"

#include <QDBusConnectionInterface>
#include <QLoggingCategory>

namespace Moorline {

namespace {

Q_LOGGING_CATEGORY(lcServiceWatcher, "moorline.dbus.service-watcher")

} // namespace

DBusServiceWatcher::DBusServiceWatcher(QObject *parent)
    : QObject(parent)
{
    m_watcher.setConnection(BusTools::sessionBus());
    m_watcher.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DBusServiceWatcher::onOwnerChanged);
}

void DBusServiceWatcher::setService(const QString &name)
{
    if (m_service == name)
        return;

    // Watching starts before the query, so that no change can fall between the two.
    m_service = name;
    m_watcher.setWatchedServices(name.isEmpty() ? QStringList() : QStringList(name));
    Q_EMIT serviceChanged();
    setRegistered(queryRegistered());
}

bool DBusServiceWatcher::queryRegistered() const
{
    const QDBusReply<bool> reply =
        m_watcher.connection().interface()->isServiceRegistered(m_service);
    if (!reply.isValid()) {
        qCWarning(lcServiceWatcher) << "Call to isServiceRegistered failed:" << reply.error();
        return false;
    }
    return reply.value();
}

void DBusServiceWatcher::onOwnerChanged(const QString &name, const QString & /*oldOwner*/,
                                        const QString &newOwner)
{
    // News of the name that was watched before may still have been on its way.
    if (name == m_service)
        setRegistered(!newOwner.isEmpty());
}

void DBusServiceWatcher::setRegistered(bool registered)
{
    if (m_registered == registered)
        return;

    m_registered = registered;
    Q_EMIT registeredChanged();
}

} // namespace Moorline
