/*
 * Answers battery and charger queries from one map keyed by getter name, which set() updates
 * before it signals the change.
 */
#include "mceservice.h"

MceService::MceService(Machine &machine, int level, const QString &chargerState,
                       const QString &batteryStatus)
    : SystemService(machine, "com.nokia.mce")
    , m_values{{"get_battery_level", level},
               {"get_charger_state", chargerState},
               {"get_battery_status", batteryStatus}}
{
}

QVariant MceService::answer(const QDBusMessage &call)
{
    if (call.path() != "/com/nokia/mce/request" || call.interface() != "com.nokia.mce.request")
        return {};
    return m_values.value(call.member());
}

void MceService::set(const QString &name, const QVariant &value)
{
    // "battery_level" is stored as "get_battery_level" and signalled as "battery_level_ind", so a
    // query after the signal reads the new value.
    m_values.insert("get_" + name, value);
    emitSignal("/com/nokia/mce/signal", "com.nokia.mce.signal", name + "_ind", {value});
}
