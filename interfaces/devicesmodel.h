#pragma once

#include "clientlistmodel.h"
#include "daemonwatcher.h"
#include "dbusinterfaces.h"

#include <memory>
#include <vector>

/// The devices that the daemon knows. Nothing is cached: every read asks the device. QML creates
/// and owns it.
class DevicesModel : public ClientListModel
{
    Q_OBJECT
    Q_PROPERTY(int displayFilter READ displayFilter WRITE setDisplayFilter)
    Q_PROPERTY(int count READ rowCount NOTIFY rowsChanged)

public:
    enum ModelRoles {
        NameModelRole = Qt::DisplayRole,
        IconModelRole = Qt::DecorationRole,
        /// The StatusFilterFlags that the device meets.
        StatusModelRole = Qt::InitialSortOrderRole,
        IdModelRole = Qt::UserRole,
        IconNameRole,
        DeviceRole,
    };
    Q_ENUM(ModelRoles)

    enum StatusFilterFlag { NoFilter = 0, Paired = 1, Reachable = 2 };
    Q_ENUM(StatusFilterFlag)
    Q_DECLARE_FLAGS(StatusFilterFlags, StatusFilterFlag)
    Q_FLAG(StatusFilterFlags)

    explicit DevicesModel(QObject *parent = nullptr);
    ~DevicesModel() override;

    int displayFilter() const { return int(m_displayFilter); }
    /// With Reachable, the model holds the daemon's discovery mode. All models of a process share
    /// that claim.
    void setDisplayFilter(int flags);

    /// Null for a row that does not exist. The wrapper is deleted when its row goes.
    Q_INVOKABLE DeviceDbusInterface *getDevice(int row) const;
    /// -1 for a device that is not listed.
    Q_INVOKABLE int rowForDevice(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private Q_SLOTS:
    void deviceAdded(const QString &id);
    void deviceRemoved(const QString &id);
    /// Whether the device is visible is read from the device itself.
    void deviceUpdated(const QString &id, bool isVisible);
    void refreshDeviceList();
    void receivedDeviceList(QDBusPendingCallWatcher *watcher);
    /// The sender is one of the listed devices.
    void nameChanged(const QString &newName);

private:
    void serviceRegistered();
    std::unique_ptr<DeviceDbusInterface> createDevice(const QString &id);
    bool passesFilter(DeviceDbusInterface &device) const;
    void appendDevice(std::unique_ptr<DeviceDbusInterface> device);
    void clearDevices();

    DaemonWatcher m_service;
    DaemonDbusInterface m_daemon;
    std::vector<std::unique_ptr<DeviceDbusInterface>> m_devices;
    StatusFilterFlags m_displayFilter = NoFilter;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(DevicesModel::StatusFilterFlags)
