#pragma once

#include "core/tethrapluginconfig.h"

namespace Moorline {

/// The settings of one plugin for one device, for QML. Made by DeviceApi, and owned by the QML
/// engine.
class PluginConfigApi : public TethraPluginConfig
{
    Q_OBJECT

public:
    PluginConfigApi(const QString &deviceId, const QString &pluginId);
};

} // namespace Moorline
