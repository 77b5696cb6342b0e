#include "pluginloader.h"

#include "corelogging.h"
#include "device.h"
#include "tethraplugin.h"

#include <KPluginFactory>
#include <QJsonArray>
#include <QPluginLoader>

#include <algorithm>

namespace {

constexpr char ServiceType[] = "Tethra/Plugin";
constexpr char SupportedTypesKey[] = "X-Tethra-SupportedPacketType";
constexpr char OutgoingTypesKey[] = "X-Tethra-OutgoingPacketType";

bool isFeaturePlugin(const QJsonObject &metaData)
{
    return metaData["KPlugin"]["ServiceTypes"].toArray().contains(QString(ServiceType));
}

bool containsAny(const QSet<QString> &set, const QStringList &types)
{
    return std::any_of(types.cbegin(), types.cend(),
                       [&set](const QString &type) { return set.contains(type); });
}

} // namespace

PluginLoader *PluginLoader::instance()
{
    static auto *const loader = new PluginLoader;
    return loader;
}

PluginLoader::PluginLoader()
{
    const QVector<QStaticPlugin> plugins = QPluginLoader::staticPlugins();
    for (const QStaticPlugin &plugin : plugins) {
        const QJsonObject json = plugin.metaData().value("MetaData").toObject();
        if (!isFeaturePlugin(json))
            continue;

        const KPluginMetaData metaData(json, QString());
        m_pluginIds.append(metaData.pluginId());
        m_plugins.insert(metaData.pluginId(), metaData);
        m_factories.insert(metaData.pluginId(), qobject_cast<KPluginFactory *>(plugin.instance()));
    }
    m_pluginIds.removeDuplicates();
}

QStringList PluginLoader::pluginIds() const
{
    return m_pluginIds;
}

KPluginMetaData PluginLoader::pluginMetaData(const QString &pluginId) const
{
    return m_plugins.value(pluginId);
}

QString PluginLoader::pluginName(const QString &pluginId) const
{
    const QString name = pluginMetaData(pluginId).name();
    return name.isEmpty() ? pluginId : name;
}

QStringList PluginLoader::supportedPacketTypes(const QString &pluginId) const
{
    return pluginMetaData(pluginId).value(QString(SupportedTypesKey), QStringList());
}

QStringList PluginLoader::outgoingPacketTypes(const QString &pluginId) const
{
    return pluginMetaData(pluginId).value(QString(OutgoingTypesKey), QStringList());
}

QStringList PluginLoader::incomingCapabilities() const
{
    return allPacketTypes(SupportedTypesKey);
}

QStringList PluginLoader::outgoingCapabilities() const
{
    return allPacketTypes(OutgoingTypesKey);
}

QSet<QString> PluginLoader::pluginsForCapabilities(const QSet<QString> &incoming,
                                                   const QSet<QString> &outgoing) const
{
    QSet<QString> suitable;
    for (const QString &id : m_pluginIds) {
        const QStringList received = supportedPacketTypes(id);
        const QStringList sent = outgoingPacketTypes(id);
        if (containsAny(outgoing, received) || containsAny(incoming, sent)
            || (received.isEmpty() && sent.isEmpty())) {
            suitable.insert(id);
        } else {
            qCDebug(coreLoggingCategory)
                << "Not loading plugin" << id << "because device doesn't support it";
        }
    }
    return suitable;
}

TethraPlugin *PluginLoader::instantiatePluginForDevice(const QString &pluginId,
                                                       Device *device) const
{
    const KPluginMetaData metaData = pluginMetaData(pluginId);
    if (!metaData.isValid()) {
        qCDebug(coreLoggingCategory) << "Plugin unknown" << pluginId;
        return nullptr;
    }

    const QVariantList args{QVariant::fromValue(device), pluginId, outgoingPacketTypes(pluginId),
                            metaData.iconName()};
    KPluginFactory *factory = m_factories.value(pluginId);
    TethraPlugin *plugin = factory ? factory->create<TethraPlugin>(device, args) : nullptr;
    if (!plugin)
        qCDebug(coreLoggingCategory) << "Error loading plugin";
    return plugin;
}

QStringList PluginLoader::allPacketTypes(const QString &metaDataKey) const
{
    QStringList types;
    for (const KPluginMetaData &metaData : m_plugins)
        types += metaData.value(metaDataKey, QStringList());
    types.removeDuplicates();
    return types;
}
