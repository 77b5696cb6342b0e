/*
 * Stands for one peer across all its connections and decides what may pass between them and the
 * plugins. Links enter through addLink() and report back by signals; their packets reach plugins
 * only while the device is trusted, and outgoing packets try the links in order of preference. The
 * pairing itself is kept in TethraConfig, while d->isTrusted only remembers what was last
 * announced. Code that changes the stored pairing therefore ends in takeTrust(), which reloads the
 * plugins and emits trustedChanged().
 */
#include "device.h"

#include "backends/lan/landevicelink.h"
#include "backends/linkprovider.h"
#include "backends/pairinghandler.h"
#include "bustools.h"
#include "certificatesoundness.h"
#include "corelogging.h"
#include "deviceplugins.h"
#include "pluginloader.h"
#include "pluginswitches.h"
#include "protocol.h"
#include "tethraconfig.h"
#include "tethraplugin.h"

#include <KLocalizedString>
#include <QCryptographicHash>
#include <QSslKey>

#include <algorithm>
#include <array>
#include <utility>

namespace {

/// Indexed by Device::DeviceKind.
constexpr std::array KindTexts{"unknown", "desktop", "laptop", "smartphone", "tablet", "tv"};

// Connected to pairingError in publish(), so that a pairing error is logged even when nobody else
// listens.
void warn(const QString &error)
{
    qWarning() << "Device pairing error" << error;
}

// Dropping the order lets setSupportedPlugins() compare two announcements by content alone.
QSet<QString> toSet(const QStringList &list)
{
    return {list.cbegin(), list.cend()};
}

// An identity with neither capability list says nothing about what the peer can do, so every known
// plugin counts as suitable. With at least one of them, the choice goes by capabilities.
QSet<QString> pluginsSuiting(const NetworkPacket &identity)
{
    const PluginLoader *loader = PluginLoader::instance();
    if (!identity.hasBodyValue(IdentityKey::IncomingCapabilities)
        && !identity.hasBodyValue(IdentityKey::OutgoingCapabilities)) {
        return toSet(loader->pluginIds());
    }
    return loader->pluginsForCapabilities(
        toSet(identity.bodyValue<QStringList>(IdentityKey::IncomingCapabilities)),
        toSet(identity.bodyValue<QStringList>(IdentityKey::OutgoingCapabilities)));
}

// Two hex digits per byte, joined by colons: bytes 0xAB 0x01 give "ab:01", and a whole SHA-256
// digest gives 95 characters.
QString fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':'));
}

} // namespace

struct Device::Private
{
    QString id;
    QString name;
    DeviceKind kind = Unknown;
    // Stays at our own version until a link brings an identity, so a device known only from the
    // configuration reports ours.
    int protocolVersion = Protocol::Version;
    /// The most preferred first.
    QVector<DeviceLink *> links;
    DevicePlugins plugins;
    QSet<QString> supportedPlugins;
    // Not owned: a handler is a child of its link, so linkDestroyed() has to take it out before it
    // dangles.
    QSet<PairingHandler *> pairingRequests;
    // True from our own request until the peer's answer, an error or unpair().
    bool waitsForPairing = false;
    /// What trustedChanged() said last, so that it says each change once.
    bool isTrusted = false;
};

// For a device known from the configuration. It has no link yet, and since the peer's capabilities
// are unknown until one comes, all plugins count as supported.
Device::Device(QObject *parent, const QString &id)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    const TrustedDeviceInfo info = TethraConfig::instance().trustedDeviceInfo(id);
    d->id = id;
    d->name = info.name;
    d->kind = typeFromText(info.type);
    d->supportedPlugins = toSet(PluginLoader::instance()->pluginIds());
    // Looks the device up by d->id, which must be set by now. Nothing is announced, as this is the
    // starting state.
    d->isTrusted = isTrusted();
    publish();
}

// For a device first met through a link. The name is set directly, so that setName() within
// addLink() finds no change. The id has to come before isTrusted() and addLink(), which both look
// the pairing up by it.
Device::Device(QObject *parent, const NetworkPacket &identity, DeviceLink *link)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->id = identity.bodyValue<QString>(IdentityKey::DeviceId);
    d->name = identity.bodyValue<QString>(IdentityKey::DeviceName);
    d->isTrusted = isTrusted();
    addLink(identity, link);
    publish();
}

Device::~Device()
{
    // Plugins may use their device to the last, so they cannot wait for ~QObject.
    d->plugins.unload();

    // The list is emptied before the first deletion, so that nothing running meanwhile finds a
    // link that is already deleted.
    for (DeviceLink *link : std::exchange(d->links, {})) {
        // Otherwise destroyed() would call linkDestroyed(), which would reload plugins and emit
        // reachableChanged() from within this destructor.
        link->disconnect(this);
        delete link;
    }
}

QString Device::typeToText(DeviceKind kind)
{
    return QString::fromLatin1(KindTexts.at(kind));
}

// The reverse of typeToText(), with "phone" as a second spelling: it matches no table entry and is
// caught by the last line, after which typeToText() gives "smartphone". Any other text gives
// Unknown.
Device::DeviceKind Device::typeFromText(const QString &text)
{
    for (const DeviceKind kind : {Desktop, Laptop, Phone, Tablet, Tv}) {
        if (text == typeToText(kind))
            return kind;
    }
    return text == "phone" ? Phone : Unknown;
}

QString Device::id() const
{
    return d->id;
}

QString Device::name() const
{
    return d->name;
}

QString Device::type() const
{
    return typeToText(d->kind);
}

int Device::protocolVersion() const
{
    return d->protocolVersion;
}

// Passes a fixed state, so this icon varies with the kind of device only, unlike statusIconName().
QString Device::iconName() const
{
    return statusIcon(true, false);
}

QString Device::statusIconName() const
{
    return statusIcon(isReachable(), isTrusted());
}

bool Device::isReachable() const
{
    return !d->links.isEmpty();
}

QStringList Device::availableLinks() const
{
    QStringList names;
    for (const DeviceLink *link : std::as_const(d->links))
        names.append(link->provider()->name());
    return names;
}

// The address of the most preferred LAN link, or a null address when there is none.
QHostAddress Device::peerAddress() const
{
    for (DeviceLink *link : std::as_const(d->links)) {
        if (const auto *lanLink = qobject_cast<LanDeviceLink *>(link))
            return lanLink->hostAddress();
    }
    return {};
}

void Device::addLink(const NetworkPacket &identity, DeviceLink *link)
{
    // An identity comes in the clear, and anyone may announce one in a paired device's name. The
    // last one that completed TLS as the device holds, so that its own next connection undoes a
    // forged one.
    setName(identity.bodyValue<QString>(IdentityKey::DeviceName));
    setType(identity.bodyValue<QString>(IdentityKey::DeviceType));
    // A known link may bring a fresh identity. Connecting its signals a second time would deliver
    // every packet twice, so only the name, type and plugins are updated.
    if (d->links.contains(link)) {
        setSupportedPlugins(pluginsSuiting(identity));
        return;
    }

    // A missing version becomes -1 and so counts as different. A difference is only logged; the
    // link is still taken.
    d->protocolVersion = identity.bodyValue<int>(IdentityKey::ProtocolVersion, -1);
    if (d->protocolVersion != Protocol::Version) {
        qCWarning(coreLoggingCategory)
            << d->name << "- warning, device uses a different protocol version"
            << d->protocolVersion << "expected" << Protocol::Version;
    }

    connect(link, &QObject::destroyed, this, &Device::linkDestroyed);
    connect(link, &DeviceLink::receivedPacket, this, &Device::privateReceivedPacket);
    connect(link, &DeviceLink::packetSent, this, &Device::packetSent);
    connect(link, &DeviceLink::packetNotSent, this, &Device::packetNotSent);
    connect(link, &DeviceLink::pairStatusChanged, this, &Device::pairStatusChanged);
    connect(link, &DeviceLink::pairingRequest, this, &Device::addPairingRequest);
    connect(link, &DeviceLink::pairingRequestExpired, this, &Device::removePairingRequest);
    connect(link, &DeviceLink::pairingError, this, &Device::linkPairingError);

    d->links.append(link);
    // Highest priority first: links of priority 10 and 20 end up as 20, 10. certificate() takes
    // the first one and sendPacket() tries it first.
    std::sort(d->links.begin(), d->links.end(), [](const DeviceLink *a, const DeviceLink *b) {
        return a->provider()->priority() > b->provider()->priority();
    });

    // Assigned without setSupportedPlugins(), which would skip the reload for an unchanged set.
    // The first link needs the reload even then, because wantedPlugins() was empty without a link.
    d->supportedPlugins = pluginsSuiting(identity);
    reloadPlugins();

    // Only the step from no link to one changes reachability. The plugins are already loaded when
    // listeners hear of it.
    if (d->links.size() == 1)
        Q_EMIT reachableChanged(true);
}

// Drops the links that are not persistent, unless the device is paired. The loop runs over a copy
// because it shortens the list. reachableChanged(false) comes later, from linkDestroyed(), once
// the deferred deletion happens.
void Device::pruneLinks()
{
    if (isTrusted())
        return;

    for (DeviceLink *link : QVector<DeviceLink *>(d->links)) {
        if (!link->isPersistent()) {
            d->links.removeAll(link);
            link->deleteLater();
        }
    }
}

// Asks the configuration each time, so it can be ahead of d->isTrusted until takeTrust() runs.
bool Device::isTrusted() const
{
    return TethraConfig::instance().isTrusted(d->id);
}

bool Device::waitsForPairing() const
{
    return d->waitsForPairing;
}

bool Device::hasPairingRequests() const
{
    return !d->pairingRequests.isEmpty();
}

// What the preferred link presents now, not what was stored at pairing; null without a link.
QSslCertificate Device::certificate() const
{
    return d->links.isEmpty() ? QSslCertificate() : d->links.first()->certificate();
}

// The remote fingerprint is that of the stored certificate, so it does not depend on a link.
QString Device::encryptionInfo() const
{
    const TethraConfig &config = TethraConfig::instance();
    return i18n("SHA256 fingerprint of your device certificate is: %1\n",
                fingerprint(config.certificate()))
         + i18n("SHA256 fingerprint of remote device certificate is: %1\n",
                fingerprint(config.trustedCertificate(d->id)));
}

// Both sides must get the same key, so the greater public key always goes first. With keys A and
// B, the side owning A joins peer + own and the side owning B joins own + peer: both hash BA.
QByteArray Device::verificationKey() const
{
    const QByteArray own = TethraConfig::instance().certificate().publicKey().toDer();
    const QByteArray peer = certificate().publicKey().toDer();
    const QByteArray joined = own < peer ? peer + own : own + peer;
    return QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex();
}

QStringList Device::supportedPlugins() const
{
    return d->supportedPlugins.values();
}

QStringList Device::loadedPlugins() const
{
    return d->plugins.ids();
}

bool Device::hasPlugin(const QString &name) const
{
    return d->plugins.contains(name);
}

TethraPlugin *Device::plugin(const QString &pluginName) const
{
    return d->plugins.plugin(pluginName);
}

// Empty unless the plugin is loaded, since the icon is asked of the plugin object.
QString Device::pluginIconName(const QString &pluginName) const
{
    const TethraPlugin *loaded = plugin(pluginName);
    return loaded ? loaded->iconName() : QString();
}

QString Device::pluginsConfigFile() const
{
    return TethraConfig::instance().deviceFolder(d->id).absoluteFilePath(
        TethraConfig::SettingsFileName);
}

bool Device::isPluginEnabled(const QString &pluginName) const
{
    return PluginSwitches::isEnabled(pluginsConfigFile(), pluginName);
}

void Device::setPluginEnabled(const QString &pluginName, bool enabled)
{
    // An id that no plugin has is ignored, so no switch is stored for it.
    if (!PluginLoader::instance()->pluginIds().contains(pluginName))
        return;

    const QString what =
        i18n("the switch of %1 for %2", PluginLoader::instance()->pluginName(pluginName), d->name);
    const StoreResult stored =
        PluginSwitches::store(pluginsConfigFile(), what, pluginName, enabled);
    if (!stored) {
        replyIfFailed(*this, stored);
        return;
    }
    // wantedPlugins() reads the switches back from the file, so this has to follow a successful
    // store.
    reloadPlugins();
}

// Stops at the first link that takes the packet; a later one is tried only if those before it
// returned false. The result is false for an unpaired device and for one without links.
bool Device::sendPacket(NetworkPacket &np)
{
    Q_ASSERT(np.type() != PacketType::Pair);
    return isTrusted() && std::any_of(d->links.cbegin(), d->links.cend(), [&np](DeviceLink *link) {
               return link->sendPacket(np);
           });
}

void Device::requestPair()
{
    if (isTrusted()) {
        Q_EMIT pairingError(i18n("Already paired"));
        return;
    }
    if (!isReachable()) {
        Q_EMIT pairingError(i18n("Device not reachable"));
        return;
    }

    // Asking back is accepting, which has to store the pairing before the peer hears of it.
    if (hasPairingRequests()) {
        acceptPairing();
        return;
    }

    // Set before the links begin, so that an answer or error arriving during beginPairing() clears
    // it afterwards and not too early.
    setWaitsForPairing(true);
    for (DeviceLink *link : std::as_const(d->links))
        link->beginPairing();
}

void Device::unpair()
{
    // Ended here first, so that nothing the peer sends meanwhile is taken from a paired device.
    const StoreResult forgotten = TethraConfig::instance().forgetTrustedDevice(d->id);
    for (DeviceLink *link : std::as_const(d->links))
        link->dropPairing();
    setWaitsForPairing(false);
    takeTrust();
    // Comes last, so that links, plugins and signals are settled even if the configuration could
    // not be written.
    replyIfFailed(*this, forgotten);
}

// Also the way to unload: without trust or links wantedPlugins() is empty, and load() is given an
// empty set.
void Device::reloadPlugins()
{
    if (d->plugins.load(wantedPlugins(), this))
        Q_EMIT pluginsChanged();
}

// Goes over a copy of the requests, since a handler's signals can lead to removePairingRequest()
// during the loop.
void Device::acceptPairing()
{
    if (!hasPairingRequests())
        qWarning() << "no pair requests to accept!";

    // The peer counts itself paired as soon as it hears so, and may come back at any moment after
    // that: the pairing has to be on disk by then, whole.
    for (PairingHandler *handler : d->pairingRequests.values()) {
        // If storing fails, the peer is refused and never told it is paired. If the acceptance
        // cannot be given, what was just stored is taken back.
        if (!storePairing(handler->deviceLink()))
            handler->rejectPairing();
        else if (!handler->acceptPairing())
            TethraConfig::instance().forgetTrustedDevice(d->id);
    }
    takeTrust();
}

void Device::rejectPairing()
{
    if (!hasPairingRequests())
        qWarning() << "no pair requests to reject!";
    for (PairingHandler *handler : d->pairingRequests.values())
        handler->rejectPairing();
}

// The gate between links and plugins: while the device is not trusted, no packet gets past the
// first check.
void Device::privateReceivedPacket(const NetworkPacket &np)
{
    if (!isTrusted()) {
        qCDebug(coreLoggingCategory)
            << "device" << d->name << "not paired, ignoring packet" << np.type();
        // The device may well be paired with us: telling it otherwise would end the pairing on its
        // side too.
        if (TethraConfig::instance().knowsTrustedDevices())
            unpair();
        return;
    }

    // Several plugins may take the same type, and each gets the packet.
    const QList<TethraPlugin *> plugins = d->plugins.receiving(np.type());
    if (plugins.isEmpty())
        qWarning() << "discarding unsupported packet" << np.type() << "for" << d->name;
    for (TethraPlugin *plugin : plugins)
        plugin->receivePacket(np);
}

// By the time destroyed() is emitted only the QObject part of the link is left, so it is compared
// by address and never cast or called. A link that pruneLinks() has already removed is simply not
// found.
void Device::linkDestroyed(QObject *link)
{
    const auto isGone = [link](const QObject *candidate) { return candidate == link; };
    d->links.erase(std::remove_if(d->links.begin(), d->links.end(), isGone), d->links.end());

    // The link's handlers are its children and about to follow it.
    for (PairingHandler *handler : d->pairingRequests.values()) {
        if (handler->parent() == link)
            removePairingRequest(handler);
    }

    if (d->links.isEmpty()) {
        // With the last link gone wantedPlugins() is empty, so this unloads them all before the
        // device is announced as unreachable.
        reloadPlugins();
        Q_EMIT reachableChanged(false);
    }
}

// Relies on sender() being the link that changed, so it must be run by a link's signal and not
// called directly.
void Device::pairStatusChanged(DeviceLink::PairStatus status)
{
    if (status == DeviceLink::Trusted) {
        setWaitsForPairing(false);
        // Only the peer's answer to our request is stored here; an acceptance has been already.
        const auto *link = qobject_cast<const DeviceLink *>(sender());
        if (!hasStoredPairing(link) && !storePairing(link)) {
            unpair();
            return;
        }
    } else {
        // The peer ended it, or a new request is under way: either way the device is not trusted
        // until the pairing is stored again, even when its end cannot be.
        TethraConfig::instance().forgetTrustedDevice(d->id);
        for (DeviceLink *link : std::as_const(d->links)) {
            // The sender has already changed its own state; the other links of this device have to
            // follow it.
            if (link != sender())
                link->applyPairState(DeviceLink::NotTrusted);
        }
    }
    takeTrust();
}

// The signal marks the step from none to some: a second request, or the same handler again, is
// silent.
void Device::addPairingRequest(PairingHandler *handler)
{
    const bool isFirst = !hasPairingRequests();
    d->pairingRequests.insert(handler);
    if (isFirst)
        Q_EMIT hasPairingRequestsChanged(true);
}

void Device::removePairingRequest(PairingHandler *handler)
{
    // remove() is false for a handler that was not there, so an expiry followed by the link's end
    // emits the signal once.
    if (d->pairingRequests.remove(handler) && !hasPairingRequests())
        Q_EMIT hasPairingRequestsChanged(false);
}

void Device::linkPairingError(const QString &error)
{
    setWaitsForPairing(false);
    Q_EMIT pairingError(error);
}

void Device::publish()
{
    QDBusConnection bus = BusTools::sessionBus();
    const QString path = BusTools::devicePath(d->id);

    // A peer can be back before the Device that was dropped for it has been deleted.
    bus.unregisterObject(path);
    bus.registerObject(path, this,
                       QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAdaptors);

    connect(this, &Device::pairingError, this, warn);
    // The status icon is made from reachability and trust, so a change of either is a change of
    // the icon.
    connect(this, &Device::reachableChanged, this, &Device::statusIconNameChanged);
    connect(this, &Device::trustedChanged, this, &Device::statusIconNameChanged);
}

void Device::setName(const QString &name)
{
    if (d->name == name)
        return;
    d->name = name;
    TethraConfig::instance().setTrustedDeviceValue(d->id, TethraConfig::TrustedNameKey, name);
    Q_EMIT nameChanged(name);
}

void Device::setType(const QString &type)
{
    const DeviceKind kind = typeFromText(type);
    // Compares kinds, not texts: "phone" after "smartphone" is no change and is neither stored nor
    // announced.
    if (d->kind == kind)
        return;
    d->kind = kind;
    TethraConfig::instance().setTrustedDeviceValue(d->id, TethraConfig::TrustedTypeKey, type);
    Q_EMIT typeChanged(type);
}

/// Only a change reloads, so that an ordinary reconnection leaves the plugins and their work alone.
void Device::setSupportedPlugins(const QSet<QString> &ids)
{
    if (d->supportedPlugins == ids)
        return;
    d->supportedPlugins = ids;
    reloadPlugins();
}

/// Loads or unloads the plugins for what is stored now, and tells of a change once.
void Device::takeTrust()
{
    const bool trusted = isTrusted();
    if (d->isTrusted == trusted)
        return;
    // Noted before the reload and the signal, so that a call coming back here from either finds
    // nothing left to do.
    d->isTrusted = trusted;
    reloadPlugins();
    Q_EMIT trustedChanged(trusted);
}

void Device::setWaitsForPairing(bool waits)
{
    if (d->waitsForPairing == waits)
        return;
    d->waitsForPairing = waits;
    Q_EMIT waitsForPairingChanged(waits);
}

// Trust in the id alone is not enough: if the link presents another certificate than the stored
// one, the pairing has to be stored anew. The link must not be null.
bool Device::hasStoredPairing(const DeviceLink *link) const
{
    return isTrusted() && TethraConfig::instance().trustedCertificate(d->id) == link->certificate();
}

// Saves the link's certificate with the current name and type. False means that the caller must
// not treat the device as paired; both callers then refuse or unpair.
bool Device::storePairing(const DeviceLink *link)
{
    // A pinned certificate is let in as it was at pairing, so only one that could never stand
    // for the device is refused here.
    const QSslCertificate certificate = link->certificate();
    if (certificate.isNull()) {
        Q_EMIT pairingError(
            i18n("This device cannot be paired because it presents no usable certificate."));
        return false;
    }
    if (const QString reason = CertificateSoundness::whyNotSound(certificate); !reason.isEmpty()) {
        Q_EMIT pairingError(i18n(
            "This device cannot be paired because its certificate cannot be used: %1.", reason));
        return false;
    }
    return bool(TethraConfig::instance().storeTrustedDevice(d->id, d->name, type(), certificate));
}

QString Device::statusIcon(bool reachable, bool trusted) const
{
    // Unknown devices borrow the phone's shape and desktops the laptop's. A reachable, trusted
    // desktop thus gives "laptopconnected".
    DeviceKind shape = d->kind;
    if (shape == Unknown)
        shape = Phone;
    else if (shape == Desktop)
        shape = Laptop;

    if (!reachable)
        return typeToText(shape) + "trusted";
    return typeToText(shape) + QLatin1String(trusted ? "connected" : "disconnected");
}

// Empty unless the device is both paired and reachable; otherwise the supported plugins that are
// switched on for this device.
QStringList Device::wantedPlugins() const
{
    if (!isTrusted() || d->links.isEmpty())
        return {};

    return PluginSwitches::enabledAmong(pluginsConfigFile(), d->supportedPlugins);
}
