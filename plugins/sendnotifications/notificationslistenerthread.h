#pragma once

#include <QThread>
#include <QVariantMap>

struct DBusConnection;
struct DBusMessage;

/// Watches the calls that programs make to the notification server, without taking part in them.
/// That takes a connection in monitor mode, which Qt D-Bus does not offer.
///
/// The connection is opened, used and closed within run(), so the two threads share nothing. The
/// owner may destroy the object at any time, which ends the thread.
class NotificationsListenerThread : public QThread
{
    Q_OBJECT

public:
    ~NotificationsListenerThread() override;

Q_SIGNALS:
    /// Emitted on the worker thread. A hint that is neither a number nor a text keeps its key and
    /// has an invalid value.
    void Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);

protected:
    void run() override;

private:
    void dispatchUntilClosed(DBusConnection *connection);
    void handleMessage(DBusMessage *message);
    void handleNotifyCall(DBusMessage *message);
};
