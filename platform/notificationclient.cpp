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
#include <limits>
#include <utility>

using namespace std::chrono_literals;

namespace {

Q_LOGGING_CATEGORY(lcNotification, "moorline.platform.notification")

constexpr char Service[] = "org.freedesktop.Notifications";
constexpr char Path[] = "/org/freedesktop/Notifications";
constexpr char Interface[] = "org.freedesktop.Notifications";
/// What the bus answers when no one owns the name and it cannot start a server that would.
constexpr char ServiceUnknownError[] = "org.freedesktop.DBus.Error.ServiceUnknown";
constexpr char NameHasNoOwnerError[] = "org.freedesktop.DBus.Error.NameHasNoOwner";
constexpr char SpawnErrorPrefix[] = "org.freedesktop.DBus.Error.Spawn.";
constexpr char StartTimedOutError[] = "org.freedesktop.DBus.Error.TimedOut";
/// What the bus answers for a server that has left without answering.
constexpr char NoReplyError[] = "org.freedesktop.DBus.Error.NoReply";
/// A server may take minutes over a notice and still show it, so no time of ours ends the wait
/// for its answer; the bus ends it if the server leaves. This is libdbus's infinite time-out.
constexpr int NotifyTimeout = std::numeric_limits<int>::max();
/// What is shown anew goes out only while fewer calls than this await the server's answer. A server
/// that has just started may take long over each notice (one took over a minute for 300 at once),
/// and each later notice waits behind all that it has been given; a few at a time keep that short,
/// while a quick server still gets them as fast as it answers.
constexpr int ShowAnewWindow = 4;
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
    place.isUnfinished = notification->showsProgress();
    place.publishedAt = ++m_publications;
    // Even while no one owns the name: the bus may start a server for it.
    if (!place.awaitsReply)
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

    const QDBusPendingCall call =
        QDBusConnection::sessionBus().asyncCall(place.takeCall(), NotifyTimeout);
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
    const Outcome outcome = outcomeOf(reply, std::exchange(place.calledEarlierServer, false));
    switch (outcome) {
    case Outcome::Shown: {
        const uint serverId = reply.arguments().value(0).toUInt();
        takeServerId(id, serverId);
        conclude(id, false);
        deliverEarlySignals(serverId);
        break;
    }
    case Outcome::NoServer:
        m_noServerCanStart = true;
        keepToShowAnew(id);
        break;
    case Outcome::Lost:
        keepToShowAnew(id);
        break;
    case Outcome::Refused:
        qCDebug(lcNotification) << "Could not show a notification:" << reply.errorMessage();
        conclude(id, true);
        break;
    }
    showWaitingInTurn();
    if (!awaitsAnyReply())
        m_earlySignals.clear();
}

/// A call made before the name changed owner may have reached either server, or none.
NotificationClient::Outcome NotificationClient::outcomeOf(const QDBusMessage &reply,
                                                          bool calledEarlierServer) const
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return calledEarlierServer && reply.service() != m_serverOwner ? Outcome::Lost
                                                                       : Outcome::Shown;

    const QString error = reply.errorName();
    if (error == ServiceUnknownError || error == NameHasNoOwnerError
        || error.startsWith(SpawnErrorPrefix) || error == StartTimedOutError) {
        // A server that has come since may show it.
        const bool serverCame = calledEarlierServer && m_serverOwner && !m_serverOwner->isEmpty();
        return serverCame ? Outcome::Lost : Outcome::NoServer;
    }
    return error == NoReplyError ? Outcome::Lost : Outcome::Refused;
}

/// A new server takes an id that it does not know as asked, so an update that reached it before
/// we knew of it keeps the former server's id, which the new one may give to a later notice. That
/// notice then replaces the earlier one on screen, which is to be shown anew.
void NotificationClient::takeServerId(uint id, uint serverId)
{
    QVector<uint> replaced;
    for (auto other = m_places.begin(); other != m_places.end(); ++other) {
        if (other.key() != id && other->serverId == serverId) {
            other->serverId = 0;
            replaced.append(other.key());
        }
    }
    m_places[id].serverId = serverId;
    for (const uint other : replaced) {
        if (!m_places[other].awaitsReply)
            keepToShowAnew(other);
    }
}

/// Sends what was published while the call was under way, or else tells the owner of a failure.
void NotificationClient::conclude(uint id, bool failed)
{
    Place &place = m_places[id];
    if (!place.unsentArguments.isEmpty())
        send(id);
    else if (!place.owner)
        m_places.remove(id);
    else if (failed)
        Q_EMIT place.owner->closed(ClosedForOtherReason);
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
    if (!newOwner.isEmpty())
        m_noServerCanStart = false;
    m_earlySignals.clear();
    // Some places go on the way, so they are taken from a copy of the keys.
    for (const uint id : m_places.keys())
        forgetServer(id);
    showWaitingInTurn();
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
        keepToShowAnew(id);
    }
}

/// Keeps the place's latest state to be shown as a new notification when its turn comes.
void NotificationClient::keepToShowAnew(uint id)
{
    Place &place = m_places[id];
    if (place.owner && place.unsentArguments.isEmpty())
        place.unsentArguments = place.owner->notifyArguments();
    if (place.unsentArguments.isEmpty())
        m_places.remove(id);
}

/// Sends what waits to be shown anew at the pace of the server's answers: the unfinished first,
/// since their ends are still to come, and then the newest.
void NotificationClient::showWaitingInTurn()
{
    const auto isWaiting = [](const Place &place) {
        return !place.awaitsReply && !place.unsentArguments.isEmpty();
    };
    const auto comesLater = [&](const Place &first, const Place &second) {
        if (isWaiting(first) != isWaiting(second))
            return isWaiting(second);
        return std::pair(first.isUnfinished, first.publishedAt)
             < std::pair(second.isUnfinished, second.publishedAt);
    };
    while (!m_noServerCanStart && callsUnderWay() < ShowAnewWindow) {
        const auto next = std::max_element(m_places.begin(), m_places.end(), comesLater);
        if (next == m_places.end() || !isWaiting(*next))
            return;
        send(next.key());
    }
}

int NotificationClient::callsUnderWay() const
{
    return int(std::count_if(m_places.cbegin(), m_places.cend(),
                             [](const Place &place) { return place.awaitsReply; }));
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

NotificationClient::Place *NotificationClient::placeAt(uint serverId)
{
    for (Place &place : m_places) {
        if (place.serverId == serverId)
            return &place;
    }
    return nullptr;
}
