/*
 * Follows calls from oFono's signals down to packets for the peer. The manager leads to modems,
 * each modem's call manager to its calls, and each call's mirror reports its state to
 * onCallStateChanged(), which chooses the event to send. The last event sent is remembered by call
 * path, both to keep repetitions from the peer and to say which event an ending call cancels.
 */
#include "telephonyplugin.h"

#include "plugins/telephony/ofono_interfaces.h"
#include "pluginscommon/contactsmanager.h"
#include "telephonycall.h"

#include <KPluginFactory>
#include <QDBusReply>
#include <QLoggingCategory>

K_PLUGIN_CLASS_WITH_JSON(TelephonyPlugin, "metadata.json")

using namespace Moorline;

namespace {

Q_LOGGING_CATEGORY(lcTelephony, "moorline.telephony")

constexpr char TelephonyPacket[] = "tethra.telephony";
constexpr char RingingEvent[] = "ringing";
constexpr char TalkingEvent[] = "talking";

// The contact's name is looked up anew for each packet. For a number without a contact the lookup
// gives back the number itself, and after a database error an empty name.
QVariantMap eventBody(const QString &event, const TelephonyCall *call)
{
    const QString number = call->lineIdentification();
    return {{"event", event},
            {"phoneNumber", number},
            {"contactName", ContactsManager::instance()->lookUpName(number)}};
}

} // namespace

TelephonyPlugin::TelephonyPlugin(QObject *parent, const QVariantList &args)
    : TethraPlugin(parent, args)
{
    Ofono::registerTypes();

    // Listening comes before asking, or a modem that appears in between would be missed.
    auto *manager =
        new Ofono::Manager(Ofono::Service, Ofono::ManagerPath, QDBusConnection::systemBus(), this);
    connect(manager, &Ofono::Manager::ModemAdded, this, &TelephonyPlugin::onModemAdded);
    connect(manager, &Ofono::Manager::ModemRemoved, this, &TelephonyPlugin::onModemRemoved);

    const QDBusReply<Ofono::ObjectPropertiesArray> modems = manager->GetModems();
    // Without the manager, this instance hears of no modem that appears later.
    if (!modems.isValid()) {
        qCCritical(lcTelephony) << "Fetching modems failed:" << modems.error();
        delete manager;
        return;
    }
    for (const Ofono::ObjectProperties &modem : modems.value())
        onModemAdded(modem.path);
}

void TelephonyPlugin::onModemAdded(const QDBusObjectPath &modem)
{
    // A modem can be both listed and announced, and is announced again when oFono restarts.
    delete m_callManagers.take(modem.path());

    auto *manager = new Ofono::VoiceCallManager(Ofono::Service, modem.path(),
                                                QDBusConnection::systemBus(), this);
    connect(manager, &Ofono::VoiceCallManager::CallAdded, this, &TelephonyPlugin::onCallAdded);
    connect(manager, &Ofono::VoiceCallManager::CallRemoved, this, &TelephonyPlugin::onCallRemoved);
    m_callManagers.insert(modem.path(), manager);

    // Asked only once the signals are connected, so a call that starts in between is not missed.
    // If the answer is an error, the call manager stays, and later calls are still followed.
    const QDBusReply<Ofono::ObjectPropertiesArray> calls = manager->GetCalls();
    if (!calls.isValid()) {
        qCWarning(lcTelephony) << "Fetching calls failed:" << calls.error();
        return;
    }
    for (const Ofono::ObjectProperties &call : calls.value())
        onCallAdded(call.path, call.properties);
}

void TelephonyPlugin::onModemRemoved(const QDBusObjectPath &modem)
{
    delete m_callManagers.take(modem.path());
}

void TelephonyPlugin::onCallAdded(const QDBusObjectPath &path, const QVariantMap &properties)
{
    qCDebug(lcTelephony) << "Call added" << path.path();

    // A call can be both listed and announced, and a second mirror would report its end twice.
    delete m_calls.take(path.path());

    auto *call = new TelephonyCall(path.path(), properties, this);
    connect(call, &TelephonyCall::stateChanged, this, [this, call] { onCallStateChanged(call); });
    m_calls.insert(path.path(), call);
    // The state a call begins with causes no property change, so it is reported from here. For a
    // call that was already known, m_lastEvents still holds its event, and the peer is not told
    // twice.
    onCallStateChanged(call);
}

void TelephonyPlugin::onCallRemoved(const QDBusObjectPath &path)
{
    qCDebug(lcTelephony) << "Call removed" << path.path();

    // oFono gives the path to the next call, which must inherit nothing from this one.
    delete m_calls.take(path.path());
    m_lastEvents.remove(path.path());
}

// Other states, such as "held", send nothing and leave the last event as it is. A call that goes
// from "active" to "held" and back is therefore reported as talking just once.
void TelephonyPlugin::onCallStateChanged(const TelephonyCall *call)
{
    const QString state = call->state();
    qCDebug(lcTelephony) << "Call state changed" << call->path() << state;

    if (state == "incoming")
        sendTelephonyEvent(RingingEvent, call);
    else if (state == "dialing" || state == "alerting" || state == "active")
        sendTelephonyEvent(TalkingEvent, call);
    else if (state == "disconnected")
        sendCancelEvent(call);
}

void TelephonyPlugin::sendTelephonyEvent(const QString &event, const TelephonyCall *call)
{
    // Several states share one event: a call that goes through "dialing", "alerting" and "active"
    // sends a single "talking".
    if (m_lastEvents.value(call->path()) == event)
        return;

    m_lastEvents.insert(call->path(), event);
    sendPacket(TelephonyPacket, eventBody(event, call));
}

void TelephonyPlugin::sendCancelEvent(const TelephonyCall *call)
{
    // A cancellation repeats the event that it ends. A call that goes from "incoming" straight to
    // "disconnected" sends "ringing" with isCancel, and one that was answered sends "talking" with
    // it. The event must be read before its entry is removed below.
    QVariantMap body = eventBody(m_lastEvents.value(call->path(), TalkingEvent), call);
    body.insert("isCancel", true);
    m_lastEvents.remove(call->path());
    sendPacket(TelephonyPacket, body);
}

#include "telephonyplugin.moc"
