#include "notificationclient.h"

#include "notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <utility>

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcNotification, "moorline.platform.notification")

constexpr char Service[] = "org.freedesktop.Notifications";
constexpr char Path[] = "/org/freedesktop/Notifications";
constexpr char Interface[] = "org.freedesktop.Notifications";
constexpr char ServiceUnknownError[] = "org.freedesktop.DBus.Error.ServiceUnknown";
constexpr int ReplacesIdArgument = 1;
constexpr uint ClosedForOtherReason = 4;
constexpr auto FarewellTimeout = 500ms;
/// The bus daemon answers at once; this bounds only a bus that is stuck itself.
constexpr auto BusAnswerTimeout = 100ms;
/// Signals of other programs' notifications come too, so the wait for replies holds only so many.
constexpr int MaxEarlySignals = 64;

} // namespace

QDBusMessage NotificationClient::Place::takeCall()
{
    unsentArguments[ReplacesIdArgument] = serverId;
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, "Notify");
    call.setArguments(std::exchange(unsentArguments, {}));
    return call;
}

NotificationClient *NotificationClient::instance()
{
    static QPointer<NotificationClient> client;
    if (!client)
        client = new NotificationClient(QCoreApplication::instance());
    return client;
}

NotificationClient::NotificationClient(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(Service, Path, Interface, "ActionInvoked", this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, "NotificationClosed", this,
                SLOT(onNotificationClosed(uint, uint)));

    auto *watcher =
        new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &NotificationClient::onServerOwnerChanged);
}

/// A progress bar whose closing notice was never sent would stay on screen for good. No farewell
/// waits for the server's answer to another, so a slow server gets every one within the bound.
NotificationClient::~NotificationClient()
{
    const QDeadlineTimer deadline(FarewellTimeout);
    bool sentAny = sendFarewells(false);
    if (std::any_of(m_places.cbegin(), m_places.cend(),
                    [](const Place &place) { return !place.unsentArguments.isEmpty(); })) {
        takeOutstandingReplies(deadline);
        // Where the server has not named its id in time, the outcome beside a progress bar that
        // stays tells more than the bar alone.
        sentAny |= sendFarewells(true);
    }
    if (sentAny)
        flushBus(deadline);
}

uint NotificationClient::publish(Notification *notification)
{
    const bool hasPlace = m_places.contains(notification->replacesId());
    const uint id = hasPlace ? notification->replacesId() : ++m_lastId;

    Place &place = m_places[id];
    place.owner = notification;
    place.unsentArguments = notification->notifyArguments();
    if (!place.awaitsReply && !isServerAway())
        send(id);
    return id;
}

void NotificationClient::release(Notification *notification)
{
    const auto place = m_places.find(notification->replacesId());
    if (place == m_places.end() || place->owner != notification)
        return;

    // What waits for a reply or for a server is still to be said.
    if (place->awaitsReply || !place->unsentArguments.isEmpty())
        place->owner = nullptr;
    else
        m_places.erase(place);
}

void NotificationClient::send(uint id)
{
    Place &place = m_places[id];
    place.awaitsReply = true;

    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(place.takeCall());
    place.call = call;
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id, watcher] {
        watcher->deleteLater();
        onReply(id, watcher->reply());
    });
}

/// Sends the last words of every place that has them, without waiting for any answer. Returns
/// whether it sent any.
bool NotificationClient::sendFarewells(bool evenWithoutServerId)
{
    bool sentAny = false;
    for (Place &place : m_places) {
        if (!place.unsentArguments.isEmpty() && (place.serverId != 0 || evenWithoutServerId)) {
            QDBusConnection::sessionBus().send(place.takeCall());
            sentAny = true;
        }
    }
    return sentAny;
}

/// The bus's own thread writes what is sent, and ends with the process. It handles messages in
/// order, so once the bus daemon has answered, everything sent before has gone out.
void NotificationClient::flushBus(const QDeadlineTimer &deadline)
{
    const qint64 timeout = std::max(deadline.remainingTime(),
                                    qint64(std::chrono::milliseconds(BusAnswerTimeout).count()));
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetId"),
        QDBus::Block, int(timeout));
}

/// With the event loop, the handling of replies has ended. A place whose last call is unanswered
/// would otherwise send its last words as a new notification, beside the one that it replaces.
void NotificationClient::takeOutstandingReplies(const QDeadlineTimer &deadline)
{
    const auto isOutstanding = [](const Place &place) {
        return place.awaitsReply && !place.unsentArguments.isEmpty();
    };
    if (std::none_of(m_places.cbegin(), m_places.cend(), isOutstanding))
        return;

    // The server answers in order, and the bus's own thread takes each reply as it comes: once
    // this call is answered, so is every earlier one that the server has not held back.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(Service, Path, Interface, "GetCapabilities"), QDBus::Block,
        int(deadline.remainingTime()));
    for (Place &place : m_places) {
        if (isOutstanding(place) && place.call->isFinished() && !place.call->isError())
            place.serverId = place.call->reply().arguments().value(0).toUInt();
    }
}

void NotificationClient::onReply(uint id, const QDBusMessage &reply)
{
    Place &place = m_places[id];
    place.awaitsReply = false;
    if (std::exchange(place.calledEarlierServer, false) && isOfGoneServer(reply)) {
        showAnew(id);
        return;
    }

    const bool failed = reply.type() != QDBusMessage::ReplyMessage;
    if (failed)
        qCDebug(lcNotification) << "Could not show a notification:" << reply.errorMessage();
    else
        place.serverId = reply.arguments().value(0).toUInt();

    const uint serverId = place.serverId;
    if (!place.unsentArguments.isEmpty())
        send(id);
    else if (!place.owner)
        m_places.remove(id);
    else if (failed)
        Q_EMIT place.owner->closed(ClosedForOtherReason);

    if (!failed)
        deliverEarlySignals(serverId);
    if (!awaitsAnyReply())
        m_earlySignals.clear();
}

/// Once the server has left, what is published waits for the next one; it would fail at once
/// and count as closed.
bool NotificationClient::isServerAway() const
{
    return m_serverOwner && m_serverOwner->isEmpty();
}

/// A call made before the owner changed may have reached either server, or none.
bool NotificationClient::isOfGoneServer(const QDBusMessage &reply) const
{
    // No one had the name then; if someone has it now, the notice is still to be shown.
    if (reply.errorName() == ServiceUnknownError)
        return !isServerAway();
    return reply.service() != m_serverOwner;
}

void NotificationClient::onActionInvoked(uint serverId, const QString &action)
{
    handle({serverId, action, 0});
}

void NotificationClient::onNotificationClosed(uint serverId, uint reason)
{
    handle({serverId, std::nullopt, reason});
}

void NotificationClient::onServerOwnerChanged(const QString & /*service*/,
                                              const QString & /*oldOwner*/, const QString &newOwner)
{
    m_serverOwner = newOwner;
    m_earlySignals.clear();
    // Some places go on the way, so they are taken from a copy of the keys.
    for (const uint id : m_places.keys())
        forgetServer(id);
}

/// Whatever was on the old server's screen waits to be shown anew. A call under way is left to
/// its reply, which tells whether it reached the new server.
void NotificationClient::forgetServer(uint id)
{
    Place &place = m_places[id];
    if (place.awaitsReply) {
        place.serverId = 0;
        place.calledEarlierServer = true;
    } else if (place.serverId != 0 || !place.unsentArguments.isEmpty()) {
        place.serverId = 0;
        showAnew(id);
    }
}

/// Shows the place's latest state as a new notification, once there is a server to show it.
void NotificationClient::showAnew(uint id)
{
    Place &place = m_places[id];
    if (place.owner && place.unsentArguments.isEmpty())
        place.unsentArguments = place.owner->notifyArguments();

    if (place.unsentArguments.isEmpty())
        m_places.remove(id);
    else if (!isServerAway())
        send(id);
}

void NotificationClient::handle(const ServerSignal &signal)
{
    if (Place *place = placeAt(signal.serverId))
        deliver(*place, signal);
    else if (awaitsAnyReply() && m_earlySignals.size() < MaxEarlySignals)
        m_earlySignals.append(signal);
}

void NotificationClient::deliver(Place &place, const ServerSignal &signal)
{
    if (signal.action) {
        if (place.owner)
            place.owner->invokeAction(*signal.action);
        return;
    }

    place.serverId = 0;
    if (place.owner)
        Q_EMIT place.owner->closed(signal.closeReason);
}

void NotificationClient::deliverEarlySignals(uint serverId)
{
    QVector<ServerSignal> due;
    for (auto signal = m_earlySignals.begin(); signal != m_earlySignals.end();) {
        if (signal->serverId == serverId) {
            due.append(*signal);
            signal = m_earlySignals.erase(signal);
        } else {
            ++signal;
        }
    }
    // Whoever is told may publish or release, so the place is looked up each time.
    for (const ServerSignal &signal : due) {
        if (Place *place = placeAt(serverId))
            deliver(*place, signal);
    }
}

bool NotificationClient::awaitsAnyReply() const
{
    return std::any_of(m_places.cbegin(), m_places.cend(),
                       [](const Place &place) { return place.awaitsReply; });
}

NotificationClient::Place *NotificationClient::placeAt(uint serverId)
{
    for (Place &place : m_places) {
        if (place.serverId == serverId)
            return &place;
    }
    return nullptr;
}
