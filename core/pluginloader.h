#pragma once

#include <KPluginMetaData>
#include <QHash>
#include <QSet>
#include <QStringList>

class Device;
class KPluginFactory;
class TethraPlugin;

/// The registry of the feature plugins that are compiled into the executable. Made on first use
/// and never destroyed.
class PluginLoader
{
public:
    static PluginLoader *instance();

    /// In the order of their registration.
    QStringList pluginIds() const;
    /// Not valid for an unknown id.
    KPluginMetaData pluginMetaData(const QString &pluginId) const;
    /// What users know the plugin by; the id when it has no name.
    QString pluginName(const QString &pluginId) const;

    QStringList supportedPacketTypes(const QString &pluginId) const;
    QStringList outgoingPacketTypes(const QString &pluginId) const;
    QStringList incomingCapabilities() const;
    QStringList outgoingCapabilities() const;

    /// The plugins worth loading for a peer that accepts and sends these packet types.
    QSet<QString> pluginsForCapabilities(const QSet<QString> &incoming,
                                         const QSet<QString> &outgoing) const;

    /// A new child of the device, or null.
    TethraPlugin *instantiatePluginForDevice(const QString &pluginId, Device *device) const;

private:
    PluginLoader();
    Q_DISABLE_COPY_MOVE(PluginLoader)

    QStringList allPacketTypes(const QString &metaDataKey) const;

    QStringList m_pluginIds;
    QHash<QString, KPluginMetaData> m_plugins;
    QHash<QString, KPluginFactory *> m_factories;
};
