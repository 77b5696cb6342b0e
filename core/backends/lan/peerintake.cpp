#include "peerintake.h"

#include <cstddef>

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

/// The kernel tells nothing of acknowledgements by itself. A link or a payload is silent only
/// after tens of seconds, and its owner learns that the kernel has drained within this.
constexpr auto PollInterval = 1s;

std::optional<tcp_info> connectionInfo(qintptr descriptor, socklen_t &size)
{
    tcp_info info{};
    size = sizeof info;
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return std::nullopt;
    return info;
}

} // namespace

std::optional<quint64> PeerIntake::bytesAckedOf(const tcp_info &info, quint32 size)
{
    // A kernel fills in as much of the record as it knows, and says how much that was.
    if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    return info.tcpi_bytes_acked;
}

std::optional<PeerIntake::KernelAnswer> PeerIntake::ask(qintptr descriptor)
{
    if (descriptor < 0)
        return std::nullopt;
    // Both counts of one moment: the queue is read again until no acknowledgement came between.
    for (;;) {
        socklen_t size = 0;
        const std::optional<tcp_info> before = connectionInfo(descriptor, size);
        int waiting = 0;
        if (!before || ::ioctl(int(descriptor), SIOCOUTQ, &waiting) != 0)
            return std::nullopt;
        const std::optional<quint64> acked = bytesAckedOf(*before, size);
        const std::optional<tcp_info> after = connectionInfo(descriptor, size);
        if (!after)
            return std::nullopt;
        if (!acked || bytesAckedOf(*after, size) == acked)
            return KernelAnswer{acked, quint64(std::max(waiting, 0))};
    }
}

PeerIntake::PeerIntake(std::function<qintptr()> descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(std::move(descriptor))
{
    m_poll.setInterval(PollInterval);
    connect(&m_poll, &QTimer::timeout, this, &PeerIntake::update);
    update();
}

void PeerIntake::update()
{
    if (const std::optional<KernelAnswer> answer = ask(m_descriptor()))
        take(*answer);
}

void PeerIntake::take(const KernelAnswer &answer)
{
    if (!m_start) {
        m_start = answer;
        m_answer = answer;
        return;
    }

    m_answer = answer;
    quint64 acknowledged = 0;
    if (answer.bytesAcked && m_start->bytesAcked)
        acknowledged = *answer.bytesAcked - *m_start->bytesAcked;
    // The end of our side takes a place in the queue that no written byte accounts for.
    else if (m_start->unacknowledged + m_written >= answer.unacknowledged)
        acknowledged = m_start->unacknowledged + m_written - answer.unacknowledged;
    if (acknowledged > m_acknowledged) {
        m_acknowledged = acknowledged;
        Q_EMIT progressed();
    }
}

void PeerIntake::setWatching(bool isWatching)
{
    if (!isWatching)
        m_poll.stop();
    else if (!m_poll.isActive())
        m_poll.start();
}
