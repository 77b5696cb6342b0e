#pragma once

#include "interfaces/dbusinterfaces.h"

namespace Moorline {

/// The peer's keyboard, for QML. Made by DeviceApi, and owned by the QML engine.
class RemoteKeyboardApi : public RemoteKeyboardDbusInterface
{
    Q_OBJECT

public:
    using RemoteKeyboardDbusInterface::RemoteKeyboardDbusInterface;

    Q_INVOKABLE void sendKeyPress(const QString &key, int specialKey = 0, bool shift = false,
                                  bool ctrl = false, bool alt = false, bool sendAck = true);
};

} // namespace Moorline
