#include "notificationserver.h"

#include "testing.h"

#include <QDBusConnectionInterface>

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
    , m_lineTimer(new QTimer(this))
{
    m_lineTimer->setTimerType(Qt::PreciseTimer);
    connect(m_lineTimer, &QTimer::timeout, this, &NotificationServer::answerNextInLine);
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
        send(reply);
}

void NotificationServer::setTimePerCall(std::chrono::milliseconds time)
{
    m_lineTimer->setInterval(time);
}

void NotificationServer::leaveBus()
{
    m_bus.unregisterService(Service);
}

void NotificationServer::restart()
{
    stop();
    startAgain();
}

void NotificationServer::stop()
{
    // The connection closes only once no object refers to it. The bus then tells the callers of
    // what it held back that no reply will come.
    const QString connection = m_bus.name();
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connection);
    m_heldReplies.clear();
    m_line.clear();
    m_lineTimer->stop();
    m_lineTimer->setInterval(0);
    m_callsWaiting = 0;
    m_onScreen.clear();
    m_hangs = false;
    m_replyDelay = {};
}

void NotificationServer::startAgain()
{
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
    answer(id, m_history.constLast());
    return id;
}

void NotificationServer::answer(const QVariant &result,
                                const std::optional<ShownNotification> &shows)
{
    const bool isBusy = m_lineTimer->interval() > 0 && !m_hangs;
    // A busy server shows a notice only once it comes to it.
    if (shows && !isBusy)
        m_onScreen.insert(shows->id, *shows);
    if (!m_hangs && m_replyDelay.count() == 0 && !isBusy)
        return;

    setDelayedReply(true);
    m_mostCallsWaiting = std::max(m_mostCallsWaiting, ++m_callsWaiting);
    const QDBusMessage reply = message().createReply(result);
    if (m_hangs) {
        m_heldReplies.append(reply);
    } else if (isBusy) {
        m_line.append({reply, shows});
        if (!m_lineTimer->isActive())
            m_lineTimer->start();
    } else {
        // Timers of one interval fire in the order in which they were started.
        QTimer::singleShot(m_replyDelay, this, [this, bus = m_bus.name(), reply] {
            // What a server that has stopped held back is never answered.
            if (bus == m_bus.name())
                send(reply);
        });
    }
}

void NotificationServer::send(const QDBusMessage &reply)
{
    --m_callsWaiting;
    m_bus.send(reply);
}

void NotificationServer::answerNextInLine()
{
    if (!m_line.isEmpty()) {
        const Call call = m_line.takeFirst();
        if (call.shows)
            m_onScreen.insert(call.shows->id, *call.shows);
        send(call.reply);
    }
    if (m_line.isEmpty())
        m_lineTimer->stop();
}
