/*
 * Mirrors the daemon's devices as rows for a view. The constructor asks for discovery, subscribes
 * to the daemon and then takes in the devices already known; later arrivals and departures come in
 * as ids and change one row at a time. A change in a device is passed on as dataChanged for just
 * the roles concerned. A row goes either by the daemon's signal or by the destruction of its
 * device, and both ways end in removeDevice.
 */
#include "devicelistmodel.h"

#include "core/daemon.h"
#include "core/device.h"

#include <QLoggingCategory>
#include <QUrl>

namespace Moorline {

namespace {

Q_LOGGING_CATEGORY(lcDeviceList, "Moorline.DeviceListModel")

QUrl iconUrl(const QString &deviceType)
{
    // A type text that resolves to neither phone nor tablet ends up with the computer icon.
    switch (Device::typeFromText(deviceType)) {
    case Device::Phone:
        return QUrl("image://theme/icon-m-phone");
    case Device::Tablet:
        return QUrl("image://theme/icon-m-tablet");
    default:
        return QUrl("image://theme/icon-m-computer");
    }
}

} // namespace

// The address in the key tells this model's request for discovery apart from that of another model
// alive at the same time: one at 0x5a10 uses DeviceListModel{0x5a10}.
DeviceListModel::DeviceListModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_daemon(Daemon::instance())
    , m_discoveryKey(QString("DeviceListModel{0x%1}").arg(reinterpret_cast<quintptr>(this), 0, 16))
{
    m_daemon->acquireDiscoveryMode(m_discoveryKey);

    connect(m_daemon, &Daemon::deviceAdded, this, &DeviceListModel::deviceIdAdded);
    connect(m_daemon, &Daemon::deviceRemoved, this, &DeviceListModel::deviceIdRemoved);
    for (Device *device : m_daemon->allDevices()) {
        m_devices.append(device);
        connectDevice(device);
    }
}

DeviceListModel::~DeviceListModel()
{
    // The daemon may have gone first; the pointer is then null and there is nothing left to
    // release.
    if (!m_daemon)
        return;

    // The end of discovery removes devices, which a model that is going away must not announce.
    m_daemon->disconnect(this);
    m_daemon->releaseDiscoveryMode(m_discoveryKey);
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_devices.size();
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    // value() gives a null entry for a row out of range, so a bad index and a destroyed device
    // both end in an empty QVariant.
    const QPointer<Device> device = m_devices.value(index.row());
    if (!device)
        return {};

    switch (role) {
    case NameRole:
        return device->name();
    case IdRole:
        return device->id();
    case IconUrlRole:
        return iconUrl(device->type());
    case TrustedRole:
        return device->isTrusted();
    case ReachableRole:
        return device->isReachable();
    case HasPairingRequestsRole:
        return device->hasPairingRequests();
    case WaitsForPairingRole:
        return device->waitsForPairing();
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {IdRole, "id"},
        {IconUrlRole, "iconUrl"},
        {TrustedRole, "trusted"},
        {ReachableRole, "reachable"},
        {HasPairingRequestsRole, "hasPairingRequests"},
        {WaitsForPairingRole, "waitsForPairing"},
    };
}

void DeviceListModel::deviceIdAdded(const QString &id)
{
    Device *device = m_daemon->deviceById(id);
    if (!device) {
        qCDebug(lcDeviceList) << "no device with id" << id;
        return;
    }
    // A device that the constructor or an earlier signal took in must not get a second row, nor a
    // second set of connections.
    if (indexOfId(id) >= 0) {
        qCDebug(lcDeviceList) << "we have already device with id" << id;
        return;
    }

    beginInsertRows({}, m_devices.size(), m_devices.size());
    m_devices.append(device);
    endInsertRows();
    connectDevice(device);
}

void DeviceListModel::deviceIdRemoved(const QString &id)
{
    const int row = indexOfId(id);
    if (row < 0) {
        qCDebug(lcDeviceList) << "no device with id" << id;
        return;
    }

    Device *device = m_devices.at(row);
    // This cuts the destroyed handler too: the row goes now, so the later end of the device must
    // not lead to another removal.
    device->disconnect(this);
    removeDevice(device);
}

void DeviceListModel::connectDevice(Device *device)
{
    const auto follow = [this, device](auto signal, const QVector<int> &roles) {
        connect(device, signal, this, [this, device, roles] { deviceDataChanged(device, roles); });
    };
    follow(&Device::nameChanged, {Qt::DisplayRole, NameRole});
    follow(&Device::trustedChanged, {TrustedRole});
    follow(&Device::reachableChanged, {ReachableRole});
    follow(&Device::hasPairingRequestsChanged, {HasPairingRequestsRole});
    follow(&Device::waitsForPairingChanged, {WaitsForPairingRole});

    // By the time of this signal the device's entry has become null.
    connect(device, &QObject::destroyed, this, [this] { removeDevice(nullptr); });
}

void DeviceListModel::removeDevice(Device *device)
{
    // With null this finds the entry whose device has just been destroyed.
    const int row = m_devices.indexOf(device);
    if (row < 0)
        return;

    beginRemoveRows({}, row, row);
    m_devices.removeAt(row);
    endRemoveRows();
}

int DeviceListModel::indexOfId(const QString &id) const
{
    for (int row = 0; row < m_devices.size(); ++row) {
        if (const Device *device = m_devices.at(row); device && device->id() == id)
            return row;
    }
    return -1;
}

void DeviceListModel::deviceDataChanged(Device *device, const QVector<int> &roles)
{
    // The row is looked up at each signal because removals shift it: after row 0 goes, the device
    // that was at row 2 is found at 1.
    if (const int row = m_devices.indexOf(device); row >= 0)
        Q_EMIT dataChanged(index(row), index(row), roles);
}

} // namespace Moorline
