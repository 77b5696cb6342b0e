/*
 * Keeps two indexes over the same plugin objects, one by id and one by incoming packet type.
 * load() builds both afresh and swaps them in together, and the lookups just read them. A pointer
 * handed out by a lookup therefore holds good until a later load() or unload() drops that plugin.
 */
#include "deviceplugins.h"

#include "bustools.h"
#include "pluginloader.h"
#include "tethraplugin.h"

#include <utility>

QStringList DevicePlugins::ids() const
{
    return m_plugins.keys();
}

bool DevicePlugins::contains(const QString &id) const
{
    return m_plugins.contains(id);
}

TethraPlugin *DevicePlugins::plugin(const QString &id) const
{
    return m_plugins.value(id);
}

QList<TethraPlugin *> DevicePlugins::receiving(const QString &packetType) const
{
    return m_byIncomingType.values(packetType);
}

bool DevicePlugins::load(const QStringList &ids, Device *device)
{
    const PluginLoader *loader = PluginLoader::instance();
    QHash<QString, TethraPlugin *> plugins;
    QMultiMap<QString, TethraPlugin *> byIncomingType;
    // Plugins that stay are taken out of this copy, so what is left after the loop is what has to
    // be deleted.
    QHash<QString, TethraPlugin *> unwanted = m_plugins;

    for (const QString &id : ids) {
        TethraPlugin *plugin = unwanted.take(id);
        if (!plugin)
            plugin = loader->instantiatePluginForDevice(id, device);
        if (!plugin)
            continue;

        plugins.insert(id, plugin);
        for (const QString &type : loader->supportedPacketTypes(id))
            byIncomingType.insert(type, plugin);
    }

    const bool changed = plugins != m_plugins;
    // The new tables go in before the old plugins die, so that a lookup made from a plugin's
    // destructor cannot find a plugin that is being deleted.
    m_plugins = plugins;
    m_byIncomingType = byIncomingType;
    qDeleteAll(unwanted);

    for (TethraPlugin *plugin : std::as_const(plugins)) {
        plugin->connected();
        if (const QString path = plugin->dbusPath(); !path.isEmpty()) {
            BusTools::sessionBus().registerObject(path, plugin,
                                                  QDBusConnection::ExportScriptableContents
                                                      | QDBusConnection::ExportAllProperties);
        }
    }
    return changed;
}

void DevicePlugins::unload()
{
    m_byIncomingType.clear();
    // The member is emptied before the first deletion, for the same reason as in load().
    qDeleteAll(std::exchange(m_plugins, {}));
}
