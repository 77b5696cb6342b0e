#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

struct ShownNotification
{
    uint id = 0;
    QString appName;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

/// Stands for "org.freedesktop.Notifications", and remembers what it is asked to show.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    /// Serves on a connection of its own, as another program would.
    explicit NotificationServer(const QString &busAddress);
    ~NotificationServer() override;

    /// Every call, in order, across restarts.
    QList<ShownNotification> history() const { return m_history; }
    /// The latest state of each notification that is not closed, oldest first.
    QList<ShownNotification> onScreen() const { return m_onScreen.values(); }
    QStringList summariesOnScreen() const;
    /// Waits for a notification with this summary to be on screen. Fails the test if none comes.
    ShownNotification await(const QString &summary) const;

    void tap(uint id);
    void dismiss(uint id);
    void dismissAll();

    /// From now on calls are recorded but not answered.
    void hang() { m_hangs = true; }
    /// Answers the calls that it has held back, and then each call at once again.
    void answerHeldCalls();
    /// Answers each call only this long after it came, in the order of the calls.
    void setReplyDelay(std::chrono::milliseconds delay) { m_replyDelay = delay; }
    /// Takes this long over each call, one after the other, as a busy server does: a call that
    /// comes while others wait is shown and answered only after them.
    void setTimePerCall(std::chrono::milliseconds time);
    int callsWaiting() const { return m_callsWaiting; }
    /// The most calls that have waited for an answer at once.
    int mostCallsWaiting() const { return m_mostCallsWaiting; }
    void leaveBus();
    /// Stops as a server does whose program ends: what it showed is gone, and what it held back is
    /// never answered. Then a new owner of the name starts, which numbers its notifications from
    /// the start again, and answers at once.
    void restart();
    /// The two halves of restart(), with as long between them as the test likes.
    void stop();
    void startAgain();

    /// The connection that it serves on.
    QDBusConnection bus() const { return m_bus; }

public Q_SLOTS:
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &icon,
                             const QString &summary, const QString &body,
                             const QStringList &actions, const QVariantMap &hints,
                             int expireTimeout);

Q_SIGNALS:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString &action);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);

private:
    QString connectionName() const;
    void joinBus();
    /// Answers the call being handled, and shows what it asks, as hang(), setReplyDelay() and
    /// setTimePerCall() say.
    void answer(const QVariant &result, const std::optional<ShownNotification> &shows = {});
    void send(const QDBusMessage &reply);
    void answerNextInLine();

    const QString m_busAddress;
    int m_restarts = 0;
    QDBusConnection m_bus;
    QList<ShownNotification> m_history;
    QMap<uint, ShownNotification> m_onScreen;
    uint m_lastId = 100;
    bool m_hangs = false;
    std::chrono::milliseconds m_replyDelay{0};
    QList<QDBusMessage> m_heldReplies;
    struct Call
    {
        QDBusMessage reply;
        std::optional<ShownNotification> shows;
    };
    /// Of a busy server: the calls in line, and the one timer that takes them in turn.
    QList<Call> m_line;
    QTimer *m_lineTimer = nullptr;
    int m_callsWaiting = 0;
    int m_mostCallsWaiting = 0;
};
