/*
 * Forwards a key press and its modifiers over D-Bus without waiting; a failure is logged.
 */
#include "remotekeyboardapi.h"

#include "dbuserrors.h"

namespace Moorline {

void RemoteKeyboardApi::sendKeyPress(const QString &key, int specialKey, bool shift, bool ctrl,
                                     bool alt, bool sendAck)
{
    checkForDbusError(
        RemoteKeyboardDbusInterface::sendKeyPress(key, specialKey, shift, ctrl, alt, sendAck));
}

} // namespace Moorline
