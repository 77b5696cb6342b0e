#include "deliverywatcher.h"

#include <QSslSocket>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto LongestInterval = 100ms;
/// The TLS closing alert and the FIN, which a peer that has all it wants need not wait for.
constexpr int MaxTrailerSize = 64;

int queueSize(int descriptor, unsigned long queue)
{
    int size = 0;
    ::ioctl(descriptor, queue, &size);
    return size;
}

} // namespace

DeliveryWatcher::DeliveryWatcher(QSslSocket *socket, QObject *parent)
    : QObject(parent)
    , m_descriptor(::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0))
{
    // Our descriptor keeps the connection open after Qt has closed its own.
    connect(socket, &QSslSocket::disconnected, this, [this] {
        ::shutdown(m_descriptor, SHUT_WR);
        m_timer.start();
    });
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DeliveryWatcher::check);

    socket->disconnectFromHost();
}

DeliveryWatcher::~DeliveryWatcher()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void DeliveryWatcher::resetOnClose(qintptr descriptor)
{
    const linger immediately{1, 0};
    if (descriptor >= 0)
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
}

void DeliveryWatcher::resetOnClose()
{
    resetOnClose(m_descriptor);
}

bool DeliveryWatcher::isDelivered() const
{
    // A peer that closes without reading our closing alert resets the connection, and a reset
    // acknowledges nothing. Then all that can be told is whether everything had been sent.
    if (isConnectionGone())
        return queueSize(m_descriptor, SIOCOUTQNSD) <= MaxTrailerSize;
    return queueSize(m_descriptor, SIOCOUTQ) <= MaxTrailerSize;
}

void DeliveryWatcher::check()
{
    // The kernel has no event for "everything is acknowledged".
    if (isConnectionGone() || isDelivered()) {
        Q_EMIT finished(isDelivered());
        return;
    }
    const int waiting = queueSize(m_descriptor, SIOCOUTQ);
    if (m_waiting >= 0 && waiting < m_waiting)
        Q_EMIT progressed();
    m_waiting = waiting;
    m_timer.start(std::min(2 * m_timer.intervalAsDuration() + 1ms, LongestInterval));
}

bool DeliveryWatcher::isConnectionGone() const
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(m_descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || info.tcpi_state == TCP_CLOSE;
}
