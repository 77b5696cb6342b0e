#include "testdaemon.h"

#include "core/bustools.h"
#include "core/device.h"
#include "core/tethraconfig.h"
#include "sandbox.h"
#include "testing.h"

TestDaemon::TestDaemon(Transport transport)
    : Daemon(nullptr, transport == Loopback)
{
    if (!waitUntil([] { return Sandbox::machine().daemon().exists(); }))
        qFatal("The daemon does not start");
}

TestDaemon::~TestDaemon()
{
    // As if the process had ended.
    BusTools::sessionBus().unregisterService(BusTools::ServiceName);
    shutDown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    TethraConfig &config = TethraConfig::instance();
    for (const QString &id : config.trustedDevices()) {
        config.forgetTrustedDevice(id);
        config.deviceFolder(id).removeRecursively();
    }
}

void TestDaemon::promptPairing(Device *device)
{
    promptedIds.append(device->id());
}

void TestDaemon::reportError(const QString & /*title*/, const QString &description)
{
    errors.append(description);
}

void TestDaemon::sendSimpleNotification(const QString & /*eventId*/, const QString & /*title*/,
                                        const QString &text, const QString & /*iconName*/)
{
    notificationTexts.append(text);
}
