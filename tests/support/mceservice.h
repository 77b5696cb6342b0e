#pragma once

#include "systemservice.h"

/// Stands for "com.nokia.mce". Like MCE, it announces a value whenever it is set.
class MceService : public SystemService
{
    Q_OBJECT

public:
    MceService(Machine &machine, int level, const QString &chargerState = "off",
               const QString &batteryStatus = "ok");

    void setLevel(int level) { set("battery_level", level); }
    void setChargerState(const QString &state) { set("charger_state", state); }
    void setBatteryStatus(const QString &status) { set("battery_status", status); }

private:
    QVariant answer(const QDBusMessage &call) override;
    void set(const QString &name, const QVariant &value);

    /// By the method that returns them.
    QVariantMap m_values;
};
