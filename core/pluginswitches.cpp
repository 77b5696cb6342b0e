#include "pluginswitches.h"

#include "kconfigfile.h"
#include "pluginloader.h"

#include <KConfig>
#include <KConfigGroup>

#include <algorithm>
#include <iterator>

namespace PluginSwitches {

namespace {

bool isEnabledBy(const KConfigGroup &switches, const QString &pluginId)
{
    if (switches.hasKey(key(pluginId)))
        return switches.readEntry(key(pluginId), false);
    return PluginLoader::instance()->pluginMetaData(pluginId).isEnabledByDefault();
}

} // namespace

bool isEnabled(const QString &file, const QString &pluginId)
{
    const KConfig config(file, KConfig::FullConfig);
    return isEnabledBy(config.group(Group), pluginId);
}

QStringList enabledAmong(const QString &file, const QSet<QString> &pluginIds)
{
    const KConfig config(file, KConfig::FullConfig);
    const KConfigGroup switches = config.group(Group);
    QStringList ids;
    std::copy_if(pluginIds.cbegin(), pluginIds.cend(), std::back_inserter(ids),
                 [&switches](const QString &id) { return isEnabledBy(switches, id); });
    return ids;
}

StoreResult store(const QString &file, const QString &what, const QString &pluginId, bool enabled)
{
    return changeKConfigFile(file, what, [&](KConfig &config) {
        config.group(Group).writeEntry(key(pluginId), enabled);
    });
}

} // namespace PluginSwitches
