#include "notificationserver.h"

#include "testing.h"

#include <utility>

namespace {

constexpr char Service[] = "org.freedesktop.Notifications";
constexpr uint DismissedByUser = 2;

} // namespace

NotificationServer::NotificationServer(const QDBusConnection &bus)
    : m_bus(bus)
{
    m_bus.registerObject("/org/freedesktop/Notifications", this,
                         QDBusConnection::ExportScriptableContents);
    m_bus.registerService(Service);
}

QStringList NotificationServer::summariesOnScreen() const
{
    QStringList summaries;
    for (const ShownNotification &shown : m_onScreen)
        summaries.append(shown.summary);
    return summaries;
}

ShownNotification NotificationServer::await(const QString &summary) const
{
    if (waitUntil([&] { return summariesOnScreen().contains(summary); }))
        return onScreen().at(summariesOnScreen().lastIndexOf(summary));

    failTest("No notification '" + summary + "' among: " + summariesOnScreen().join(", "));
    return {};
}

void NotificationServer::tap(uint id)
{
    Q_EMIT ActionInvoked(id, "default");
}

void NotificationServer::dismiss(uint id)
{
    m_onScreen.remove(id);
    Q_EMIT NotificationClosed(id, DismissedByUser);
}

void NotificationServer::dismissAll()
{
    for (const uint id : m_onScreen.keys())
        dismiss(id);
}

void NotificationServer::answerHeldCalls()
{
    m_hangs = false;
    for (const QDBusMessage &reply : std::exchange(m_heldReplies, {}))
        m_bus.send(reply);
}

void NotificationServer::leaveBus()
{
    m_bus.unregisterService(Service);
}

QStringList NotificationServer::GetCapabilities() const
{
    return {"actions", "body", "x-zeb-origin-name"};
}

uint NotificationServer::Notify(const QString &appName, uint replacesId, const QString &icon,
                                const QString &summary, const QString &body,
                                const QStringList &actions, const QVariantMap &hints,
                                int expireTimeout)
{
    const uint id = m_onScreen.contains(replacesId) ? replacesId : ++m_lastId;
    m_history.append({id, appName, icon, summary, body, actions, hints, expireTimeout});
    m_onScreen.insert(id, m_history.constLast());

    setDelayedReply(m_hangs);
    if (m_hangs)
        m_heldReplies.append(message().createReply(id));
    return id;
}
