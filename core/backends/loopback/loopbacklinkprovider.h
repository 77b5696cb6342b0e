#pragma once

#include "core/backends/linkprovider.h"

#include <QPointer>

/// The transport of a daemon in test mode: its one link leads back to the daemon itself.
class LoopbackLinkProvider : public LinkProvider
{
    Q_OBJECT

public:
    LoopbackLinkProvider();

    QString name() const override;
    int priority() override;
    void onStart() override;
    void onStop() override;
    void onNetworkChange() override;

private:
    QPointer<DeviceLink> m_link;
    NetworkPacket m_identity;
};
