#pragma once

#include "interfaces/dbusinterfaces.h"

namespace Moorline {

/// The peer's pointer, for QML. Made by DeviceApi, and owned by the QML engine.
class RemoteControlApi : public RemoteControlDbusInterface
{
    Q_OBJECT

public:
    using RemoteControlDbusInterface::RemoteControlDbusInterface;

    Q_INVOKABLE void moveCursor(const QPoint &p);
    Q_INVOKABLE void sendCommand(const QString &name, bool val);
    Q_INVOKABLE void scroll(int x, int y);
};

} // namespace Moorline
