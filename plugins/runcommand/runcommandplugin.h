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

private Q_SLOTS:
    /// A change of the list, from whichever holder of these settings, reaches the peer at once.
    void configChanged();

private:
    QString commandList() const;
    void sendConfig();
    void runCommand(const QString &key);
};
