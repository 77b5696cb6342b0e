#pragma once

#include "core/daemon.h"
#include "platform/backgroundactivity.h"

#include <QEventLoopLocker>
#include <QHash>
#include <QPointer>

class Notification;
class QQmlEngine;
class QQmlImageProviderBase;

namespace Moorline {

class JobManager;

/// The application's daemon: it answers the core with platform notifications and the job manager,
/// and keeps the phone waking up while a paired device is connected. The UI object owns it.
class AppDaemon : public Daemon
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.daemon")

public:
    explicit AppDaemon(QObject *parent = nullptr);
    ~AppDaemon() override;

    static AppDaemon *instance();

    void promptPairing(Device *device) override;
    void reportError(const QString &title, const QString &description) override;
    void requestQuit() override;
    KJobTrackerInterface *transferTracker() override;
    void sendSimpleNotification(const QString &eventId, const QString &title, const QString &text,
                                const QString &iconName) override;

    void setQmlEngine(QQmlEngine *engine);
    /// Null while there is no window.
    QQmlImageProviderBase *imageProvider(const QString &providerId) const;

private:
    void onWakeUp();
    void onDeviceVisibilityChanged();
    void onDeviceAdded(const QString &deviceId);
    void onPairingError(const QString &deviceId, const QString &error);
    void onStoreFailed(const QString &what, const QString &message);
    Notification *createNotification();
    Notification *createNotification(const QString &summary, const QString &body);
    Notification *shownNotification(QHash<QString, Notification *> &shown, const QString &key);
    static void setText(Notification *notification, const QString &summary, const QString &body);

    QEventLoopLocker m_eventLoopLock;
    BackgroundActivity m_keepAlive;
    QPointer<QQmlEngine> m_qmlEngine;
    JobManager *const m_jobManager;
    /// Those on screen, by device id.
    QHash<QString, Notification *> m_pairingPrompts;
    /// Those on screen, by what was not saved.
    QHash<QString, Notification *> m_storeFailures;
};

} // namespace Moorline
