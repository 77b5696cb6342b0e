#pragma once

#include "clientlistmodel.h"
#include "daemonwatcher.h"
#include "dbusinterfaces.h"

#include <memory>
#include <vector>

/// The notifications of one peer, new ones on top. It stays empty with Moorline's own daemon, which
/// does not serve them. QML creates and owns it.
class NotificationsModel : public ClientListModel
{
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY rowsChanged)
    Q_PROPERTY(bool isAnyDimissable READ isAnyDimissable NOTIFY anyDismissableChanged)

public:
    enum Roles {
        TickerRole = Qt::DisplayRole,
        IconRole = Qt::DecorationRole,
        /// Always an empty text.
        ContentRole = Qt::UserRole,
        AppNameRole,
        IdRole,
        DismissableRole,
        RepliableRole,
        IconPathRole,
        InterfaceRole,
        TitleRole,
        TextRole,
    };

    explicit NotificationsModel(QObject *parent = nullptr);

    QString deviceId() const { return m_deviceId; }
    void setDeviceId(const QString &deviceId);

    /// Callers rely on this spelling.
    Q_INVOKABLE bool isAnyDimissable() const;
    /// Null for a row that does not exist. The wrapper is deleted when its row goes.
    NotificationDbusInterface *getNotification(const QModelIndex &index) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

public Q_SLOTS:
    /// The rows stay until the server reports their removal.
    void dismissAll();

Q_SIGNALS:
    void deviceIdChanged(const QString &value);
    /// When rows are inserted or change, but not when they are removed.
    void anyDismissableChanged();

private Q_SLOTS:
    void notificationAdded(const QString &id);
    void notificationRemoved(const QString &id);
    void notificationUpdated();
    void refreshNotificationList();
    void receivedNotifications(QDBusPendingCallWatcher *watcher);
    void clearNotifications();

private:
    /// Makes the wrapper of the device's notifications afresh.
    void connectServer();

    DaemonWatcher m_service;
    std::unique_ptr<DeviceNotificationsDbusInterface> m_server;
    std::vector<std::unique_ptr<NotificationDbusInterface>> m_notifications;
    QString m_deviceId;
};
