#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QVariantMap>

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
    explicit NotificationServer(const QDBusConnection &bus);

    /// Every call, in order.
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
    void leaveBus();

public Q_SLOTS:
    Q_SCRIPTABLE QStringList GetCapabilities() const;
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &icon,
                             const QString &summary, const QString &body,
                             const QStringList &actions, const QVariantMap &hints,
                             int expireTimeout);

Q_SIGNALS:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString &action);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QList<ShownNotification> m_history;
    QMap<uint, ShownNotification> m_onScreen;
    uint m_lastId = 100;
    bool m_hangs = false;
    QList<QDBusMessage> m_heldReplies;
};
