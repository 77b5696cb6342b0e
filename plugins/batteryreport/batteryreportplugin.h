#pragma once

#include "core/tethraplugin.h"

class MceBatteryInfo;

/// Keeps the peer informed of the phone's battery, for as long as its state is known.
class BatteryReportPlugin : public TethraPlugin
{
    Q_OBJECT

public:
    BatteryReportPlugin(QObject *parent, const QVariantList &args);

    bool receivePacket(const NetworkPacket &np) override;
    void connected() override;

private:
    void sendStatus();

    MceBatteryInfo *const m_battery;
};
