#include "dbuserrors.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>

namespace Moorline {

Q_LOGGING_CATEGORY(lcDbusApi, "moorline.dbus-api")

void checkForDbusError(const QDBusPendingCall &call)
{
    // Not a child of the caller, which QML may collect before the answer comes.
    auto *watcher = new QDBusPendingCallWatcher(call, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher] {
        if (watcher->isError())
            qCWarning(lcDbusApi) << "Internal DBus call failed" << watcher->error();
        watcher->deleteLater();
    });
}

} // namespace Moorline
