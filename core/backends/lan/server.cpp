/*
 * Accepts TCP connections as QSslSocket objects, leaving TLS to be started by whoever takes them
 * from the queue. close() alone leaves accepted sockets open, while closeAll() also aborts them
 * through closedAll(). After an accept error, accepting resumes following a pause.
 */
#include "server.h"

#include <QNetworkProxy>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

constexpr auto PauseAfterAcceptError = 1s;

} // namespace

Server::Server(QObject *parent)
    : QTcpServer(parent)
{
    setProxy(QNetworkProxy::NoProxy);
    connect(this, &QTcpServer::acceptError, this, &Server::errorFound);
}

quint16 Server::listenInRange(const QHostAddress &address, quint16 firstPort, quint16 lastPort)
{
    for (quint16 port = firstPort; port <= lastPort; ++port) {
        if (listen(address, port))
            return port;
    }
    return 0;
}

QSslSocket *Server::nextPendingConnection()
{
    // Null when nothing is pending; otherwise the cast holds, since incomingConnection() queues
    // only QSslSocket objects.
    return qobject_cast<QSslSocket *>(QTcpServer::nextPendingConnection());
}

QHostAddress Server::plainAddress(const QHostAddress &address)
{
    // An IPv4 peer of a dual-stack socket shows up as a mapped IPv6 address, which compares
    // unequal to the plain one.
    bool isMapped = false;
    const QHostAddress plain(address.toIPv4Address(&isMapped));
    return address.protocol() == QAbstractSocket::IPv6Protocol && isMapped ? plain : address;
}

void Server::closeAll()
{
    close();
    Q_EMIT closedAll();
}

void Server::incomingConnection(qintptr socketDescriptor)
{
    // A child of the server's parent, so the connection can outlive the server.
    auto *socket = new QSslSocket(parent());
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        qWarning() << "setSocketDescriptor failed" << socket->errorString();
        delete socket;
        return;
    }
    connect(this, &Server::closedAll, socket, &QSslSocket::abort);
    addPendingConnection(socket);
}

void Server::errorFound(QAbstractSocket::SocketError socketError)
{
    qDebug() << "error:" << socketError;

    // Qt stops accepting for good, even if we only ran out of descriptors during a flood.
    QTimer::singleShot(PauseAfterAcceptError, this, [this] {
        // The server may have been closed during the pause.
        if (isListening())
            resumeAccepting();
    });
}
