#pragma once

#include "interfaces/battery_proxy.h"
#include "interfaces/bigscreen_proxy.h"
#include "interfaces/connectivity_report_proxy.h"
#include "interfaces/conversations_proxy.h"
#include "interfaces/daemon_proxy.h"
#include "interfaces/device_proxy.h"
#include "interfaces/findmyphone_proxy.h"
#include "interfaces/lockdevice_proxy.h"
#include "interfaces/mprisremote_proxy.h"
#include "interfaces/notification_proxy.h"
#include "interfaces/notifications_proxy.h"
#include "interfaces/remotecommands_proxy.h"
#include "interfaces/remotecontrol_proxy.h"
#include "interfaces/remotekeyboard_proxy.h"
#include "interfaces/remotesystemvolume_proxy.h"
#include "interfaces/sftp_proxy.h"
#include "interfaces/share_proxy.h"
#include "interfaces/sms_proxy.h"

// The client side of the session-bus API. A wrapper binds a generated proxy to its object for life,
// and belongs to its parent. The generated properties have no change signals, so those that QML
// binds to are declared again, with a signal of the wrapper's own.

/// Waits for the answer to a call. An error gives the type's default, where the pending reply's own
/// value() would convert the text of the error.
template<typename T>
T awaitValue(const QDBusPendingReply<T> &call)
{
    return QDBusReply<T>(call).value();
}

/// The daemon.
class DaemonDbusInterface : public OrgZebTethraDaemonInterface
{
    Q_OBJECT
    Q_PROPERTY(QStringList customDevices READ customDevices WRITE setCustomDevices NOTIFY
                   customDevicesChangedProxy)

public:
    explicit DaemonDbusInterface(QObject *parent = nullptr);

    static QString serviceName();

Q_SIGNALS:
    /// Shadows the proxy's signal, which still fires with it.
    void deviceAdded(const QString &id);
    void pairingRequestsChangedProxy();
    void customDevicesChangedProxy();
};

/// One device. For an unknown id, its calls fail and its properties have their defaults.
class DeviceDbusInterface : public OrgZebTethraDeviceInterface
{
    Q_OBJECT
    Q_PROPERTY(bool isReachable READ isReachable NOTIFY reachableChangedProxy)
    Q_PROPERTY(bool isTrusted READ awaitIsTrusted NOTIFY trustedChangedProxy)
    Q_PROPERTY(QString name READ name NOTIFY nameChangedProxy)
    Q_PROPERTY(QString type READ type NOTIFY typeChangedProxy)
    Q_PROPERTY(
        bool hasPairingRequests READ awaitHasPairingRequests NOTIFY hasPairingRequestsChangedProxy)
    Q_PROPERTY(bool waitsForPairing READ waitsForPairing NOTIFY waitsForPairingChangedProxy)

public:
    explicit DeviceDbusInterface(const QString &deviceId, QObject *parent = nullptr);

    Q_INVOKABLE QString id() const { return m_id; }
    /// Calls a method without arguments, and ignores the answer. The plugin is named by the word
    /// that ends both its path and its interface, such as "ping".
    Q_INVOKABLE void pluginCall(const QString &plugin, const QString &method);

    bool awaitIsTrusted() { return awaitValue(isTrusted()); }
    bool awaitHasPairingRequests() { return awaitValue(hasPairingRequests()); }

Q_SIGNALS:
    void trustedChangedProxy(bool paired);
    void reachableChangedProxy(bool reachable);
    void nameChangedProxy(const QString &name);
    /// The argument is the new type.
    void typeChangedProxy(const QString &name);
    void hasPairingRequestsChangedProxy(bool);
    void waitsForPairingChangedProxy(bool);

protected:
    QDBusPendingCall startPluginCall(const QString &plugin, const QString &method);

private:
    const QString m_id;
};

/// The peer's pointer.
class RemoteControlDbusInterface : public OrgZebTethraDeviceRemotecontrolInterface
{
    Q_OBJECT

public:
    explicit RemoteControlDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

/// The commands that are defined on the peer.
class RemoteCommandsDbusInterface : public OrgZebTethraDeviceRemotecommandsInterface
{
    Q_OBJECT

public:
    explicit RemoteCommandsDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

/// The peer's keyboard.
class RemoteKeyboardDbusInterface : public OrgZebTethraDeviceRemotekeyboardInterface
{
    Q_OBJECT
    Q_PROPERTY(bool remoteState READ remoteState NOTIFY remoteStateChanged)

public:
    explicit RemoteKeyboardDbusInterface(const QString &deviceId, QObject *parent = nullptr);

Q_SIGNALS:
    void remoteStateChanged(bool state);
};

/// Sends files, links and texts to the peer.
class ShareDbusInterface : public OrgZebTethraDeviceShareInterface
{
    Q_OBJECT

public:
    explicit ShareDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

/// The peer's audio outputs.
class RemoteSystemVolumeDbusInterface : public OrgZebTethraDeviceRemotesystemvolumeInterface
{
    Q_OBJECT

public:
    explicit RemoteSystemVolumeDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

// Moorline itself serves none of the interfaces below.

/// The list of the peer's notifications.
class DeviceNotificationsDbusInterface : public OrgZebTethraDeviceNotificationsInterface
{
    Q_OBJECT

public:
    explicit DeviceNotificationsDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

/// One of the peer's notifications.
class NotificationDbusInterface : public OrgZebTethraDeviceNotificationsNotificationInterface
{
    Q_OBJECT

public:
    NotificationDbusInterface(const QString &deviceId, const QString &notificationId,
                              QObject *parent = nullptr);

    QString notificationId() const { return m_notificationId; }

private:
    const QString m_notificationId;
};

/// The peer's battery.
class BatteryDbusInterface : public OrgZebTethraDeviceBatteryInterface
{
    Q_OBJECT
    Q_PROPERTY(int charge READ charge NOTIFY refreshedProxy)
    Q_PROPERTY(bool isCharging READ isCharging NOTIFY refreshedProxy)

public:
    explicit BatteryDbusInterface(const QString &deviceId, QObject *parent = nullptr);

Q_SIGNALS:
    void refreshedProxy(bool isCharging, int charge);
};

/// The peer's mobile network.
class ConnectivityReportDbusInterface : public OrgZebTethraDeviceConnectivity_reportInterface
{
    Q_OBJECT
    Q_PROPERTY(QString cellularNetworkType READ cellularNetworkType NOTIFY refreshedProxy)
    Q_PROPERTY(int cellularNetworkStrength READ cellularNetworkStrength NOTIFY refreshedProxy)

public:
    explicit ConnectivityReportDbusInterface(const QString &deviceId, QObject *parent = nullptr);

Q_SIGNALS:
    void refreshedProxy(const QString &cellularNetworkType, int cellularNetworkStrength);
};

/// The peer's message threads. This is an interface of the device object itself.
class DeviceConversationsDbusInterface : public OrgZebTethraDeviceConversationsInterface
{
    Q_OBJECT

public:
    explicit DeviceConversationsDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

/// The peer's file system.
class SftpDbusInterface : public OrgZebTethraDeviceSftpInterface
{
    Q_OBJECT

public:
    explicit SftpDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

/// One of the peer's media players. Moorline's own media remote has a different interface.
class MprisDbusInterface : public OrgZebTethraDeviceMprisremoteInterface
{
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY propertiesChangedProxy)
    Q_PROPERTY(int length READ length NOTIFY propertiesChangedProxy)
    Q_PROPERTY(QString nowPlaying READ nowPlaying NOTIFY propertiesChangedProxy)
    Q_PROPERTY(QString title READ title NOTIFY propertiesChangedProxy)
    Q_PROPERTY(QString artist READ artist NOTIFY propertiesChangedProxy)
    Q_PROPERTY(QString album READ album NOTIFY propertiesChangedProxy)
    Q_PROPERTY(QStringList playerList READ playerList NOTIFY propertiesChangedProxy)
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY propertiesChangedProxy)
    Q_PROPERTY(int position READ position WRITE setPosition NOTIFY propertiesChangedProxy)
    Q_PROPERTY(bool canSeek READ canSeek NOTIFY propertiesChangedProxy)

public:
    explicit MprisDbusInterface(const QString &deviceId, QObject *parent = nullptr);

Q_SIGNALS:
    void propertiesChangedProxy();
};

/// The peer's screen lock.
class LockDeviceDbusInterface : public OrgZebTethraDeviceLockdeviceInterface
{
    Q_OBJECT
    Q_PROPERTY(bool isLocked READ isLocked WRITE setIsLocked NOTIFY lockedChangedProxy)

public:
    explicit LockDeviceDbusInterface(const QString &deviceId, QObject *parent = nullptr);

Q_SIGNALS:
    void lockedChangedProxy(bool isLocked);
};

/// Makes the peer ring.
class FindMyPhoneDeviceDbusInterface : public OrgZebTethraDeviceFindmyphoneInterface
{
    Q_OBJECT

public:
    explicit FindMyPhoneDeviceDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

/// Sends and requests text messages through the peer.
class SmsDbusInterface : public OrgZebTethraDeviceSmsInterface
{
    Q_OBJECT

public:
    explicit SmsDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};

/// Spoken input for a television.
class BigscreenDbusInterface : public OrgZebTethraDeviceBigscreenInterface
{
    Q_OBJECT

public:
    explicit BigscreenDbusInterface(const QString &deviceId, QObject *parent = nullptr);
};
