/*
 * Passes QML's requests on to the daemon over D-Bus: the name is read with awaitValue and handed
 * back, while the writing calls return at once.
 */
#include "daemonapi.h"

#include "dbuserrors.h"

namespace Moorline {

QString DaemonApi::announcedName()
{
    return awaitValue(DaemonDbusInterface::announcedName());
}

void DaemonApi::setAnnouncedName(const QString &value)
{
    checkForDbusError(DaemonDbusInterface::setAnnouncedName(value));
}

void DaemonApi::forceOnNetworkChange()
{
    checkForDbusError(DaemonDbusInterface::forceOnNetworkChange());
}

DeviceApi *DaemonApi::getDevice(const QString &id) const
{
    return new DeviceApi(id);
}

} // namespace Moorline
