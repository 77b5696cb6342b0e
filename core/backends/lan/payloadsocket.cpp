#include "payloadsocket.h"

#include "core/protocol.h"
#include "deliverywatcher.h"

#include <QCoreApplication>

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
    connect(this, &QIODevice::readyRead, this, [this] { m_hasReceived = true; });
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
    if (state() != UnconnectedState && !m_hasReceived && !m_self) {
        refuseOnceSecured();
        return;
    }
    release(false);
    abort();
    // Let go of it once nothing of it runs any more.
    if (m_self)
        QMetaObject::invokeMethod(
            qApp, [self = std::exchange(m_self, {})] {}, Qt::QueuedConnection);
}

void PayloadSocket::refuseOnceSecured()
{
    m_self = sharedFromThis();
    if (!m_self) {
        abort();
        return;
    }
    // Our handshake ends before the sender's, which counts the connection as the device's only
    // once its own has ended. From its first bytes on, it has.
    connect(this, &QIODevice::readyRead, this, &PayloadSocket::refuse);
    connect(this, &QAbstractSocket::errorOccurred, this, &PayloadSocket::refuse);
    connect(&m_handshakeLimit, &QTimer::timeout, this, &PayloadSocket::refuse);
    m_handshakeLimit.setSingleShot(true);
    m_handshakeLimit.start(Protocol::PayloadHandshakeTimeout);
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
