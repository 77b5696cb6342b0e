#pragma once

#include "core/tethraplugin.h"

/// Runs the commands that the user has configured for this peer. The peer only ever picks a key.
class RunCommandPlugin : public TethraPlugin
{
    Q_OBJECT

public:
    RunCommandPlugin(QObject *parent, const QVariantList &args);

    bool receivePacket(const NetworkPacket &np) override;
    void connected() override;

private:
    QString commandList() const;
    void sendConfig();
    void runCommand(const QString &key);
};
