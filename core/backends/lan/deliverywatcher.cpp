#include "deliverywatcher.h"

#include <QSslSocket>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto LongestInterval = 100ms;
/// The state of a connection that has ended, in the kernel's numbering, which the header with the
/// full connection statistics does not name.
constexpr int ClosedState = 7;

tcp_info connectionInfo(int descriptor)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        info.tcpi_state = ClosedState;
    return info;
}

} // namespace

DeliveryWatcher::DeliveryWatcher(QSslSocket *socket, Ending ending, QObject *parent)
    : QObject(parent)
    , m_descriptor(::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0))
    , m_intake([descriptor = m_descriptor] { return descriptor; })
    , m_dataEnd(m_intake.unacknowledged())
    , m_peerNotifier(m_descriptor, QSocketNotifier::Read)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &DeliveryWatcher::check);
    connect(&m_intake, &PeerIntake::progressed, this, &DeliveryWatcher::progressed);
    // Qt reads no more once it closes; from here on what the peer sends is ours to read.
    connect(&m_peerNotifier, &QSocketNotifier::activated, this, &DeliveryWatcher::check);

    // Our descriptor keeps the connection open after Qt has closed its own.
    if (ending == Ending::WithClosingAlert) {
        connect(socket, &QSslSocket::disconnected, this, &DeliveryWatcher::endOurSide);
        socket->disconnectFromHost();
    } else {
        // Everything has reached the kernel, so Qt has nothing left to lose.
        socket->abort();
        endOurSide();
    }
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

void DeliveryWatcher::endOurSide()
{
    ::shutdown(m_descriptor, SHUT_WR);
    m_timer.start();
}

bool DeliveryWatcher::isAcknowledged()
{
    m_intake.update();
    return m_intake.acknowledged() >= m_dataEnd;
}

void DeliveryWatcher::check()
{
    if (m_outcome != Outcome::Pending)
        return;

    // Asked first, so that what is read after it has ended is its final word.
    const bool isGone = isConnectionGone();
    switch (readPeerSide()) {
    case PeerSide::Reset:
        conclude(Outcome::Undelivered);
        return;
    case PeerSide::Closed:
        // An end in order means that nothing that had arrived was left unread. Whatever came
        // later the peer could not have acknowledged, so all was read if all was acknowledged.
        if (isAcknowledged() || isGone) {
            conclude(isAcknowledged() ? Outcome::Delivered : Outcome::Undelivered);
            return;
        }
        // The end stays readable; a peer that still reads is followed by its acknowledgements.
        m_peerNotifier.setEnabled(false);
        break;
    case PeerSide::Open:
        if (isGone) {
            conclude(Outcome::Undelivered);
            return;
        }
        break;
    }

    m_intake.update();
    m_timer.start(std::min(2 * m_timer.intervalAsDuration() + 1ms, LongestInterval));
}

/// Reads what the peer sent, such as its closing alert, which we have no use for. The kernel tells
/// an end in order even after a reset that came later, as when our own alert reached a peer that
/// had closed.
DeliveryWatcher::PeerSide DeliveryWatcher::readPeerSide()
{
    std::array<char, 4096> discarded;
    for (;;) {
        const ssize_t size = ::recv(m_descriptor, discarded.data(), discarded.size(), MSG_DONTWAIT);
        if (size > 0)
            continue;
        if (size == 0)
            return PeerSide::Closed;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return PeerSide::Open;
        return PeerSide::Reset;
    }
}

bool DeliveryWatcher::isConnectionGone() const
{
    return connectionInfo(m_descriptor).tcpi_state == ClosedState;
}

void DeliveryWatcher::conclude(Outcome outcome)
{
    m_outcome = outcome;
    m_timer.stop();
    m_peerNotifier.setEnabled(false);
    Q_EMIT finished(outcome == Outcome::Delivered);
}
