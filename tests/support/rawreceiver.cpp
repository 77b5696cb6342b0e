#include "rawreceiver.h"

#include "testing.h"

#include <utility>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// Room for the whole of a small payload, so that the sender is never held up by this end.
constexpr int ReceiveBufferSize = 1024 * 1024;

} // namespace

RawReceiver::RawReceiver(std::unique_ptr<QSslSocket> socket)
    : m_socket(std::move(socket))
{
    QObject::connect(m_socket.get(), &QSslSocket::connected, m_socket.get(), [this] {
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                  ReceiveBufferSize);
    });
    // The sender writes only once it has our last handshake message, so nothing after the
    // handshake has arrived yet. From here on the kernel holds the stream for this end alone.
    QObject::connect(m_socket.get(), &QSslSocket::encrypted, m_socket.get(), [this] {
        // Our last handshake message may still wait in Qt's buffers.
        m_socket->flush();
        m_descriptor = ::dup(int(m_socket->socketDescriptor()));
        m_socket->abort();
    });
}

RawReceiver::~RawReceiver()
{
    close();
}

qint64 RawReceiver::read(Part part)
{
    if (!waitUntil([this] { return m_descriptor >= 0; })) {
        failTest("The payload connection is not encrypted");
        return -1;
    }
    if (!awaitEndOfStream()) {
        failTest("The sender does not end the payload");
        return -1;
    }

    int available = 0;
    ::ioctl(m_descriptor, FIONREAD, &available);
    qint64 wanted = 0;
    switch (part) {
    case Part::Nothing:
        break;
    case Part::Half:
        wanted = available / 2;
        break;
    case Part::AllButLastByte:
        wanted = available - 1;
        break;
    case Part::All:
        wanted = available;
        break;
    }

    QByteArray bytes(int(wanted), Qt::Uninitialized);
    if (::recv(m_descriptor, bytes.data(), size_t(wanted), MSG_WAITALL) != wanted) {
        failTest("The payload cannot be read");
        return -1;
    }
    return wanted;
}

void RawReceiver::close()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
}

bool RawReceiver::awaitEndOfStream() const
{
    return waitUntil([this] {
        pollfd end{m_descriptor, POLLRDHUP, 0};
        return ::poll(&end, 1, 0) == 1 && (end.revents & POLLRDHUP) != 0;
    });
}
