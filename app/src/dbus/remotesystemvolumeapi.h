#pragma once

#include "interfaces/dbusinterfaces.h"

namespace Moorline {

/// The peer's audio outputs, for QML. Made by DeviceApi, and owned by the QML engine.
class RemoteSystemVolumeApi : public RemoteSystemVolumeDbusInterface
{
    Q_OBJECT

public:
    using RemoteSystemVolumeDbusInterface::RemoteSystemVolumeDbusInterface;

    Q_INVOKABLE void sendMuted(const QString &name, bool muted);
    Q_INVOKABLE void sendVolume(const QString &name, int volume);
};

} // namespace Moorline
