#include "notificationsmodel.h"

#include "interfaceslogging.h"

#include <QDBusPendingCallWatcher>
#include <QIcon>

#include <algorithm>

NotificationsModel::NotificationsModel(QObject *parent)
    : ClientListModel(parent)
{
    connect(this, &NotificationsModel::dataChanged, this,
            &NotificationsModel::anyDismissableChanged);
    connect(this, &NotificationsModel::rowsInserted, this,
            &NotificationsModel::anyDismissableChanged);
    connect(&m_service, &DaemonWatcher::registered, this, [this] {
        if (m_server)
            connectServer();
        refreshNotificationList();
    });
    connect(&m_service, &DaemonWatcher::unregistered, this,
            &NotificationsModel::clearNotifications);
}

void NotificationsModel::setDeviceId(const QString &deviceId)
{
    m_deviceId = deviceId;
    connectServer();
    refreshNotificationList();
    Q_EMIT deviceIdChanged(deviceId);
}

void NotificationsModel::connectServer()
{
    m_server = std::make_unique<DeviceNotificationsDbusInterface>(m_deviceId);
    connect(m_server.get(), &DeviceNotificationsDbusInterface::notificationPosted, this,
            &NotificationsModel::notificationAdded);
    connect(m_server.get(), &DeviceNotificationsDbusInterface::notificationRemoved, this,
            &NotificationsModel::notificationRemoved);
    connect(m_server.get(), &DeviceNotificationsDbusInterface::allNotificationsRemoved, this,
            &NotificationsModel::clearNotifications);
}

bool NotificationsModel::isAnyDimissable() const
{
    return std::any_of(m_notifications.cbegin(), m_notifications.cend(),
                       [](const auto &notification) { return notification->dismissable(); });
}

NotificationDbusInterface *NotificationsModel::getNotification(const QModelIndex &index) const
{
    return hasRow(index.row()) ? m_notifications[index.row()].get() : nullptr;
}

int NotificationsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_notifications.size());
}

QVariant NotificationsModel::data(const QModelIndex &index, int role) const
{
    NotificationDbusInterface *notification = getNotification(index);
    if (!notification || !m_service.isValid(notification) || !m_service.isValid(m_server.get()))
        return {};

    switch (role) {
    case TickerRole:
        return notification->ticker();
    case IconRole:
        return QIcon::fromTheme("device-notifier");
    case ContentRole:
        return QString();
    case AppNameRole:
        return notification->appName();
    case IdRole:
        return notification->internalId();
    case DismissableRole:
        return notification->dismissable();
    case RepliableRole:
        return !notification->replyId().isEmpty();
    case IconPathRole:
        return notification->iconPath();
    case InterfaceRole:
        return QVariant::fromValue<QObject *>(notification);
    case TitleRole:
        return notification->title();
    case TextRole:
        return notification->text();
    default:
        return {};
    }
}

QHash<int, QByteArray> NotificationsModel::roleNames() const
{
    return standardRoleNamesWith({
        {AppNameRole, "appName"},
        {IdRole, "notificationId"},
        {DismissableRole, "dismissable"},
        {RepliableRole, "repliable"},
        {IconPathRole, "appIcon"},
        {InterfaceRole, "dbusInterface"},
        {TitleRole, "title"},
        {TextRole, "notitext"},
    });
}

void NotificationsModel::dismissAll()
{
    for (const auto &notification : m_notifications) {
        if (notification->dismissable())
            notification->dismiss();
    }
}

void NotificationsModel::refreshNotificationList()
{
    if (!m_server)
        return;

    clearNotifications();
    if (!m_service.checkValid(m_server.get()))
        return;

    // The watcher goes with the wrapper, so that one device's late answer is not taken for
    // another's.
    auto *watcher = new QDBusPendingCallWatcher(m_server->activeNotifications(), m_server.get());
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            &NotificationsModel::receivedNotifications);
}

void NotificationsModel::receivedNotifications(QDBusPendingCallWatcher *watcher)
{
    const QDBusPendingReply<QStringList> reply = *watcher;
    watcher->deleteLater();
    clearNotifications();

    if (reply.isError()) {
        qCWarning(interfacesLogCategory) << reply.error();
        return;
    }

    appendRows(reply.value(), [this](const QString &id) {
        m_notifications.push_back(std::make_unique<NotificationDbusInterface>(m_deviceId, id));
    });
}

void NotificationsModel::notificationAdded(const QString &id)
{
    auto notification = std::make_unique<NotificationDbusInterface>(m_deviceId, id);
    connect(notification.get(), &NotificationDbusInterface::ready, this,
            &NotificationsModel::notificationUpdated);

    beginInsertRows({}, 0, 0);
    m_notifications.insert(m_notifications.begin(), std::move(notification));
    endInsertRows();
}

void NotificationsModel::notificationRemoved(const QString &id)
{
    const int row = findRow(m_notifications, [&id](const auto &notification) {
        return notification->notificationId() == id;
    });
    if (row < 0)
        qCWarning(interfacesLogCategory) << "Attempted to remove unknown notification: " << id;
    else
        eraseRows(m_notifications, row, 1);
}

void NotificationsModel::notificationUpdated()
{
    if (!m_notifications.empty())
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

void NotificationsModel::clearNotifications()
{
    eraseRows(m_notifications, 0, rowCount());
}
