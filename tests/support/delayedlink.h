#pragma once

#include "process.h"

#include <QTemporaryDir>

#include <chrono>

class Host;

/// Delays everything that goes over a host's link to the network, both ways, for as long as it
/// lives, as a phone's wireless network does. The kernel here has no queueing discipline for
/// delays, so the frames take a detour through a virtual switch and a wire filter in user space.
class DelayedLink
{
public:
    DelayedLink(const Host &host, std::chrono::milliseconds eachWay);
    ~DelayedLink();
    Q_DISABLE_COPY_MOVE(DelayedLink)

    /// Loses that share of the frames, in percent, each way, from now on, as a wireless network
    /// does under interference.
    void setLoss(double percent);
    /// Limits what the link carries each way from now on, in bytes a second, as a crowded or
    /// distant wireless network does.
    void limitBandwidth(qint64 bytesPerSecond);

private:
    void start(Process &process, const QString &program, const QStringList &arguments) const;
    void tellFilter(const QString &command);

    const QString m_port;
    const QString m_bridge;
    const QString m_hostSide;
    const QString m_networkSide;
    const QTemporaryDir m_switchDir;
    Process m_switch;
    Process m_filter;
};
