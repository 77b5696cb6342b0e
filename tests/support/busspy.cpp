#include "busspy.h"

#include "testing.h"

#include <QDBusConnectionInterface>

BusSpy::BusSpy(const BusObject &object, const QString &signal)
    : m_signal(signal)
{
    QDBusConnection bus = object.bus;
    bus.connect({}, object.path, object.interface, signal, this, SLOT(record(QDBusMessage)));

    // A round trip, after which the bus is known to have the subscription.
    bus.interface()->registeredServiceNames();
}

QVariantList BusSpy::next()
{
    if (waitUntil([this] { return !isEmpty(); }))
        return takeFirst();
    failTest("No signal " + m_signal);
    return {};
}

void BusSpy::record(const QDBusMessage &message)
{
    append(message.arguments());
}
