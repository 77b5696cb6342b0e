#pragma once

#include <QDBusConnection>
#include <QString>

/// Where the daemon and its objects are found on the session bus.
namespace BusTools {

constexpr char ServiceName[] = "org.zeb.tethra";
constexpr char DaemonPath[] = "/modules/tethra";

QDBusConnection sessionBus();

/// Makes an id safe as an element of an object path and as the name of a folder.
void sanitizeId(QString &id);

QString devicePath(const QString &deviceId);
QString pluginPath(const QString &deviceId, const QString &objectName);

} // namespace BusTools
