#pragma once

#include "settingsfile.h"

#include <KPluginMetaData>
#include <QSet>
#include <QString>
#include <QStringList>

/// Where a device's configuration file says which of its plugins are switched on. The file is read
/// afresh for each question and each change, never through a shared object: one whose write has
/// failed cannot be used again.
namespace PluginSwitches {

constexpr char Group[] = "Plugins";

inline QString key(const QString &pluginId)
{
    return pluginId + QLatin1String("Enabled");
}

/// As switched in the file, or else as the plugin is by default: "true", "on", "yes" and "1" in
/// any case are on. Off for all when the file cannot be read.
bool isEnabled(const QString &file, const KPluginMetaData &plugin);
/// The same for one of the plugins that the loader knows.
bool isEnabled(const QString &file, const QString &pluginId);
/// Those of the plugins that are switched on, in the order given, from one reading of the file.
QStringList enabledAmong(const QString &file, const QSet<QString> &pluginIds);
/// Stores one switch, which what names for the user if it cannot be.
StoreResult store(const QString &file, const QString &what, const QString &pluginId, bool enabled);

} // namespace PluginSwitches
