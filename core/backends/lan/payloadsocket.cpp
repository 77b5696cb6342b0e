#include "payloadsocket.h"

#include "deliverywatcher.h"

#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

PayloadSocket::PayloadSocket(QObject *parent)
    : QSslSocket(parent)
{
    // Connected before anyone else can be, so that the alert is noted before a slot that reads the
    // last bytes, or Qt itself, ends the connection.
    connect(this, &QAbstractSocket::errorOccurred, this, &PayloadSocket::noteError);
    connect(this, &QAbstractSocket::connected, this, &PayloadSocket::holdConnection);
}

PayloadSocket::~PayloadSocket()
{
    // Whoever let go of it without closing it has not kept the payload.
    release(false);
}

void PayloadSocket::close()
{
    QSslSocket::close();
    release(true);
}

void PayloadSocket::refuse()
{
    release(false);
    abort();
}

void PayloadSocket::holdConnection()
{
    if (m_hold >= 0)
        return;
    m_hold = ::fcntl(int(socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    // Until the payload is kept, whatever ends the process resets the connection too.
    DeliveryWatcher::resetOnClose(m_hold);
}

void PayloadSocket::noteError(SocketError error)
{
    // Qt tells the alert only as the end of the connection, as it tells a reset or an end without
    // the alert. Its text is the TLS layer's own, which the end of the plain connection replaces
    // soon after, so it is read now.
    if (error == RemoteHostClosedError
        && errorString() == QSslSocket::tr("The TLS/SSL connection has been closed"))
        m_hasClosingAlert = true;
}

void PayloadSocket::release(bool inOrder)
{
    if (m_hold < 0)
        return;
    // Even so, a kernel that still holds bytes that were not read resets the connection.
    if (inOrder) {
        const linger gracefully{0, 0};
        ::setsockopt(m_hold, SOL_SOCKET, SO_LINGER, &gracefully, sizeof gracefully);
    }
    ::close(std::exchange(m_hold, -1));
}
