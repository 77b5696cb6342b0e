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

private:
    struct Place
    {
        Notification *owner = nullptr;
        uint serverId = 0;
        bool awaitsReply = false;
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
    void takeOutstandingReplies(const QDeadlineTimer &deadline);
    void onReply(uint id, const QDBusMessage &reply);
    void handle(const ServerSignal &signal);
    void deliver(Place &place, const ServerSignal &signal);
    void deliverEarlySignals(uint serverId);
    bool awaitsAnyReply() const;
    Place *placeAt(uint serverId);

    QHash<uint, Place> m_places;
    uint m_lastId = 0;
    /// The bus can hand us a signal of the server before the reply in which the server named that
    /// notification's id. Such signals wait here while replies are under way.
    QVector<ServerSignal> m_earlySignals;
};
