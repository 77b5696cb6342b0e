#pragma once

#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QString>
#include <QStringList>

class Device;
class TethraPlugin;

/// The plugins loaded for one device, by id and by the types of packet that each receives. A part
/// of the device, which is the parent of each plugin and unloads them in its destructor, since they
/// may use it to the last.
class DevicePlugins
{
public:
    DevicePlugins() = default;
    Q_DISABLE_COPY_MOVE(DevicePlugins)

    QStringList ids() const;
    bool contains(const QString &id) const;
    /// Null when the plugin is not loaded.
    TethraPlugin *plugin(const QString &id) const;
    QList<TethraPlugin *> receiving(const QString &packetType) const;

    /// Makes these the device's plugins: those that are loaded stay, the others are loaded, and any
    /// other that was loaded is deleted. Each of them is then told that the plugins have been
    /// reloaded, and exported on the session bus. Returns whether they are others than before.
    bool load(const QStringList &ids, Device *device);
    void unload();

private:
    QHash<QString, TethraPlugin *> m_plugins;
    QMultiMap<QString, TethraPlugin *> m_byIncomingType;
};
