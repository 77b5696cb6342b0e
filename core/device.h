#pragma once

#include "backends/devicelink.h"
#include "networkpacket.h"

#include <QDBusContext>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QStringList>

#include <memory>

class PairingHandler;
struct StoreResult;
class TethraPlugin;

/// One peer: its links, its pairing state and the plugins that serve it. A child of the Daemon,
/// exported on the session bus.
class Device : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device")
    Q_PROPERTY(QString type READ type NOTIFY typeChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString iconName READ iconName CONSTANT)
    Q_PROPERTY(QString statusIconName READ statusIconName NOTIFY statusIconNameChanged)
    Q_PROPERTY(bool isReachable READ isReachable NOTIFY reachableChanged)
    Q_PROPERTY(bool isTrusted READ isTrusted NOTIFY trustedChanged)
    Q_PROPERTY(QStringList supportedPlugins READ supportedPlugins NOTIFY pluginsChanged)
    Q_PROPERTY(bool hasPairingRequests READ hasPairingRequests NOTIFY hasPairingRequestsChanged)
    Q_PROPERTY(bool waitsForPairing READ waitsForPairing NOTIFY waitsForPairingChanged)

public:
    enum DeviceKind { Unknown, Desktop, Laptop, Phone, Tablet, Tv };

    /// A device from the list of trusted ones, not reachable yet.
    Device(QObject *parent, const QString &id);
    /// A device that is first seen through a link.
    Device(QObject *parent, const NetworkPacket &identity, DeviceLink *link);
    ~Device() override;

    static QString typeToText(DeviceKind kind);
    static DeviceKind typeFromText(const QString &text);

    QString id() const;
    QString name() const;
    QString type() const;
    int protocolVersion() const;
    QString iconName() const;
    QString statusIconName() const;

    virtual bool isReachable() const;
    Q_SCRIPTABLE QStringList availableLinks() const;
    QHostAddress peerAddress() const;
    void addLink(const NetworkPacket &identity, DeviceLink *link);
    /// Gives up the links that are only kept for a trusted device.
    void pruneLinks();

    Q_SCRIPTABLE bool isTrusted() const;
    bool waitsForPairing() const;
    Q_SCRIPTABLE bool hasPairingRequests() const;
    /// The certificate that the peer presents now; null when it is not reachable.
    QSslCertificate certificate() const;
    Q_SCRIPTABLE QString encryptionInfo() const;
    /// The same on both devices, unless someone sits between them.
    Q_SCRIPTABLE QByteArray verificationKey() const;

    QStringList supportedPlugins() const;
    Q_SCRIPTABLE QStringList loadedPlugins() const;
    Q_SCRIPTABLE bool hasPlugin(const QString &name) const;
    /// Null when the plugin is not loaded.
    TethraPlugin *plugin(const QString &pluginName) const;
    Q_SCRIPTABLE QString pluginIconName(const QString &pluginName) const;
    Q_SCRIPTABLE QString pluginsConfigFile() const;
    Q_SCRIPTABLE bool isPluginEnabled(const QString &pluginName) const;
    /// A switch that cannot be stored is not made, and a call over the bus gets an error.
    Q_SCRIPTABLE void setPluginEnabled(const QString &pluginName, bool enabled);

public Q_SLOTS:
    /// Fails unless the device is trusted and one of its links takes the packet.
    virtual bool sendPacket(NetworkPacket &np);

    Q_SCRIPTABLE void requestPair();
    Q_SCRIPTABLE void unpair();
    Q_SCRIPTABLE void reloadPlugins();
    Q_SCRIPTABLE void acceptPairing();
    Q_SCRIPTABLE void rejectPairing();

Q_SIGNALS:
    Q_SCRIPTABLE void pluginsChanged();
    Q_SCRIPTABLE void reachableChanged(bool reachable);
    Q_SCRIPTABLE void trustedChanged(bool trusted);
    Q_SCRIPTABLE void pairingError(const QString &error);
    Q_SCRIPTABLE void nameChanged(const QString &name);
    Q_SCRIPTABLE void typeChanged(const QString &type);
    Q_SCRIPTABLE void statusIconNameChanged();
    Q_SCRIPTABLE void hasPairingRequestsChanged(bool hasPairingRequests);
    Q_SCRIPTABLE void waitsForPairingChanged(bool waitsForPairing);
    /// A packet that sendPacket() took has left for the device, whole.
    void packetSent(const QString &packetId);
    /// A packet that sendPacket() took did not reach the device, since its link ended first.
    void packetNotSent(const NetworkPacket &np);

private Q_SLOTS:
    void privateReceivedPacket(const NetworkPacket &np);
    void linkDestroyed(QObject *link);
    void pairStatusChanged(DeviceLink::PairStatus status);
    void addPairingRequest(PairingHandler *handler);
    void removePairingRequest(PairingHandler *handler);
    void linkPairingError(const QString &error);

private:
    void publish();
    void setName(const QString &name);
    void setType(const QString &type);
    void setSupportedPlugins(const QSet<QString> &ids);
    void setWaitsForPairing(bool waits);
    void takeTrust();
    bool hasStoredPairing(const DeviceLink *link) const;
    bool storePairing(const DeviceLink *link);
    QString statusIcon(bool reachable, bool trusted) const;
    QStringList wantedPlugins() const;

    struct Private;
    const std::unique_ptr<Private> d;
};
