/*
 * Forwards pointer movement, scrolling and named commands over D-Bus without waiting, so that a
 * slow answer does not hold up the next input.
 */
#include "remotecontrolapi.h"

#include "dbuserrors.h"

namespace Moorline {

void RemoteControlApi::moveCursor(const QPoint &p)
{
    checkForDbusError(RemoteControlDbusInterface::moveCursor(p));
}

void RemoteControlApi::sendCommand(const QString &name, bool val)
{
    checkForDbusError(RemoteControlDbusInterface::sendCommand(name, val));
}

void RemoteControlApi::scroll(int x, int y)
{
    checkForDbusError(RemoteControlDbusInterface::scroll(x, y));
}

} // namespace Moorline
