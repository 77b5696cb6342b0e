/*
 * Wraps the D-Bus calls of one device for QML. Calls that ask the device to do something go
 * through checkForDbusError and return before it answers, so a failure shows only in the log;
 * questions go through awaitValue and hand back the reply. The list of loaded plugins is kept
 * until the device announces a change.
 */
#include "deviceapi.h"

#include "dbuserrors.h"

namespace Moorline {

DeviceApi::DeviceApi(const QString &deviceId, QObject *parent)
    : WithLocalProperties(deviceId, parent)
{
    // The kept list goes before the signal does, as a binding on loadedPlugins reads the property
    // again at that signal and would otherwise get the old list.
    connect(this, &DeviceApi::pluginsChanged, this, [this] {
        m_loadedPlugins.reset();
        Q_EMIT pluginsChangedProxy();
    });
}

void DeviceApi::unpair()
{
    checkForDbusError(DeviceDbusInterface::unpair());
}

void DeviceApi::requestPair()
{
    checkForDbusError(DeviceDbusInterface::requestPair());
}

void DeviceApi::acceptPairing()
{
    checkForDbusError(DeviceDbusInterface::acceptPairing());
}

void DeviceApi::rejectPairing()
{
    checkForDbusError(DeviceDbusInterface::rejectPairing());
}

QString DeviceApi::encryptionInfo()
{
    return awaitValue(DeviceDbusInterface::encryptionInfo());
}

QStringList DeviceApi::loadedPlugins()
{
    // An empty list counts as an answer too; only an unset optional leads to a call.
    if (!m_loadedPlugins) {
        m_loadedPlugins = awaitValue(DeviceDbusInterface::loadedPlugins());
        qCDebug(lcDbusApi) << this << "loaded plugins" << *m_loadedPlugins;
    }
    return *m_loadedPlugins;
}

// Answered from the kept list, while isPluginEnabled() makes a call each time.
bool DeviceApi::isPluginLoaded(const QString &pluginId)
{
    return loadedPlugins().contains(pluginId);
}

bool DeviceApi::isPluginEnabled(const QString &pluginId)
{
    return awaitValue(DeviceDbusInterface::isPluginEnabled(pluginId));
}

void DeviceApi::pluginCall(const QString &plugin, const QString &method)
{
    checkForDbusError(startPluginCall(plugin, method));
}

RemoteControlApi *DeviceApi::getRemoteControlApi() const
{
    return new RemoteControlApi(id());
}

RemoteCommandsApi *DeviceApi::getRemoteCommandsApi() const
{
    return new RemoteCommandsApi(id());
}

RemoteSystemVolumeApi *DeviceApi::getRemoteSystemVolumeApi() const
{
    return new RemoteSystemVolumeApi(id());
}

RemoteKeyboardApi *DeviceApi::getRemoteKeyboardApi() const
{
    return new RemoteKeyboardApi(id());
}

ShareApi *DeviceApi::getShareApi() const
{
    return new ShareApi(id());
}

PluginConfigApi *DeviceApi::getPluginConfig(const QString &pluginId) const
{
    return new PluginConfigApi(id(), pluginId);
}

} // namespace Moorline
