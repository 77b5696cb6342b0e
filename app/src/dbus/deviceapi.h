#pragma once

#include "interfaces/dbusinterfaces.h"
#include "pluginconfigapi.h"
#include "remotecommandsapi.h"
#include "remotecontrolapi.h"
#include "remotekeyboardapi.h"
#include "remotesystemvolumeapi.h"
#include "shareapi.h"
#include "withlocalproperties.h"

#include <optional>

namespace Moorline {

/// One device, for QML. Made by DaemonApi, and owned by the QML engine.
class DeviceApi : public WithLocalProperties<DeviceDbusInterface>
{
    Q_OBJECT
    Q_PROPERTY(QStringList loadedPlugins READ loadedPlugins NOTIFY pluginsChangedProxy)

public:
    explicit DeviceApi(const QString &deviceId, QObject *parent = nullptr);

    Q_INVOKABLE void unpair();
    Q_INVOKABLE void requestPair();
    Q_INVOKABLE void acceptPairing();
    Q_INVOKABLE void rejectPairing();
    Q_INVOKABLE QString encryptionInfo();

    /// Asks the device once for each change that it announces.
    QStringList loadedPlugins();
    Q_INVOKABLE bool isPluginLoaded(const QString &pluginId);
    Q_INVOKABLE bool isPluginEnabled(const QString &pluginId);
    /// As in the base class, but a failure is logged.
    Q_INVOKABLE void pluginCall(const QString &plugin, const QString &method);

    /// These return new objects, which belong to the caller.
    Q_INVOKABLE Moorline::RemoteControlApi *getRemoteControlApi() const;
    Q_INVOKABLE Moorline::RemoteCommandsApi *getRemoteCommandsApi() const;
    Q_INVOKABLE Moorline::RemoteSystemVolumeApi *getRemoteSystemVolumeApi() const;
    Q_INVOKABLE Moorline::RemoteKeyboardApi *getRemoteKeyboardApi() const;
    Q_INVOKABLE Moorline::ShareApi *getShareApi() const;
    Q_INVOKABLE Moorline::PluginConfigApi *getPluginConfig(const QString &pluginId) const;

Q_SIGNALS:
    void pluginsChangedProxy();

private:
    std::optional<QStringList> m_loadedPlugins;
};

} // namespace Moorline
