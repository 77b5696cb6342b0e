#pragma once

#include "core/tethraplugin.h"

/// Lets the peer start a text message in the phone's messaging application. Whether the message is
/// then sent is up to that application and the user.
class TelepathyPlugin : public TethraPlugin
{
    Q_OBJECT

public:
    using TethraPlugin::TethraPlugin;

    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}

private:
    void startSms(const QString &phoneNumber, const QString &text);
};
