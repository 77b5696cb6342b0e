#pragma once

#include "interfaces/dbusinterfaces.h"

namespace Moorline {

/// Runs the peer's commands, for QML. Made by DeviceApi, and owned by the QML engine.
class RemoteCommandsApi : public RemoteCommandsDbusInterface
{
    Q_OBJECT

public:
    using RemoteCommandsDbusInterface::RemoteCommandsDbusInterface;

    Q_INVOKABLE void triggerCommand(const QString &key);
};

} // namespace Moorline
