#include "batteryreportplugin.h"

#include "mcebatteryinfo.h"

#include <KPluginFactory>

K_PLUGIN_CLASS_WITH_JSON(BatteryReportPlugin, "metadata.json")

namespace {

constexpr char BatteryPacket[] = "tethra.battery";
constexpr int NoThresholdEvent = 0;
constexpr int BatteryLowEvent = 1;

} // namespace

BatteryReportPlugin::BatteryReportPlugin(QObject *parent, const QVariantList &args)
    : TethraPlugin(parent, args)
    , m_battery(new MceBatteryInfo(this))
{
    connect(m_battery, &MceBatteryInfo::chargingStateChanged, this,
            &BatteryReportPlugin::sendStatus);
}

bool BatteryReportPlugin::receivePacket(const NetworkPacket &np)
{
    if (np.bodyValue<bool>("request"))
        sendStatus();
    return true;
}

void BatteryReportPlugin::connected()
{
    sendStatus();
}

void BatteryReportPlugin::sendStatus()
{
    if (!m_battery->isValid())
        return;

    sendPacket(BatteryPacket,
               {{"currentCharge", m_battery->charge()},
                {"isCharging", m_battery->isCharging()},
                {"thresholdEvent", m_battery->isLow() ? BatteryLowEvent : NoThresholdEvent}});
}

#include "batteryreportplugin.moc"
