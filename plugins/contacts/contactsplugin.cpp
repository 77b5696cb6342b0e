#include "contactsplugin.h"

#include "core/device.h"
#include "pluginscommon/contactsmanager.h"

#include <KPluginFactory>

K_PLUGIN_CLASS_WITH_JSON(ContactsPlugin, "metadata.json")

using Moorline::ContactsManager;

namespace {

constexpr char TimestampsRequestPacket[] = "tethra.contacts.request_all_uids_timestamps";
constexpr char TimestampsPacket[] = "tethra.contacts.response_uids_timestamps";
constexpr char VCardsRequestPacket[] = "tethra.contacts.request_vcards_by_uid";
constexpr char VCardsPacket[] = "tethra.contacts.response_vcards";
constexpr char UidsKey[] = "uids";

} // namespace

bool ContactsPlugin::receivePacket(const NetworkPacket &np)
{
    if (np.type() == TimestampsRequestPacket)
        sendTimestamps();
    else if (np.type() == VCardsRequestPacket)
        sendVCards(np.bodyValue<QStringList>(UidsKey));
    else
        return false;
    return true;
}

void ContactsPlugin::sendTimestamps()
{
    const auto times = ContactsManager::instance()->getLastModifiedTimes();
    QVariantMap body;
    for (auto time = times.cbegin(); time != times.cend(); ++time)
        body.insert(time.key(), time->toMSecsSinceEpoch());
    sendAnswer(TimestampsPacket, std::move(body));
}

void ContactsPlugin::sendVCards(const QStringList &uids)
{
    const auto cards = ContactsManager::instance()->exportVCards(uids, device()->id());
    QVariantMap body;
    for (auto card = cards.cbegin(); card != cards.cend(); ++card)
        body.insert(card.key(), card.value());
    sendAnswer(VCardsPacket, std::move(body));
}

void ContactsPlugin::sendAnswer(const QString &type, QVariantMap valuesById)
{
    // An address book that cannot be read looks empty too, and must not empty the peer's copy.
    if (valuesById.isEmpty())
        return;

    valuesById.insert(UidsKey, QStringList(valuesById.keys()));
    sendPacket(type, valuesById);
}

#include "contactsplugin.moc"
