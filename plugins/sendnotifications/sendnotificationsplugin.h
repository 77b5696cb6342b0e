#pragma once

#include "core/tethraplugin.h"
#include "notificationslistener.h"

/// Forwards the notifications that the phone's applications show.
class SendNotificationsPlugin : public TethraPlugin
{
    Q_OBJECT

public:
    SendNotificationsPlugin(QObject *parent, const QVariantList &args);

    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}

private:
    NotificationsListener *const m_listener;
};
