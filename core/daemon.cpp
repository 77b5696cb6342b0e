#include "daemon.h"

#include "announcedname.h"
#include "backends/lan/lanlinkprovider.h"
#include "backends/loopback/loopbacklinkprovider.h"
#include "bustools.h"
#include "corelogging.h"
#include "device.h"
#include "notificationserverinfo.h"
#include "protocol.h"
#include "settingsfile.h"
#include "tethraconfig.h"

#include <KLocalizedString>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <utility>
#include <vector>

namespace {

constexpr char SettingsProgram[] = "tethra-settings";

/// A key names a part of its client, such as one list on screen; anything longer is not a name.
constexpr int MaxDiscoveryKeyLength = 256;
/// A client holds a key for each of its lists that shows devices, a handful at most. Every key
/// that is held costs the phone's battery until it is released.
constexpr int MaxDiscoveryKeysPerClient = 32;
/// Callers within the process, which have no bus name, and never leave.
const QString InProcessHolder;

std::unique_ptr<LinkProvider> createLinkProvider(bool testMode)
{
    if (testMode)
        return std::make_unique<LoopbackLinkProvider>();
    return std::make_unique<LanLinkProvider>(false, Protocol::DiscoveryPort,
                                             Protocol::DiscoveryPort);
}

} // namespace

struct Daemon::Private
{
    std::vector<std::unique_ptr<LinkProvider>> linkProviders;
    QMap<QString, Device *> devices;
    /// The keys that each holder holds, by the holder's unique bus name.
    QHash<QString, QSet<QString>> discoveryModeHolders;
    QDBusServiceWatcher discoveryHolderWatcher;
    bool testMode = false;
    QPointer<QNetworkAccessManager> networkManager;
};

Daemon *Daemon::s_instance = nullptr;

Daemon::Daemon(QObject *parent, bool testMode)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    Q_ASSERT(!s_instance);
    s_instance = this;
    d->testMode = testMode;

    // Starting may report errors, which takes the finished subclass.
    QTimer::singleShot(0, this, &Daemon::init);
}

Daemon::~Daemon()
{
    shutDown();
    s_instance = nullptr;
}

Daemon *Daemon::instance()
{
    Q_ASSERT(s_instance);
    return s_instance;
}

Device *Daemon::deviceById(const QString &id) const
{
    return d->devices.value(id);
}

QList<Device *> Daemon::allDevices() const
{
    return d->devices.values();
}

bool Daemon::isDiscoveringDevices() const
{
    // A holder's entry goes with its last key.
    return !d->discoveryModeHolders.isEmpty();
}

QStringList Daemon::pairingRequests() const
{
    QStringList ids;
    for (const Device *device : std::as_const(d->devices)) {
        if (device->hasPairingRequests())
            ids.append(device->id());
    }
    return ids;
}

QStringList Daemon::customDevices() const
{
    return TethraConfig::instance().customDevices();
}

void Daemon::setCustomDevices(const QStringList &addresses)
{
    // Each is announced to once, however often it is given.
    QStringList unique = addresses;
    unique.removeDuplicates();
    if (unique == customDevices())
        return;

    qCDebug(coreLoggingCategory) << "Changed list of custom device addresses:" << unique;
    if (const StoreResult stored = TethraConfig::instance().setCustomDevices(unique); !stored) {
        replyIfFailed(*this, stored);
        return;
    }
    Q_EMIT customDevicesChanged(unique);
    forceOnNetworkChange();
}

QString Daemon::selfId() const
{
    return TethraConfig::instance().deviceId();
}

QString Daemon::reportStoreFailure(const QString &what, const QString &reason, const QString &path)
{
    qCWarning(coreLoggingCategory) << "Could not store" << what << "in" << path << ":" << reason;
    // i18n: %1 names what was not saved, such as "the device name"; %2 says why.
    const QString message = i18n("Could not save %1: %2", what, reason);
    if (s_instance)
        Q_EMIT s_instance->storeFailed(what, message);
    return message;
}

QNetworkAccessManager *Daemon::sharedNetworkManager()
{
    if (!d->networkManager)
        d->networkManager = new QNetworkAccessManager(this);
    return d->networkManager;
}

void Daemon::acquireDiscoveryMode(const QString &id)
{
    const QString holder = discoveryHolderOfCaller();
    if (refuseDiscoveryKey(holder, id))
        return;

    const bool isFirst = !isDiscoveringDevices();
    if (!d->discoveryModeHolders.contains(holder))
        watchDiscoveryHolder(holder);
    d->discoveryModeHolders[holder].insert(id);
    if (isFirst)
        forceOnNetworkChange();
}

void Daemon::releaseDiscoveryMode(const QString &id)
{
    const QString holder = discoveryHolderOfCaller();
    const auto keys = d->discoveryModeHolders.find(holder);
    if (keys == d->discoveryModeHolders.end() || !keys->remove(id))
        return;
    if (keys->isEmpty())
        releaseDiscoveryHolder(holder);
}

void Daemon::forceOnNetworkChange()
{
    qCDebug(coreLoggingCategory) << "Sending onNetworkChange to" << d->linkProviders.size()
                                 << "LinkProviders";
    for (const auto &provider : d->linkProviders)
        provider->onNetworkChange();
}

QString Daemon::announcedName() const
{
    return TethraConfig::instance().name();
}

void Daemon::setAnnouncedName(const QString &name)
{
    qCDebug(coreLoggingCategory) << "Announcing name";
    if (refuseUnannounceableName(name))
        return;
    if (const StoreResult stored = TethraConfig::instance().setName(name); !stored) {
        replyIfFailed(*this, stored);
        return;
    }
    forceOnNetworkChange();
    Q_EMIT announcedNameChanged(name);
}

QStringList Daemon::devices(bool onlyReachable, bool onlyPaired) const
{
    return deviceNames(onlyReachable, onlyPaired).keys();
}

QMap<QString, QString> Daemon::deviceNames(bool onlyReachable, bool onlyPaired) const
{
    QMap<QString, QString> names;
    for (const Device *device : std::as_const(d->devices)) {
        if ((!onlyReachable || device->isReachable()) && (!onlyPaired || device->isTrusted()))
            names.insert(device->id(), device->name());
    }
    return names;
}

QString Daemon::deviceIdByName(const QString &name) const
{
    return deviceNames(false, true).key(name);
}

void Daemon::openConfiguration(const QString &deviceId, const QString &pluginId)
{
    QStringList arguments;
    if (!deviceId.isEmpty())
        arguments << "--args" << (pluginId.isEmpty() ? deviceId : deviceId + u':' + pluginId);
    QProcess::startDetached(SettingsProgram, arguments);
}

void Daemon::shutDown()
{
    // The last chance to store the end of a pairing, which would otherwise be back at the next
    // start. Only a daemon that has started has read the pairings.
    if (!d->linkProviders.empty())
        TethraConfig::instance().storeUnstoredUnpairings();
    qDeleteAll(std::exchange(d->devices, {}));
    d->linkProviders.clear();
}

void Daemon::onNewDeviceLink(const NetworkPacket &identityPacket, DeviceLink *link)
{
    const auto id = identityPacket.bodyValue<QString>(IdentityKey::DeviceId);
    const auto name = identityPacket.bodyValue<QString>(IdentityKey::DeviceName);

    if (Device *device = deviceById(id)) {
        qCDebug(coreLoggingCategory) << "It is a known device" << name;
        const bool wasReachable = device->isReachable();
        device->addLink(identityPacket, link);
        if (!wasReachable) {
            Q_EMIT deviceVisibilityChanged(id, true);
            Q_EMIT deviceListChanged();
        }
        return;
    }

    qCDebug(coreLoggingCategory) << "It is a new device" << name;
    if (isDiscoveringDevices() || link->isPersistent() || TethraConfig::instance().isTrusted(id))
        registerDevice(new Device(this, identityPacket, link));
}

void Daemon::onDeviceStatusChanged()
{
    auto *device = qobject_cast<Device *>(sender());
    if (!device->isReachable() && !device->isTrusted()) {
        dropDevice(device);
        return;
    }
    Q_EMIT deviceVisibilityChanged(device->id(), device->isReachable());
    Q_EMIT deviceListChanged();
}

void Daemon::init()
{
    qCDebug(coreLoggingCategory) << "Daemon starting";
    d->linkProviders.push_back(createLinkProvider(d->testMode));

    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusConnection bus = BusTools::sessionBus();
    bus.registerObject(BusTools::DaemonPath, this, QDBusConnection::ExportScriptableContents);
    bus.registerService(BusTools::ServiceName);

    d->discoveryHolderWatcher.setConnection(bus);
    d->discoveryHolderWatcher.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(&d->discoveryHolderWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &Daemon::releaseDiscoveryHolder);

    for (const QString &id : TethraConfig::instance().trustedDevices())
        registerDevice(new Device(this, id));

    for (const auto &provider : d->linkProviders) {
        connect(provider.get(), &LinkProvider::onConnectionReceived, this,
                &Daemon::onNewDeviceLink);
        provider->onStart();
    }

    NotificationServerInfo::instance().init();
    tellOfShortenedName();
    qCDebug(coreLoggingCategory) << "Daemon started";
}

void Daemon::registerDevice(Device *device)
{
    connect(device, &Device::reachableChanged, this, &Daemon::onDeviceStatusChanged);
    connect(device, &Device::trustedChanged, this, &Daemon::onDeviceStatusChanged);
    connect(device, &Device::hasPairingRequestsChanged, this, [this, device](bool pending) {
        Q_EMIT pairingRequestsChanged();
        if (pending)
            promptPairing(device);
    });

    d->devices.insert(device->id(), device);
    Q_EMIT deviceAdded(device->id());
    Q_EMIT deviceListChanged();
}

void Daemon::dropDevice(Device *device)
{
    const QString id = device->id();
    d->devices.remove(id);
    device->disconnect(this);
    device->deleteLater();

    Q_EMIT deviceRemoved(id);
    Q_EMIT deviceListChanged();
}

void Daemon::pruneDevices()
{
    for (Device *device : allDevices()) {
        if (device->isTrusted())
            continue;
        device->pruneLinks();
        if (!device->isReachable())
            dropDevice(device);
    }
}

/// A bus client by its unique name, which it loses when it leaves the bus.
QString Daemon::discoveryHolderOfCaller() const
{
    return calledFromDBus() ? message().service() : InProcessHolder;
}

/// Has the holds of a bus client released when it leaves the bus, or has already left it.
void Daemon::watchDiscoveryHolder(const QString &holder)
{
    if (holder == InProcessHolder)
        return;
    d->discoveryHolderWatcher.addWatchedService(holder);

    // A client may leave before the watch is in place. The bus answers in order, so a client that
    // is still there by this answer is reported when it leaves.
    QDBusConnectionInterface *bus = d->discoveryHolderWatcher.connection().interface();
    if (!bus)
        return;
    auto *owned =
        new QDBusPendingCallWatcher(bus->asyncCall(QStringLiteral("NameHasOwner"), holder), this);
    connect(owned, &QDBusPendingCallWatcher::finished, this,
            [this, holder](QDBusPendingCallWatcher *call) {
                call->deleteLater();
                const QDBusPendingReply<bool> reply = *call;
                if (reply.isValid() && !reply.value())
                    releaseDiscoveryHolder(holder);
            });
}

void Daemon::releaseDiscoveryHolder(const QString &holder)
{
    if (holder != InProcessHolder)
        d->discoveryHolderWatcher.removeWatchedService(holder);
    if (d->discoveryModeHolders.remove(holder) > 0 && !isDiscoveringDevices())
        pruneDevices();
}

/// Answers the bus client with an error when it asks for more than a client may hold.
bool Daemon::refuseDiscoveryKey(const QString &holder, const QString &key)
{
    QString reason;
    if (key.size() > MaxDiscoveryKeyLength) {
        reason =
            QStringLiteral("A discovery key has at most %1 characters").arg(MaxDiscoveryKeyLength);
    } else if (const QSet<QString> keys = d->discoveryModeHolders.value(holder);
               holder != InProcessHolder && !keys.contains(key)
               && keys.size() >= MaxDiscoveryKeysPerClient) {
        reason = QStringLiteral("A client holds at most %1 discovery keys")
                     .arg(MaxDiscoveryKeysPerClient);
    } else {
        return false;
    }

    qCWarning(coreLoggingCategory) << "Refusing discovery mode to" << holder << ":" << reason;
    if (calledFromDBus())
        sendErrorReply(QDBusError::LimitsExceeded, reason);
    return true;
}

/// A name that would not fit in an announcement is not stored, since the phone would be silent on
/// the network under it. It is told like a setting that could not be stored.
bool Daemon::refuseUnannounceableName(const QString &name)
{
    if (AnnouncedName::fits(name))
        return false;

    qCWarning(coreLoggingCategory) << "Refusing a device name of" << name.size()
                                   << "characters, which does not fit in an announcement";
    // i18n: %1 is a number of bytes.
    const QString reason = i18n("The name is longer than an announcement on the network carries, "
                                "which is %1 bytes",
                                Protocol::MaxNameSize);
    const QString message =
        reportStoreFailure(i18n("the device name"), reason,
                           TethraConfig::configFolder().filePath(TethraConfig::SettingsFileName));
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, message);
    return true;
}

/// An earlier version took names of any length.
void Daemon::tellOfShortenedName()
{
    const QString name = announcedName();
    if (AnnouncedName::fits(name))
        return;

    const auto shown = int(AnnouncedName::characterCount(AnnouncedName::fitted(name)));
    qCWarning(coreLoggingCategory)
        << "Announcing the first" << shown << "of the" << AnnouncedName::characterCount(name)
        << "characters of the device name";
    reportError(i18n("Device name shortened"),
                i18n("The device name is too long for an announcement on the network. Other "
                     "devices see only its first %1 characters. Choose a shorter name in the "
                     "settings.",
                     shown));
}
