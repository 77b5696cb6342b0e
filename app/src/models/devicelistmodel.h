#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QVector>

class Daemon;
class Device;

namespace Moorline {

/// The devices that this process's daemon knows. QML creates it, and for as long as it lives the
/// daemon looks for new devices.
class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole,
        IdRole,
        IconUrlRole,
        TrustedRole,
        ReachableRole,
        HasPairingRequestsRole,
        WaitsForPairingRole,
    };

    explicit DeviceListModel(QObject *parent = nullptr);
    ~DeviceListModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void deviceIdAdded(const QString &id);
    void deviceIdRemoved(const QString &id);
    void connectDevice(Device *device);
    void removeDevice(Device *device);
    int indexOfId(const QString &id) const;
    void deviceDataChanged(Device *device, const QVector<int> &roles);

    const QPointer<Daemon> m_daemon;
    /// An entry is null between the destruction of its device and the removal of its row, when
    /// views may still read it.
    QVector<QPointer<Device>> m_devices;
    const QString m_discoveryKey;
};

} // namespace Moorline
