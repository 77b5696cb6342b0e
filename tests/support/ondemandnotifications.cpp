#include "ondemandnotifications.h"

#include "machine.h"
#include "testing.h"

#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr char Service[] = "org.freedesktop.Notifications";

} // namespace

OnDemandNotifications::OnDemandNotifications(Machine &machine)
    : m_bus(machine.sessionBus())
{
    machine.notifications().leaveBus();
    machine.addSessionService(Service, {ON_DEMAND_NOTIFICATION_SERVER});
}

bool OnDemandNotifications::isRunning() const
{
    // It takes the name before it answers the test.
    return control().exists();
}

QList<ShownNotification> OnDemandNotifications::onScreen() const
{
    QList<ShownNotification> shown;
    const QJsonArray notifications =
        QJsonDocument::fromJson(control().call("OnScreen").toString().toUtf8()).array();
    for (const QJsonValue &value : notifications) {
        const QJsonObject notification = value.toObject();
        ShownNotification added;
        added.id = uint(notification["id"].toInt());
        added.summary = notification["summary"].toString();
        added.body = notification["body"].toString();
        added.hints = notification["hints"].toObject().toVariantMap();
        shown.append(added);
    }
    return shown;
}

QStringList OnDemandNotifications::summariesOnScreen() const
{
    QStringList summaries;
    for (const ShownNotification &shown : onScreen())
        summaries.append(shown.summary);
    return summaries;
}

void OnDemandNotifications::hang() const
{
    control().call("Hang");
}

void OnDemandNotifications::dismissAll() const
{
    control().call("DismissAll");
}

void OnDemandNotifications::leave() const
{
    const BusObject server = control();
    m_bus.send(
        QDBusMessage::createMethodCall(server.service, server.path, server.interface, "Leave"));
    // Moorline may have the bus start the next one at once.
    if (!waitUntil([&] { return !m_bus.interface()->isServiceRegistered(server.service).value(); }))
        failTest("The notification server does not leave");
}

/// Reached by the unique name of the running server, since a message for the name would have the
/// bus start one.
BusObject OnDemandNotifications::control() const
{
    return {m_bus, m_bus.interface()->serviceOwner(Service).value(), "/control",
            "test.OnDemandNotifications"};
}
