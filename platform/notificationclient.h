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
/// Each place on screen has at most one call under way, and its answer is awaited for as long as
/// the server takes: a slow server shows it all the same. Of what is published meanwhile only the
/// latest is sent, so a slow server neither holds us up nor lets calls pile up.
///
/// Every notice goes to the name whether or not it has an owner, so that a server that the bus
/// starts on demand is started. Only when the bus says that it can start none does a notice wait,
/// until a server comes.
///
/// The server's ids are good only while the same server owns its name. A new one numbers its
/// notifications from its start again, so every id of the old one is forgotten, and whatever was
/// on the old server's screen is shown anew on the new one, a few at a time.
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
        /// It shows something under way, whose end is still to come.
        bool isUnfinished = false;
        /// When it was last published, in the order of all publications.
        quint64 publishedAt = 0;
        bool awaitsReply = false;
        /// The call under way was made before the server's name changed owner.
        bool calledEarlierServer = false;
        std::optional<QDBusPendingCall> call;
        QVariantList unsentArguments;

        QDBusMessage takeCall();
    };

    /// What became of a call to show a notice.
    enum class Outcome {
        Shown,
        /// The bus can start no server; the notice waits until one comes.
        NoServer,
        /// It may have reached a server that has left, or none; it is to be shown anew.
        Lost,
        /// The server would not show it.
        Refused,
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
    Outcome outcomeOf(const QDBusMessage &reply, bool calledEarlierServer) const;
    void takeServerId(uint id, uint serverId);
    void conclude(uint id, bool failed);
    void forgetServer(uint id);
    void keepToShowAnew(uint id);
    void showWaitingInTurn();
    int callsUnderWay() const;
    void handle(const ServerSignal &signal);
    void deliver(Place &place, const ServerSignal &signal);
    void deliverEarlySignals(uint serverId);
    bool awaitsAnyReply() const { return callsUnderWay() > 0; }
    Place *placeAt(uint serverId);

    QHash<uint, Place> m_places;
    uint m_lastId = 0;
    quint64 m_publications = 0;
    /// The bus has said that it can start no server, and none has come since.
    bool m_noServerCanStart = false;
    /// The unique name of the server, known once the name has changed owner; empty while none
    /// owns it.
    std::optional<QString> m_serverOwner;
    /// The bus can hand us a signal of the server before the reply in which the server named that
    /// notification's id. Such signals wait here while replies are under way.
    QVector<ServerSignal> m_earlySignals;
};
