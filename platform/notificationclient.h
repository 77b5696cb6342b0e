#pragma once

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QHash>
#include <QObject>
#include <QVector>

#include <optional>

class Notification;
class QDeadlineTimer;

/// The process's conversation with the notification server, on behalf of every Notification.
/// A child of the application object.
///
/// Each place on screen has at most one call under way. Of what is published meanwhile only the
/// latest is sent, so a slow server neither holds us up nor lets calls pile up.
///
/// The server's ids are good only while the same server owns its name. A new one numbers its
/// notifications from its start again, so every id of the old one is forgotten, and whatever was
/// on the old server's screen is shown anew on the new one.
class NotificationClient : public QObject
{
    Q_OBJECT

public:
    static NotificationClient *instance();
    ~NotificationClient() override;

    /// Returns the id of the notification's place.
    uint publish(Notification *notification);
    void release(Notification *notification);

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &action);
    void onNotificationClosed(uint serverId, uint reason);
    void onServerOwnerChanged(const QString &service, const QString &oldOwner,
                              const QString &newOwner);

private:
    struct Place
    {
        Notification *owner = nullptr;
        uint serverId = 0;
        bool awaitsReply = false;
        /// The call under way was made before the server's name changed owner.
        bool calledEarlierServer = false;
        std::optional<QDBusPendingCall> call;
        QVariantList unsentArguments;

        QDBusMessage takeCall();
    };

    /// What the server says of one of its notifications: an action, or else its closing.
    struct ServerSignal
    {
        uint serverId = 0;
        std::optional<QString> action;
        uint closeReason = 0;
    };

    explicit NotificationClient(QObject *parent);

    void send(uint id);
    bool sendFarewells(bool evenWithoutServerId);
    void takeOutstandingReplies(const QDeadlineTimer &deadline);
    static void flushBus(const QDeadlineTimer &deadline);
    void onReply(uint id, const QDBusMessage &reply);
    bool isServerAway() const;
    bool isOfGoneServer(const QDBusMessage &reply) const;
    void forgetServer(uint id);
    void showAnew(uint id);
    void handle(const ServerSignal &signal);
    void deliver(Place &place, const ServerSignal &signal);
    void deliverEarlySignals(uint serverId);
    bool awaitsAnyReply() const;
    Place *placeAt(uint serverId);

    QHash<uint, Place> m_places;
    uint m_lastId = 0;
    /// The unique name of the server, known once the name has changed owner; empty while none
    /// owns it.
    std::optional<QString> m_serverOwner;
    /// The bus can hand us a signal of the server before the reply in which the server named that
    /// notification's id. Such signals wait here while replies are under way.
    QVector<ServerSignal> m_earlySignals;
};
