#pragma once

#include "deviceapi.h"
#include "interfaces/dbusinterfaces.h"

namespace Moorline {

/// The context property "daemon", from which QML gets every other API object. A child of UI.
class DaemonApi : public DaemonDbusInterface
{
    Q_OBJECT

public:
    using DaemonDbusInterface::DaemonDbusInterface;

    Q_INVOKABLE QString announcedName();
    Q_INVOKABLE void setAnnouncedName(const QString &value);
    Q_INVOKABLE void forceOnNetworkChange();

    /// A new object, which belongs to the caller.
    Q_INVOKABLE Moorline::DeviceApi *getDevice(const QString &id) const;
};

} // namespace Moorline
