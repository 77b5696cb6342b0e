#pragma once

#include <QDBusContext>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <memory>

class Device;
class DeviceLink;
class KJobTrackerInterface;
class NetworkPacket;
class QNetworkAccessManager;
struct StoreResult;

/// The hub of the protocol core: it owns the link providers and the devices, and is exported on the
/// session bus. A process has exactly one, of a subclass that supplies the user-facing services.
/// It starts on the first turn of the event loop.
class Daemon : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.daemon")
    Q_PROPERTY(bool isDiscoveringDevices READ isDiscoveringDevices)
    Q_PROPERTY(QStringList pairingRequests READ pairingRequests NOTIFY pairingRequestsChanged)
    Q_PROPERTY(QStringList customDevices READ customDevices WRITE setCustomDevices NOTIFY
                   customDevicesChanged)

public:
    /// In test mode the daemon links with itself instead of using the network.
    Daemon(QObject *parent, bool testMode);
    ~Daemon() override;

    static Daemon *instance();

    /// Null for an unknown id.
    Device *deviceById(const QString &id) const;
    /// In the order of their ids.
    QList<Device *> allDevices() const;

    bool isDiscoveringDevices() const;
    QStringList pairingRequests() const;
    QStringList customDevices() const;
    void setCustomDevices(const QStringList &addresses);
    Q_SCRIPTABLE QString selfId() const;

    virtual void promptPairing(Device *device) = 0;
    virtual void reportError(const QString &title, const QString &description) = 0;
    virtual void requestQuit() = 0;
    virtual QNetworkAccessManager *sharedNetworkManager();
    virtual KJobTrackerInterface *transferTracker() = 0;

    /// Where a setting that could not be stored is logged and shown, as storeFailed(). Returns
    /// what the user is told. Without a daemon it is only logged.
    static QString reportStoreFailure(const QString &what, const QString &reason,
                                      const QString &path);
    /// Where what cannot be read from a file is logged and shown. Without a daemon it is only
    /// logged.
    static void reportUnreadable(const QString &message);

public Q_SLOTS:
    /// Each bus client holds its own keys, which it loses when it leaves the bus. Callers within
    /// the process share one holder.
    Q_SCRIPTABLE void acquireDiscoveryMode(const QString &id);
    Q_SCRIPTABLE void releaseDiscoveryMode(const QString &id);
    Q_SCRIPTABLE void forceOnNetworkChange();
    Q_SCRIPTABLE QString announcedName() const;
    Q_SCRIPTABLE void setAnnouncedName(const QString &name);
    Q_SCRIPTABLE QStringList devices(bool onlyReachable = false, bool onlyPaired = false) const;
    Q_SCRIPTABLE QMap<QString, QString> deviceNames(bool onlyReachable = false,
                                                    bool onlyPaired = false) const;
    /// Considers paired devices only, since a stranger can take any name.
    Q_SCRIPTABLE QString deviceIdByName(const QString &name) const;
    Q_SCRIPTABLE virtual void sendSimpleNotification(const QString &eventId, const QString &title,
                                                     const QString &text,
                                                     const QString &iconName) = 0;
    Q_SCRIPTABLE void openConfiguration(const QString &deviceId = QString(),
                                        const QString &pluginId = QString());

Q_SIGNALS:
    Q_SCRIPTABLE void deviceAdded(const QString &id);
    Q_SCRIPTABLE void deviceRemoved(const QString &id);
    Q_SCRIPTABLE void deviceVisibilityChanged(const QString &id, bool isVisible);
    Q_SCRIPTABLE void deviceListChanged();
    Q_SCRIPTABLE void announcedNameChanged(const QString &announcedName);
    Q_SCRIPTABLE void pairingRequestsChanged();
    Q_SCRIPTABLE void customDevicesChanged(const QStringList &customDevices);
    /// What names the setting, such as "the device name"; the message says that and why.
    void storeFailed(const QString &what, const QString &message);

protected:
    /// Deletes the devices and the providers. Transfers that end with them still use the services
    /// of the subclass, whose destructor therefore calls this.
    void shutDown();

private Q_SLOTS:
    void onNewDeviceLink(const NetworkPacket &identityPacket, DeviceLink *link);
    void onDeviceStatusChanged();

private:
    void init();
    void registerDevice(Device *device);
    void dropDevice(Device *device);
    void pruneDevices();
    QString discoveryHolderOfCaller() const;
    void watchDiscoveryHolder(const QString &holder);
    void releaseDiscoveryHolder(const QString &holder);
    bool refuseDiscoveryKey(const QString &holder, const QString &key);
    bool refuseUnannounceableName(const QString &name);
    void tellOfShortenedName();

    static Daemon *s_instance;

    struct Private;
    const std::unique_ptr<Private> d;
};
