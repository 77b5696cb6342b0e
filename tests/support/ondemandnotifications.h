#pragma once

#include "busobject.h"
#include "notificationserver.h"

class Machine;

/// The notification server of a machine whose bus starts one when a notice comes and none runs, as
/// desktops do. Each one is a program of its own, which shows what it is asked as
/// NotificationServer does.
class OnDemandNotifications
{
public:
    /// Takes the name from the machine's own server, which leaves the bus.
    explicit OnDemandNotifications(Machine &machine);

    /// Asks in such a way that no server is started by the question.
    bool isRunning() const;
    /// What the running server shows, oldest first.
    QList<ShownNotification> onScreen() const;
    QStringList summariesOnScreen() const;
    /// From now on, the running server records calls but answers none.
    void hang() const;
    void dismissAll() const;
    /// Ends the running server, which tells nothing of what it showed, and waits until the bus has
    /// seen it go. What it held back is never answered.
    void leave() const;

private:
    BusObject control() const;

    QDBusConnection m_bus;
};
