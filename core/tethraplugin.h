#pragma once

#include "networkpacket.h"

#include <QObject>

#include <memory>

class Device;
class TethraPluginConfig;

/// One feature, for one device. The device creates it through PluginLoader and owns it for as long
/// as the device is paired and reachable and the feature is switched on.
class TethraPlugin : public QObject
{
    Q_OBJECT

public:
    /// The arguments are the device, the plugin id, the outgoing packet types and the icon name.
    TethraPlugin(QObject *parent, const QVariantList &args);
    ~TethraPlugin() override;

    Device *device();
    const Device *device() const;
    QString iconName() const;
    TethraPluginConfig *config() const;

    /// Refuses a type that the plugin's metadata does not list as outgoing.
    bool sendPacket(NetworkPacket &np) const;
    /// The same, for a packet that is nothing but a type and a body.
    bool sendPacket(const QString &type, const QVariantMap &body = {}) const;

    /// Where the plugin is exported on the session bus; by default nowhere.
    virtual QString dbusPath() const;

public Q_SLOTS:
    /// Returns whether the packet was handled.
    virtual bool receivePacket(const NetworkPacket &np) = 0;
    /// Called whenever the device has reloaded its plugins, so possibly more than once.
    virtual void connected() = 0;

private:
    struct Private;
    const std::unique_ptr<Private> d;
};
