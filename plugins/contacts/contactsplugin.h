#pragma once

#include "core/tethraplugin.h"

/// Lets the peer keep a copy of the address book: it asks when each contact was last changed, and
/// then for the vCards of those that it lacks.
class ContactsPlugin : public TethraPlugin
{
    Q_OBJECT

public:
    using TethraPlugin::TethraPlugin;

    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}

private:
    void sendTimestamps();
    void sendVCards(const QStringList &uids);
    void sendAnswer(const QString &type, QVariantMap valuesById);
};
