#include "notificationclient.h"

#include "notification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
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
constexpr int ReplacesIdArgument = 1;
constexpr uint ClosedForOtherReason = 4;
constexpr auto FarewellTimeout = 500ms;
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
}

NotificationClient::~NotificationClient()
{
    // A progress bar whose closing notice was never sent would stay on screen for good.
    const QDeadlineTimer deadline(FarewellTimeout);
    takeOutstandingReplies(deadline);
    for (Place &place : m_places) {
        if (!place.unsentArguments.isEmpty() && !deadline.hasExpired()) {
            QDBusConnection::sessionBus().call(place.takeCall(), QDBus::Block,
                                               int(deadline.remainingTime()));
        }
    }
}

uint NotificationClient::publish(Notification *notification)
{
    const bool hasPlace = m_places.contains(notification->replacesId());
    const uint id = hasPlace ? notification->replacesId() : ++m_lastId;

    Place &place = m_places[id];
    place.owner = notification;
    place.unsentArguments = notification->notifyArguments();
    if (!place.awaitsReply)
        send(id);
    return id;
}

void NotificationClient::release(Notification *notification)
{
    const auto place = m_places.find(notification->replacesId());
    if (place == m_places.end() || place->owner != notification)
        return;

    if (place->awaitsReply)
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

void NotificationClient::onActionInvoked(uint serverId, const QString &action)
{
    handle({serverId, action, 0});
}

void NotificationClient::onNotificationClosed(uint serverId, uint reason)
{
    handle({serverId, std::nullopt, reason});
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
