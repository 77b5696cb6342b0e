#include "dbusinterfaces.h"

#include "core/bustools.h"

DaemonDbusInterface::DaemonDbusInterface(QObject *parent)
    : OrgZebTethraDaemonInterface(serviceName(), BusTools::DaemonPath, BusTools::sessionBus(),
                                  parent)
{
    // Of two signals with one signature, the bus feeds only that of the subclass.
    connect(this, &DaemonDbusInterface::deviceAdded, this,
            &OrgZebTethraDaemonInterface::deviceAdded);
    connect(this, &DaemonDbusInterface::pairingRequestsChanged, this,
            &DaemonDbusInterface::pairingRequestsChangedProxy);
    connect(this, &DaemonDbusInterface::customDevicesChanged, this,
            &DaemonDbusInterface::customDevicesChangedProxy);
}

QString DaemonDbusInterface::serviceName()
{
    static const QString name = BusTools::ServiceName;
    return name;
}

DeviceDbusInterface::DeviceDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceInterface(DaemonDbusInterface::serviceName(),
                                  BusTools::devicePath(deviceId), BusTools::sessionBus(), parent)
    , m_id(deviceId)
{
    connect(this, &DeviceDbusInterface::trustedChanged, this,
            &DeviceDbusInterface::trustedChangedProxy);
    connect(this, &DeviceDbusInterface::reachableChanged, this,
            &DeviceDbusInterface::reachableChangedProxy);
    connect(this, &DeviceDbusInterface::nameChanged, this, &DeviceDbusInterface::nameChangedProxy);
    connect(this, &DeviceDbusInterface::typeChanged, this, &DeviceDbusInterface::typeChangedProxy);
    connect(this, &DeviceDbusInterface::hasPairingRequestsChanged, this,
            &DeviceDbusInterface::hasPairingRequestsChangedProxy);
    connect(this, &DeviceDbusInterface::waitsForPairingChanged, this,
            &DeviceDbusInterface::waitsForPairingChangedProxy);
}

void DeviceDbusInterface::pluginCall(const QString &plugin, const QString &method)
{
    startPluginCall(plugin, method);
}

QDBusPendingCall DeviceDbusInterface::startPluginCall(const QString &plugin, const QString &method)
{
    return connection().asyncCall(QDBusMessage::createMethodCall(
        service(), BusTools::pluginPath(m_id, plugin), interface() + u'.' + plugin, method));
}

RemoteControlDbusInterface::RemoteControlDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceRemotecontrolInterface(DaemonDbusInterface::serviceName(),
                                               BusTools::pluginPath(deviceId, "remotecontrol"),
                                               BusTools::sessionBus(), parent)
{
}

RemoteCommandsDbusInterface::RemoteCommandsDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceRemotecommandsInterface(DaemonDbusInterface::serviceName(),
                                                BusTools::pluginPath(deviceId, "remotecommands"),
                                                BusTools::sessionBus(), parent)
{
}

RemoteKeyboardDbusInterface::RemoteKeyboardDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceRemotekeyboardInterface(DaemonDbusInterface::serviceName(),
                                                BusTools::pluginPath(deviceId, "remotekeyboard"),
                                                BusTools::sessionBus(), parent)
{
    // Of two signals with one signature, the bus feeds only that of the subclass.
    connect(this, &RemoteKeyboardDbusInterface::remoteStateChanged, this,
            &OrgZebTethraDeviceRemotekeyboardInterface::remoteStateChanged);
}

ShareDbusInterface::ShareDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceShareInterface(DaemonDbusInterface::serviceName(),
                                       BusTools::pluginPath(deviceId, "share"),
                                       BusTools::sessionBus(), parent)
{
}

RemoteSystemVolumeDbusInterface::RemoteSystemVolumeDbusInterface(const QString &deviceId,
                                                                 QObject *parent)
    : OrgZebTethraDeviceRemotesystemvolumeInterface(
        DaemonDbusInterface::serviceName(), BusTools::pluginPath(deviceId, "remotesystemvolume"),
        BusTools::sessionBus(), parent)
{
}

DeviceNotificationsDbusInterface::DeviceNotificationsDbusInterface(const QString &deviceId,
                                                                   QObject *parent)
    : OrgZebTethraDeviceNotificationsInterface(DaemonDbusInterface::serviceName(),
                                               BusTools::pluginPath(deviceId, "notifications"),
                                               BusTools::sessionBus(), parent)
{
}

NotificationDbusInterface::NotificationDbusInterface(const QString &deviceId,
                                                     const QString &notificationId, QObject *parent)
    : OrgZebTethraDeviceNotificationsNotificationInterface(
        DaemonDbusInterface::serviceName(),
        BusTools::pluginPath(deviceId, "notifications/" + notificationId), BusTools::sessionBus(),
        parent)
    , m_notificationId(notificationId)
{
}

BatteryDbusInterface::BatteryDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceBatteryInterface(DaemonDbusInterface::serviceName(),
                                         BusTools::pluginPath(deviceId, "battery"),
                                         BusTools::sessionBus(), parent)
{
    connect(this, &BatteryDbusInterface::refreshed, this, &BatteryDbusInterface::refreshedProxy);
}

ConnectivityReportDbusInterface::ConnectivityReportDbusInterface(const QString &deviceId,
                                                                 QObject *parent)
    : OrgZebTethraDeviceConnectivity_reportInterface(
        DaemonDbusInterface::serviceName(), BusTools::pluginPath(deviceId, "connectivity_report"),
        BusTools::sessionBus(), parent)
{
    connect(this, &ConnectivityReportDbusInterface::refreshed, this,
            &ConnectivityReportDbusInterface::refreshedProxy);
}

DeviceConversationsDbusInterface::DeviceConversationsDbusInterface(const QString &deviceId,
                                                                   QObject *parent)
    : OrgZebTethraDeviceConversationsInterface(DaemonDbusInterface::serviceName(),
                                               BusTools::devicePath(deviceId),
                                               BusTools::sessionBus(), parent)
{
}

SftpDbusInterface::SftpDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceSftpInterface(DaemonDbusInterface::serviceName(),
                                      BusTools::pluginPath(deviceId, "sftp"),
                                      BusTools::sessionBus(), parent)
{
}

MprisDbusInterface::MprisDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceMprisremoteInterface(DaemonDbusInterface::serviceName(),
                                             BusTools::pluginPath(deviceId, "mprisremote"),
                                             BusTools::sessionBus(), parent)
{
    connect(this, &MprisDbusInterface::propertiesChanged, this,
            &MprisDbusInterface::propertiesChangedProxy);
}

LockDeviceDbusInterface::LockDeviceDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceLockdeviceInterface(DaemonDbusInterface::serviceName(),
                                            BusTools::pluginPath(deviceId, "lockdevice"),
                                            BusTools::sessionBus(), parent)
{
    connect(this, &LockDeviceDbusInterface::lockedChanged, this,
            &LockDeviceDbusInterface::lockedChangedProxy);
}

FindMyPhoneDeviceDbusInterface::FindMyPhoneDeviceDbusInterface(const QString &deviceId,
                                                               QObject *parent)
    : OrgZebTethraDeviceFindmyphoneInterface(DaemonDbusInterface::serviceName(),
                                             BusTools::pluginPath(deviceId, "findmyphone"),
                                             BusTools::sessionBus(), parent)
{
}

SmsDbusInterface::SmsDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceSmsInterface(DaemonDbusInterface::serviceName(),
                                     BusTools::pluginPath(deviceId, "sms"), BusTools::sessionBus(),
                                     parent)
{
}

BigscreenDbusInterface::BigscreenDbusInterface(const QString &deviceId, QObject *parent)
    : OrgZebTethraDeviceBigscreenInterface(DaemonDbusInterface::serviceName(),
                                           BusTools::pluginPath(deviceId, "bigscreen"),
                                           BusTools::sessionBus(), parent)
{
}
