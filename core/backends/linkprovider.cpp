/*
 * Stops the transport before the system sleeps or shuts down and starts it again afterwards, on
 * signals from the login manager.
 */
#include "linkprovider.h"

#include "core/corelogging.h"

#include <QDBusConnection>

LinkProvider::LinkProvider()
{
    for (const char *announcement : {"PrepareForSleep", "PrepareForShutdown"}) {
        // Connected by its text signature, so suspend(bool) must stay a slot of that name and
        // argument.
        QDBusConnection::systemBus().connect(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            QLatin1String(announcement), this, SLOT(suspend(bool)));
    }
}

void LinkProvider::suspend(bool suspend)
{
    if (suspend) {
        qCDebug(coreLoggingCategory) << "Stopping connection for suspension";
        onStop();
    } else {
        qCDebug(coreLoggingCategory) << "Restarting connection after suspension";
        onStart();
    }
}
