/*
 * Forwards mute and volume changes for a named output over D-Bus without waiting; a failure is
 * logged.
 */
#include "remotesystemvolumeapi.h"

#include "dbuserrors.h"

namespace Moorline {

void RemoteSystemVolumeApi::sendMuted(const QString &name, bool muted)
{
    checkForDbusError(RemoteSystemVolumeDbusInterface::sendMuted(name, muted));
}

void RemoteSystemVolumeApi::sendVolume(const QString &name, int volume)
{
    checkForDbusError(RemoteSystemVolumeDbusInterface::sendVolume(name, volume));
}

} // namespace Moorline
