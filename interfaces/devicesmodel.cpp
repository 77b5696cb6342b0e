#include "devicesmodel.h"

#include "interfaceslogging.h"

#include <KLocalizedString>
#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QIcon>
#include <QSize>

namespace {

constexpr QSize RowSizeHint(0, 32);

QString requesterId()
{
    static const QString id =
        QCoreApplication::applicationName() + QString::number(QCoreApplication::applicationPid());
    return id;
}

DevicesModel::StatusFilterFlags statusOf(DeviceDbusInterface &device)
{
    DevicesModel::StatusFilterFlags status;
    status.setFlag(DevicesModel::Paired, device.awaitIsTrusted());
    status.setFlag(DevicesModel::Reachable, device.isReachable());
    return status;
}

QString describeStatus(DevicesModel::StatusFilterFlags status)
{
    if (!status.testFlag(DevicesModel::Reachable))
        return i18n("Device disconnected");
    return status.testFlag(DevicesModel::Paired) ? i18n("Device trusted and connected")
                                                 : i18n("Device not trusted");
}

} // namespace

DevicesModel::DevicesModel(QObject *parent)
    : ClientListModel(parent)
{
    // QML cannot call getDevice() without knowing the type of its result.
    qRegisterMetaType<DeviceDbusInterface *>();

    connect(&m_daemon, &DaemonDbusInterface::deviceAdded, this, &DevicesModel::deviceAdded);
    connect(&m_daemon, &DaemonDbusInterface::deviceVisibilityChanged, this,
            &DevicesModel::deviceUpdated);
    connect(&m_daemon, &DaemonDbusInterface::deviceRemoved, this, &DevicesModel::deviceRemoved);
    connect(&m_service, &DaemonWatcher::registered, this, &DevicesModel::serviceRegistered);
    connect(&m_service, &DaemonWatcher::unregistered, this, &DevicesModel::clearDevices);

    setDisplayFilter(NoFilter);
}

DevicesModel::~DevicesModel()
{
    m_daemon.releaseDiscoveryMode(requesterId());
}

void DevicesModel::setDisplayFilter(int flags)
{
    m_displayFilter = StatusFilterFlags(flags);
    if (m_displayFilter.testFlag(Reachable))
        m_daemon.acquireDiscoveryMode(requesterId());
    else
        m_daemon.releaseDiscoveryMode(requesterId());
    refreshDeviceList();
}

DeviceDbusInterface *DevicesModel::getDevice(int row) const
{
    return hasRow(row) ? m_devices[row].get() : nullptr;
}

int DevicesModel::rowForDevice(const QString &id) const
{
    return findRow(m_devices, [&id](const auto &device) { return device->id() == id; });
}

int DevicesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_devices.size());
}

QVariant DevicesModel::data(const QModelIndex &index, int role) const
{
    DeviceDbusInterface *device = getDevice(index.row());
    if (!device || !m_service.isRegistered())
        return {};

    switch (role) {
    case NameModelRole:
        return device->name();
    case IconModelRole:
        return QIcon::fromTheme(device->statusIconName());
    case Qt::ToolTipRole:
        return describeStatus(statusOf(*device));
    case Qt::SizeHintRole:
        return RowSizeHint;
    case StatusModelRole:
        return int(statusOf(*device));
    case IdModelRole:
        return device->id();
    case IconNameRole:
        return device->statusIconName();
    case DeviceRole:
        return QVariant::fromValue<QObject *>(device);
    default:
        return {};
    }
}

QHash<int, QByteArray> DevicesModel::roleNames() const
{
    return standardRoleNamesWith({
        {StatusModelRole, "status"},
        {IdModelRole, "deviceId"},
        {IconNameRole, "iconName"},
        {DeviceRole, "device"},
    });
}

void DevicesModel::serviceRegistered()
{
    // A daemon that has just started knows nothing of a claim made earlier.
    if (m_displayFilter.testFlag(Reachable))
        m_daemon.acquireDiscoveryMode(requesterId());
    refreshDeviceList();
}

void DevicesModel::refreshDeviceList()
{
    if (!m_service.checkRegistered()) {
        clearDevices();
        return;
    }

    const QDBusPendingCall call =
        m_daemon.devices(m_displayFilter.testFlag(Reachable), m_displayFilter.testFlag(Paired));
    connect(new QDBusPendingCallWatcher(call, this), &QDBusPendingCallWatcher::finished, this,
            &DevicesModel::receivedDeviceList);
}

void DevicesModel::receivedDeviceList(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    clearDevices();

    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        qCWarning(interfacesLogCategory)
            << "error while refreshing device list" << reply.error().message();
        return;
    }

    appendRows(reply.value(), [this](const QString &id) { appendDevice(createDevice(id)); });
}

void DevicesModel::deviceAdded(const QString &id)
{
    // The answer to a call can overtake this signal, and list the device first.
    if (rowForDevice(id) >= 0 || !m_service.isRegistered())
        return;

    auto device = createDevice(id);
    if (!passesFilter(*device))
        return;

    beginInsertRows({}, rowCount(), rowCount());
    appendDevice(std::move(device));
    endInsertRows();
}

void DevicesModel::deviceRemoved(const QString &id)
{
    if (const int row = rowForDevice(id); row >= 0)
        eraseRows(m_devices, row, 1);
}

void DevicesModel::deviceUpdated(const QString &id, bool /*isVisible*/)
{
    const int row = rowForDevice(id);
    if (row < 0) {
        qCDebug(interfacesLogCategory) << "Adding missing or previously removed device" << id;
        deviceAdded(id);
    } else if (passesFilter(*m_devices[row])) {
        Q_EMIT dataChanged(index(row), index(row));
    } else {
        eraseRows(m_devices, row, 1);
        qCDebug(interfacesLogCategory) << "Removed changed device " << id;
    }
}

void DevicesModel::nameChanged(const QString & /*newName*/)
{
    if (auto *device = qobject_cast<DeviceDbusInterface *>(sender()))
        deviceUpdated(device->id(), true);
}

std::unique_ptr<DeviceDbusInterface> DevicesModel::createDevice(const QString &id)
{
    // The parent keeps QML from adopting what getDevice() returns.
    return std::make_unique<DeviceDbusInterface>(id, this);
}

bool DevicesModel::passesFilter(DeviceDbusInterface &device) const
{
    return (!m_displayFilter.testFlag(Reachable) || device.isReachable())
        && (!m_displayFilter.testFlag(Paired) || device.awaitIsTrusted());
}

void DevicesModel::appendDevice(std::unique_ptr<DeviceDbusInterface> device)
{
    connect(device.get(), &DeviceDbusInterface::nameChanged, this, &DevicesModel::nameChanged);
    m_devices.push_back(std::move(device));
}

void DevicesModel::clearDevices()
{
    eraseRows(m_devices, 0, rowCount());
}
