#pragma once

#include "core/networkpacket.h"

#include <QObject>

class DeviceLink;

/// A transport: it finds peers and hands out links to them, which stay its children. The Daemon
/// owns and starts it; it pauses by itself while the system sleeps.
class LinkProvider : public QObject
{
    Q_OBJECT

public:
    LinkProvider();

    virtual QString name() const = 0;
    /// A device prefers the links of the provider with the higher number.
    virtual int priority() = 0;

public Q_SLOTS:
    virtual void onStart() = 0;
    virtual void onStop() = 0;
    virtual void onNetworkChange() = 0;
    void suspend(bool suspend);

Q_SIGNALS:
    void onConnectionReceived(const NetworkPacket &identityPacket, DeviceLink *link);
};
