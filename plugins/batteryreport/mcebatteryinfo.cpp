#include "mcebatteryinfo.h"

#include "platform/mcerequest_interface.h"
#include "plugins/batteryreport/mcesignal_interface.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcBattery, "tethra.plugin.batteryreport")

constexpr char Service[] = "com.nokia.mce";
constexpr char RequestPath[] = "/com/nokia/mce/request";
constexpr char SignalPath[] = "/com/nokia/mce/signal";
constexpr char ChargerOn[] = "on";
constexpr char BatteryLow[] = "low";

bool isConnected(const QDBusAbstractInterface *proxy, const char *complaint)
{
    // Not isValid(), which is false as well when the bus is fine and only MCE is missing.
    if (proxy->connection().isConnected())
        return true;
    qCWarning(lcBattery) << complaint << proxy->lastError().message();
    return false;
}

template<typename T>
bool succeeded(const QDBusReply<T> &reply, const char *complaint)
{
    if (!reply.isValid())
        qCWarning(lcBattery) << complaint << reply.error().message();
    return reply.isValid();
}

} // namespace

MceBatteryInfo::MceBatteryInfo(QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::systemBus())
    , m_requests(new ComNokiaMceRequestInterface(Service, RequestPath, m_bus, this))
    , m_indications(new ComNokiaMceSignalInterface(Service, SignalPath, m_bus, this))
{
    if (findService()) {
        followService();
        refresh();
    }
}

bool MceBatteryInfo::findService()
{
    return isConnected(m_requests, "Failed to connect to MCE request interface:")
        && isConnected(m_indications, "Failed to connect to MCE signal interface:")
        && succeeded(m_bus.interface()->serviceOwner(Service), "Failed to read MCE service owner:");
}

void MceBatteryInfo::followService()
{
    auto *watcher =
        new QDBusServiceWatcher(Service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &MceBatteryInfo::onServiceOwnerChanged);

    using Mce = ComNokiaMceSignalInterface;
    connect(m_indications, &Mce::battery_level_ind, this, [this](int level) {
        m_charge = level;
        Q_EMIT chargingStateChanged();
    });
    connect(m_indications, &Mce::charger_state_ind, this, [this](const QString &state) {
        m_isCharging = state == ChargerOn;
        Q_EMIT chargingStateChanged();
    });
    connect(m_indications, &Mce::battery_status_ind, this, [this](const QString &status) {
        m_isLow = status == BatteryLow;
        Q_EMIT chargingStateChanged();
    });
}

void MceBatteryInfo::refresh()
{
    const QDBusReply<int> level = m_requests->get_battery_level();
    if (succeeded(level, "Failed to read charge:"))
        m_charge = level.value();

    const QDBusReply<QString> charger = m_requests->get_charger_state();
    if (succeeded(charger, "Failed to read charger state:"))
        m_isCharging = charger.value() == ChargerOn;

    const QDBusReply<QString> status = m_requests->get_battery_status();
    if (succeeded(status, "Failed to read battery status:"))
        m_isLow = status.value() == BatteryLow;

    m_isValid = level.isValid() && charger.isValid() && status.isValid();
    Q_EMIT chargingStateChanged();
}

void MceBatteryInfo::onServiceOwnerChanged(const QString & /*serviceName*/,
                                           const QString & /*oldOwner*/, const QString &newOwner)
{
    if (newOwner.isEmpty()) {
        m_isValid = false;
        Q_EMIT chargingStateChanged();
    } else {
        refresh();
    }
}
