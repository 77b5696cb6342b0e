#include "pluginswitches.h"

#include "daemon.h"
#include "kconfigfile.h"
#include "pluginloader.h"

#include <KConfig>
#include <KConfigGroup>
#include <KLocalizedString>
#include <QSet>

#include <algorithm>
#include <iterator>

namespace PluginSwitches {

namespace {

bool isEnabledBy(const KConfigGroup &switches, const QString &pluginId, bool isOnByDefault)
{
    if (switches.hasKey(key(pluginId)))
        return switches.readEntry(key(pluginId), false);
    return isOnByDefault;
}

bool isOnByDefault(const QString &pluginId)
{
    return PluginLoader::instance()->pluginMetaData(pluginId).isEnabledByDefault();
}

/// Once in a run for each file and reason, however often it is read.
void tellOfUnreadable(const QString &file, const QString &reason)
{
    static QSet<QString> told;
    if (const QString id = file + u'\n' + reason; !told.contains(id)) {
        told.insert(id);
        Daemon::reportUnreadable(
            i18n("Cannot read %1: %2. It is left as it is, and the plugins that it switches are "
                 "off until it can be read.",
                 file, reason));
    }
}

/// Only this file: the switches of a device are in no other. Null when it cannot be read, which
/// has been told: no plugin of the device may then act against a switch that it could not read.
std::unique_ptr<KConfig> switchesOf(const QString &file)
{
    if (const QString reason = whyNotForKConfig(file); !reason.isEmpty()) {
        tellOfUnreadable(file, reason);
        return {};
    }
    return std::make_unique<KConfig>(file, KConfig::SimpleConfig);
}

} // namespace

bool isEnabled(const QString &file, const KPluginMetaData &plugin)
{
    const std::unique_ptr<KConfig> config = switchesOf(file);
    return config
        && isEnabledBy(config->group(Group), plugin.pluginId(), plugin.isEnabledByDefault());
}

bool isEnabled(const QString &file, const QString &pluginId)
{
    const std::unique_ptr<KConfig> config = switchesOf(file);
    return config && isEnabledBy(config->group(Group), pluginId, isOnByDefault(pluginId));
}

QStringList enabledAmong(const QString &file, const QSet<QString> &pluginIds)
{
    const std::unique_ptr<KConfig> config = switchesOf(file);
    if (!config)
        return {};
    const KConfigGroup switches = config->group(Group);
    QStringList ids;
    std::copy_if(
        pluginIds.cbegin(), pluginIds.cend(), std::back_inserter(ids),
        [&switches](const QString &id) { return isEnabledBy(switches, id, isOnByDefault(id)); });
    return ids;
}

StoreResult store(const QString &file, const QString &what, const QString &pluginId, bool enabled)
{
    return changeKConfigFile(file, what, [&](KConfig &config) {
        config.group(Group).writeEntry(key(pluginId), enabled);
    });
}

} // namespace PluginSwitches
