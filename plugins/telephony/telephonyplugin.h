#pragma once

#include "core/tethraplugin.h"
#include "ofonotypes.h"

class TelephonyCall;

/// Tells the peer when a call rings, is in progress and ends, and who is at the other end. It
/// follows the calls of all of oFono's modems, provided that oFono is running to begin with.
class TelephonyPlugin : public TethraPlugin
{
    Q_OBJECT

public:
    /// Waits for oFono's answers, and reports the calls that are under way.
    TelephonyPlugin(QObject *parent, const QVariantList &args);

    bool receivePacket(const NetworkPacket &) override { return false; }
    void connected() override {}

private:
    void onModemAdded(const QDBusObjectPath &modem);
    void onModemRemoved(const QDBusObjectPath &modem);
    void onCallAdded(const QDBusObjectPath &path, const QVariantMap &properties);
    void onCallRemoved(const QDBusObjectPath &path);
    void onCallStateChanged(const TelephonyCall *call);

    void sendTelephonyEvent(const QString &event, const TelephonyCall *call);
    void sendCancelEvent(const TelephonyCall *call);

    /// By the modem's path.
    QMap<QString, Moorline::Ofono::VoiceCallManager *> m_callManagers;
    /// These two by the call's path.
    QMap<QString, TelephonyCall *> m_calls;
    QMap<QString, QString> m_lastEvents;
};
