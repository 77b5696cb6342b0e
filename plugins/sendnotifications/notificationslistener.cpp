#include "notificationslistener.h"

#include "core/tethraplugin.h"
#include "core/tethrapluginconfig.h"
#include "notificationicon.h"
#include "sendnotificationslogging.h"

#include <QBuffer>
#include <QCoreApplication>

namespace {

constexpr char NotificationPacket[] = "tethra.notification";

constexpr char ApplicationsKey[] = "applications";
constexpr char PersistentOnlyKey[] = "generalPersistent";
constexpr char LeastUrgencyKey[] = "generalUrgency";
constexpr char IncludeBodyKey[] = "generalIncludeBody";
constexpr char SynchronizeIconsKey[] = "generalSynchronizeIcons";

constexpr char OwnerHint[] = "x-nemo-owner";
constexpr char HiddenHint[] = "x-nemo-hidden";
constexpr char UrgencyHint[] = "urgency";

constexpr int ServersDefaultTimeout = -1;

void attachIcon(NetworkPacket &np, const QByteArray &png)
{
    if (png.isEmpty())
        return;

    const auto buffer = QSharedPointer<QBuffer>::create();
    buffer->setData(png);
    np.setPayload(buffer, buffer->size());
}

} // namespace

NotificationsListener::NotificationsListener(TethraPlugin *plugin)
    : QObject(plugin)
    , m_plugin(plugin)
{
    loadApplications();
    connect(plugin->config(), &TethraPluginConfig::configChanged, this,
            &NotificationsListener::loadApplications);

    connect(&m_thread, &NotificationsListenerThread::Notify, this,
            &NotificationsListener::onNotify);
    m_thread.start();
}

void NotificationsListener::loadApplications()
{
    m_applications.clear();
    // Told once. Until they can be read, no application is known, and none is added.
    if (!m_plugin->config()->whyUnknown().isEmpty())
        return;
    const QVariantList list = m_plugin->config()->readList(ApplicationsKey);
    for (const QVariant &element : list) {
        const auto application = element.value<NotifyingApplication>();
        m_applications.insert(application.name, application);
    }
    qCDebug(lcSendNotifications) << "Loaded" << m_applications.size() << " applications";
}

void NotificationsListener::storeApplications() const
{
    QVariantList list;
    for (const NotifyingApplication &application : m_applications)
        list.append(QVariant::fromValue(application));
    m_plugin->config()->writeList(ApplicationsKey, list);
}

NotifyingApplication NotificationsListener::findOrAddApplication(const QString &name,
                                                                 const QString &icon)
{
    if (!m_applications.contains(name)) {
        m_applications.insert(name, {name, icon, true, {}});
        storeApplications();
    }
    return m_applications.value(name);
}

void NotificationsListener::onNotify(const QString &appName, uint replacesId,
                                     const QString &appIcon, const QString &summary,
                                     const QString &body, const QStringList & /*actions*/,
                                     const QVariantMap &hints, int expireTimeout)
{
    // Ours are about what a peer did, and would only echo back to it.
    if (hints.value(OwnerHint).toString() == QCoreApplication::applicationName())
        return;
    // Which applications may be forwarded, and how much of them, is what cannot be read.
    if (!m_plugin->config()->whyUnknown().isEmpty())
        return;

    const NotifyingApplication application = findOrAddApplication(appName, appIcon);
    if (!application.active || !isPersistentEnough(expireTimeout) || !isUrgentEnough(hints))
        return;

    const QString ticker = tickerFor(summary, body);
    if (summary.isEmpty() || application.blacklists(ticker) || hints.value(HiddenHint).toBool())
        return;

    NetworkPacket np(NotificationPacket, {{"id", QString::number(replacesId)},
                                          {"appName", appName},
                                          {"ticker", ticker},
                                          {"isClearable", expireTimeout == ServersDefaultTimeout},
                                          {"title", summary},
                                          {"text", body},
                                          {"requestAnswer", false},
                                          {"silent", false}});

    // A notification that shows progress is replaced many times, always with the same icon.
    if (replacesId == 0 && m_plugin->config()->getBool(SynchronizeIconsKey, true))
        attachIcon(np, NotificationIcon::find(appIcon, hints));
    m_plugin->sendPacket(np);
}

bool NotificationsListener::isPersistentEnough(int expireTimeout) const
{
    return expireTimeout <= 0 || !m_plugin->config()->getBool(PersistentOnlyKey, false);
}

bool NotificationsListener::isUrgentEnough(const QVariantMap &hints) const
{
    bool isNumber = false;
    const int urgency = hints.value(UrgencyHint).toInt(&isNumber);
    return !isNumber || urgency < 0 || urgency >= m_plugin->config()->getInt(LeastUrgencyKey, 0);
}

QString NotificationsListener::tickerFor(const QString &summary, const QString &body) const
{
    if (body.isEmpty() || !m_plugin->config()->getBool(IncludeBodyKey, true))
        return summary;
    return summary + ": " + body;
}
