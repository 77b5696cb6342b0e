#include "systemservice.h"

#include "machine.h"
#include "testing.h"

#include <QDBusConnectionInterface>
#include <QUuid>

SystemService::SystemService(Machine &machine, QString name)
    : m_machine(machine)
    , m_name(std::move(name))
    , m_bus(QDBusConnection::connectToBus(machine.environment().value("DBUS_SYSTEM_BUS_ADDRESS"),
                                          QUuid::createUuid().toString()))
{
    if (!m_bus.registerVirtualObject("/", this, QDBusConnection::SubPath)
        || !m_bus.registerService(m_name)) {
        failTest("Cannot offer " + m_name);
    }
}

SystemService::~SystemService()
{
    leaveBus();
    m_bus.unregisterObject("/");
    QDBusConnection::disconnectFromBus(m_bus.name());
}

void SystemService::leaveBus()
{
    m_bus.unregisterService(m_name);
}

void SystemService::sync() const
{
    // Moorline's bus thread answers a ping when it has passed the signals before it on to the main
    // thread. There they are ahead of our call, and the subscriptions that they cause are ahead of
    // the answer to the second ping.
    pingEveryone();
    m_machine.daemon().call("selfId");
    pingEveryone();
}

void SystemService::emitSignal(const QString &path, const QString &interface, const QString &name,
                               const QVariantList &arguments) const
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    m_bus.send(signal);
}

bool SystemService::handleMessage(const QDBusMessage &call, const QDBusConnection &bus)
{
    if (m_brokenMethods.contains(call.member()))
        return bus.send(call.createErrorReply(QDBusError::Failed, "Out of order"));

    const QVariant value = answer(call);
    return bus.send(value.isValid() ? call.createReply(value)
                                    : call.createErrorReply(QDBusError::UnknownMethod, "Unknown"));
}

void SystemService::pingEveryone() const
{
    // Moorline has no name of its own on this bus.
    for (const QString &name : m_bus.interface()->registeredServiceNames().value()) {
        if (name.startsWith(':') && name != m_bus.baseService())
            BusObject{m_bus, name, "/", "org.freedesktop.DBus.Peer"}.tryCall("Ping");
    }
}
