/*
 * Turns a peer's request for a text message into a D-Bus call to the phone's messaging
 * application. receivePacket() picks out the request, and startSms() sends the call without
 * waiting for it. The answer arrives later from the event loop, where a failure is logged; the
 * peer is not told of it.
 */
#include "telepathyplugin.h"

#include "core/bustools.h"

#include <KPluginFactory>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLoggingCategory>

K_PLUGIN_CLASS_WITH_JSON(TelepathyPlugin, "metadata.json")

namespace {

Q_LOGGING_CATEGORY(lcTelepathy, "moorline.telepathy")

constexpr char MessagesService[] = "org.nemomobile.qmlmessages";
constexpr char MessagesPath[] = "/";
constexpr char MessagesInterface[] = "org.nemomobile.qmlmessages";

void logFailure(const QDBusError &error)
{
    // These two mean that nobody was there to take the call; any other error came after the
    // application or the bus had been reached.
    if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected)
        qCWarning(lcTelepathy) << "no connection to message app possible" << error.message();
    else
        qCWarning(lcTelepathy) << "could not start message:" << error.message();
}

} // namespace

bool TelepathyPlugin::receivePacket(const NetworkPacket &np)
{
    if (np.bodyValue<bool>("sendSms"))
        startSms(np.bodyValue<QString>("phoneNumber"), np.bodyValue<QString>("messageBody"));
    return true;
}

void TelepathyPlugin::startSms(const QString &phoneNumber, const QString &text)
{
    // Not through QDBusInterface, which would hold up every link while the application starts.
    QDBusMessage call = QDBusMessage::createMethodCall(MessagesService, MessagesPath,
                                                       MessagesInterface, "startSMS");
    call << QStringList{phoneNumber} << text;

    auto *watcher = new QDBusPendingCallWatcher(BusTools::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher] {
        // Deletion waits for the event loop, since the watcher is still emitting and its error is
        // read next.
        watcher->deleteLater();
        if (watcher->isError())
            logFailure(watcher->error());
    });
}

#include "telepathyplugin.moc"
