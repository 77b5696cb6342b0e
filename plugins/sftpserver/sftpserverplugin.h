#pragma once

#include "core/tethraplugin.h"

/// Answers a request to browse the phone's files, with nothing: the phone runs no file server.
class SftpServerPlugin : public TethraPlugin
{
    Q_OBJECT

public:
    using TethraPlugin::TethraPlugin;

    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}
};
