#include "daemonwatcher.h"

#include "core/bustools.h"
#include "dbusinterfaces.h"
#include "interfaceslogging.h"

#include <QDBusAbstractInterface>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

DaemonWatcher::DaemonWatcher(QObject *parent)
    : QObject(parent)
{
    const QString service = DaemonDbusInterface::serviceName();
    const QDBusConnection bus = BusTools::sessionBus();

    auto *watcher =
        new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
            [this] { setRegistered(true); });
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this,
            [this] { setRegistered(false); });

    m_isRegistered = bus.isConnected() && bus.interface()->isServiceRegistered(service).value();
}

bool DaemonWatcher::checkRegistered() const
{
    return warnUnless(m_isRegistered);
}

bool DaemonWatcher::isValid(const QDBusAbstractInterface *wrapper) const
{
    return m_isRegistered && wrapper && wrapper->isValid();
}

bool DaemonWatcher::checkValid(const QDBusAbstractInterface *wrapper) const
{
    return warnUnless(isValid(wrapper));
}

bool DaemonWatcher::warnUnless(bool isValid)
{
    if (!isValid)
        qCWarning(interfacesLogCategory) << "dbus interface not valid";
    return isValid;
}

void DaemonWatcher::setRegistered(bool isRegistered)
{
    m_isRegistered = isRegistered;
    if (isRegistered)
        Q_EMIT registered();
    else
        Q_EMIT unregistered();
}
