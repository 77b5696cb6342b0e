#include "payloadserver.h"

#include <utility>

PayloadServer::PayloadServer(Credentials credentials, QObject *parent, quint16 port)
    : QTcpServer(parent)
    , m_credentials(std::move(credentials))
{
    listen(QHostAddress::Any, port);
    connect(&m_socket, &QSslSocket::encrypted, this, [this] {
        m_wasEncrypted = true;
        sendPending();
    });
}

QSharedPointer<QSslSocket> PayloadServer::connectClient() const
{
    const auto client = QSharedPointer<QSslSocket>::create();
    m_credentials.applyTo(client.get());
    client->connectToHostEncrypted("127.0.0.1", serverPort());
    return client;
}

void PayloadServer::write(const QByteArray &bytes)
{
    m_pending += bytes;
    sendPending();
}

void PayloadServer::finish()
{
    m_finishes = true;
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
    if (m_finishes)
        m_socket.disconnectFromHost();
}
