#include "notificationserver.h"

#include "testing.h"

#include <QDBusConnectionInterface>
#include <QTimer>

#include <utility>

namespace {

constexpr char Service[] = "org.freedesktop.Notifications";
constexpr char Path[] = "/org/freedesktop/Notifications";
constexpr uint DismissedByUser = 2;
/// Ids start well above the client's own numbers, so that the two are not taken for each other.
constexpr uint LastIdBeforeFirst = 100;

} // namespace

NotificationServer::NotificationServer(const QString &busAddress)
    : m_busAddress(busAddress)
    , m_bus(QDBusConnection::connectToBus(busAddress, connectionName()))
{
    joinBus();
}

NotificationServer::~NotificationServer()
{
    QDBusConnection::disconnectFromBus(m_bus.name());
}

/// Unique in the process, which may hold the buses of several machines.
QString NotificationServer::connectionName() const
{
    return QString("notifications %1 at %2").arg(m_restarts).arg(m_busAddress);
}

void NotificationServer::joinBus()
{
    m_lastId = LastIdBeforeFirst;
    m_bus.registerObject(Path, this, QDBusConnection::ExportScriptableContents);
    if (!m_bus.registerService(Service))
        failTest("The notification server could not take its name: " + m_bus.lastError().message());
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

void NotificationServer::restart()
{
    // The bus tells the callers of what it held back that no reply will come.
    QDBusConnection::disconnectFromBus(m_bus.name());
    m_heldReplies.clear();
    m_onScreen.clear();
    m_hangs = false;
    m_replyDelay = {};
    ++m_restarts;
    m_bus = QDBusConnection::connectToBus(m_busAddress, connectionName());
    // The bus daemon may see the former connection go only after the new one asks for the name.
    QDBusConnectionInterface &bus = *m_bus.interface();
    if (!waitUntil([&bus] { return !bus.isServiceRegistered(Service).value(); }))
        failTest("The former notification server keeps its name");
    joinBus();
}

QStringList NotificationServer::GetCapabilities()
{
    const QStringList capabilities{"actions", "body", "x-zeb-origin-name"};
    answer(capabilities);
    return capabilities;
}

uint NotificationServer::Notify(const QString &appName, uint replacesId, const QString &icon,
                                const QString &summary, const QString &body,
                                const QStringList &actions, const QVariantMap &hints,
                                int expireTimeout)
{
    // As desktop servers do, it takes an id that it does not know as asked.
    const uint id = replacesId != 0 ? replacesId : ++m_lastId;
    m_history.append({id, appName, icon, summary, body, actions, hints, expireTimeout});
    m_onScreen.insert(id, m_history.constLast());
    answer(id);
    return id;
}

void NotificationServer::answer(const QVariant &result)
{
    if (!m_hangs && m_replyDelay.count() == 0)
        return;

    setDelayedReply(true);
    const QDBusMessage reply = message().createReply(result);
    if (m_hangs) {
        m_heldReplies.append(reply);
        return;
    }
    // Timers of one interval fire in the order in which they were started.
    QTimer::singleShot(m_replyDelay, this,
                       [bus = connection(), reply]() mutable { bus.send(reply); });
}
