/*
 * Hands the device and plugin ids to TethraPluginConfig unchanged.
 */
#include "pluginconfigapi.h"

namespace Moorline {

PluginConfigApi::PluginConfigApi(const QString &deviceId, const QString &pluginId)
    : TethraPluginConfig(deviceId, pluginId)
{
}

} // namespace Moorline
