#pragma once

#include <QString>

/// Where a device's configuration file says which of its plugins are switched on.
namespace PluginSwitches {

constexpr char Group[] = "Plugins";

inline QString key(const QString &pluginId)
{
    return pluginId + QLatin1String("Enabled");
}

} // namespace PluginSwitches
