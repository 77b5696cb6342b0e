#include "appdaemon.h"

#include "appinfo.h"
#include "core/device.h"
#include "core/protocol.h"
#include "io/jobmanager.h"
#include "platform/notification.h"
#include "ui.h"
#include "uilogging.h"

#include <KLocalizedString>
#include <QCoreApplication>
#include <QQmlEngine>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Moorline {

namespace {

/// The allocator would keep for good the megabytes that a crowd of strangers once made us buffer.
void releaseFreeMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace

AppDaemon::AppDaemon(QObject *parent)
    : Daemon(parent, false)
    , m_jobManager(new JobManager(this))
{
    connect(&m_keepAlive, &BackgroundActivity::running, this, &AppDaemon::onWakeUp);
    m_keepAlive.setWakeupFrequency(BackgroundActivity::ThirtySeconds);
    onDeviceVisibilityChanged();

    connect(this, &Daemon::deviceVisibilityChanged, this, &AppDaemon::onDeviceVisibilityChanged);
    connect(this, &Daemon::deviceAdded, this, &AppDaemon::onDeviceAdded);
    connect(this, &Daemon::storeFailed, this, &AppDaemon::onStoreFailed);
    connect(this, &Daemon::deviceRemoved, this, releaseFreeMemory, Qt::QueuedConnection);
}

AppDaemon::~AppDaemon()
{
    shutDown();
}

AppDaemon *AppDaemon::instance()
{
    return qobject_cast<AppDaemon *>(Daemon::instance());
}

void AppDaemon::promptPairing(Device *device)
{
    // Anyone can ask, and as often as they like. Each device gets one place on screen.
    const QString id = device->id();
    Notification *notification = shownNotification(m_pairingPrompts, id);
    notification->setSummary(device->name());
    notification->setBody(i18n("Pending pairing request ..."));
    notification->setPreviewSummary(device->name());
    notification->setPreviewBody(i18n("Pairing request"));
    notification->setExpireTimeout(std::chrono::milliseconds(Protocol::PairingTimeout).count());
    notification->setRemoteActions({UI::openDevicePageDbusAction(id)});
    notification->publish();
}

void AppDaemon::reportError(const QString &title, const QString &description)
{
    qCCritical(lcUi) << "Error to report:" << title << description;
    createNotification(AppInfo::DisplayName, description)->publish();
}

void AppDaemon::requestQuit()
{
    QCoreApplication::quit();
}

KJobTrackerInterface *AppDaemon::transferTracker()
{
    return m_jobManager;
}

void AppDaemon::sendSimpleNotification(const QString &eventId, const QString &title,
                                       const QString &text, const QString & /*iconName*/)
{
    qCInfo(lcUi) << "Notification:" << eventId << title << text;

    // The names that plugins pass belong to a desktop's icon theme, which the phone does not have.
    Notification *notification = createNotification(title, text);
    if (eventId == "pingReceived")
        notification->setIcon("image://theme/icon-lock-information");
    notification->publish();
}

void AppDaemon::setQmlEngine(QQmlEngine *engine)
{
    m_qmlEngine = engine;
}

QQmlImageProviderBase *AppDaemon::imageProvider(const QString &providerId) const
{
    return m_qmlEngine ? m_qmlEngine->imageProvider(providerId) : nullptr;
}

void AppDaemon::onWakeUp()
{
    qCDebug(lcUi) << "Received wakeup";
    m_keepAlive.wait();
}

void AppDaemon::onDeviceVisibilityChanged()
{
    const int connected = devices(true, true).size();
    qCDebug(lcUi) << "Device changed, got" << connected << "connected devices";
    m_keepAlive.setState(connected > 0 ? BackgroundActivity::Waiting : BackgroundActivity::Stopped);
}

void AppDaemon::onDeviceAdded(const QString &deviceId)
{
    connect(deviceById(deviceId), &Device::pairingError, this,
            [this, deviceId](const QString &error) { onPairingError(deviceId, error); });
}

void AppDaemon::onPairingError(const QString &deviceId, const QString &error)
{
    const Device *device = deviceById(deviceId);
    if (!device)
        return;

    Notification *notification = createNotification();
    notification->setPreviewSummary(device->name());
    notification->setPreviewBody(i18n("Failed to pair. %1", error));
    notification->publish();
}

void AppDaemon::onStoreFailed(const QString &what, const QString &message)
{
    // A full disk fails every write, and the same setting may be tried again and again.
    Notification *notification = shownNotification(m_storeFailures, what);
    setText(notification, i18n("Not saved"), message);
    notification->publish();
}

/// The one on screen under this key, or a new one, which leaves the place when it is closed.
Notification *AppDaemon::shownNotification(QHash<QString, Notification *> &shown,
                                           const QString &key)
{
    Notification *&notification = shown[key];
    if (!notification) {
        notification = createNotification();
        connect(notification, &Notification::closed, this, [&shown, key] { shown.remove(key); });
    }
    return notification;
}

Notification *AppDaemon::createNotification()
{
    auto *notification = new Notification(this);
    notification->setAppName(QCoreApplication::applicationName());
    connect(notification, &Notification::closed, notification, &QObject::deleteLater);
    return notification;
}

/// One that says the same in the list of notifications and in its banner.
Notification *AppDaemon::createNotification(const QString &summary, const QString &body)
{
    Notification *notification = createNotification();
    setText(notification, summary, body);
    return notification;
}

/// The same in the list of notifications and in the banner.
void AppDaemon::setText(Notification *notification, const QString &summary, const QString &body)
{
    notification->setSummary(summary);
    notification->setBody(body);
    notification->setPreviewSummary(summary);
    notification->setPreviewBody(body);
}

} // namespace Moorline
