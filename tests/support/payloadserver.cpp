#include "payloadserver.h"

#include "core/backends/lan/payloadsocket.h"

#include <utility>

#include <sys/socket.h>

PayloadServer::PayloadServer(Credentials credentials, QObject *parent, quint16 port)
    : QTcpServer(parent)
    , m_credentials(std::move(credentials))
{
    listen(QHostAddress::Any, port);
    connect(&m_socket, &QSslSocket::encrypted, this, [this] {
        m_wasEncrypted = true;
        sendPending();
    });
    connect(&m_socket, &QSslSocket::encryptedBytesWritten, this, &PayloadServer::endOnceSent);
}

QSharedPointer<QSslSocket> PayloadServer::connectClient() const
{
    const auto client = QSharedPointer<PayloadSocket>::create();
    m_credentials.applyTo(client.get());
    client->connectToHostEncrypted("127.0.0.1", serverPort());
    return client;
}

void PayloadServer::write(const QByteArray &bytes)
{
    m_pending += bytes;
    sendPending();
}

void PayloadServer::finish(Ending ending)
{
    m_finishes = true;
    m_ending = ending;
    sendPending();
}

void PayloadServer::incomingConnection(qintptr descriptor)
{
    pauseAccepting();
    m_socket.setSocketDescriptor(descriptor);
    m_credentials.applyTo(&m_socket);
    m_socket.startServerEncryption();
}

void PayloadServer::sendPending()
{
    if (!m_wasEncrypted || m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    m_socket.write(std::exchange(m_pending, {}));
    if (m_finishes && m_ending == Ending::ClosingAlert)
        m_socket.disconnectFromHost();
    else
        endOnceSent();
}

/// Without the alert, Qt has to be bypassed, and only once it has handed all to the kernel.
void PayloadServer::endOnceSent()
{
    if (!m_finishes || m_ending == Ending::ClosingAlert || m_socket.bytesToWrite() > 0
        || m_socket.encryptedBytesToWrite() > 0
        || m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    if (m_ending == Ending::Reset) {
        const linger immediately{1, 0};
        ::setsockopt(int(m_socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately,
                     sizeof immediately);
    }
    m_socket.abort();
}
