/*
 * Triggers a command over D-Bus without waiting; a failure is logged.
 */
#include "remotecommandsapi.h"

#include "dbuserrors.h"

namespace Moorline {

void RemoteCommandsApi::triggerCommand(const QString &key)
{
    checkForDbusError(RemoteCommandsDbusInterface::triggerCommand(key));
}

} // namespace Moorline
