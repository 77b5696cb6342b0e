#include "payloadlistener.h"

#include "core/corelogging.h"
#include "core/daemon.h"
#include "core/protocol.h"
#include "lanlinkprovider.h"
#include "server.h"

#include <QSslSocket>
#include <QTimer>

PayloadListener::PayloadListener(const QString &deviceId, PortBook::Use use, QObject *parent)
    : QObject(parent)
    , m_server(new Server(this))
    , m_book(&PortBook::of(*Daemon::instance()))
    , m_deviceId(deviceId)
    , m_use(use)
{
    connect(m_server, &Server::newConnection, this, &PayloadListener::acceptPending);
}

PayloadListener::~PayloadListener()
{
    withdraw();
}

quint16 PayloadListener::listen()
{
    withdraw();
    if (!m_book)
        return 0;
    m_port = m_book->take(*m_server, m_deviceId, m_use);
    m_announcements = 0;
    if (m_port != 0)
        m_server->pauseAccepting();
    return m_port;
}

bool PayloadListener::isPortInQuarantineAlone() const
{
    return m_book && m_book->isPortInQuarantineAlone(m_deviceId);
}

void PayloadListener::offer(const QHostAddress &deviceAddress)
{
    Q_ASSERT(m_port != 0);
    ++m_announcements;
    m_deviceAddress = Server::plainAddress(deviceAddress);
    m_isOffering = true;
    m_server->resumeAccepting();
}

void PayloadListener::withdraw()
{
    closePort();
    if (const quint16 port = std::exchange(m_port, 0); port != 0 && m_book) {
        m_book->release(m_deviceId, port,
                        m_announcements == 0 ? PortBook::Ending::Unannounced
                                             : PortBook::Ending::Doubtful);
    }
    transferEnded(false);
}

void PayloadListener::transferEnded(bool isWhole)
{
    const quint16 port = std::exchange(m_portInTransfer, 0);
    if (port == 0 || !m_book)
        return;
    const bool isSettled = isWhole && !m_wasAnnouncedAgain;
    m_book->release(m_deviceId, port,
                    isSettled ? PortBook::Ending::Fetched : PortBook::Ending::Doubtful);
}

void PayloadListener::closePort()
{
    m_isOffering = false;
    // Whatever waits in the kernel's queue is reset with the listening socket.
    m_server->close();
    closeHandshakes();
}

void PayloadListener::acceptPending()
{
    while (QSslSocket *socket = m_server->nextPendingConnection()) {
        // Qt accepts all that are waiting in one go, even once accepting is paused.
        if (!m_isOffering)
            discard(socket);
        else if (isFromDevice(*socket))
            admitFromDevice(socket);
        else
            admitStranger(socket);
    }
}

bool PayloadListener::isFromDevice(const QSslSocket &socket) const
{
    return !m_deviceAddress.isNull()
        && Server::plainAddress(socket.peerAddress()) == m_deviceAddress;
}

void PayloadListener::admitFromDevice(QSslSocket *socket)
{
    if (m_deviceHandshakes.size() >= MaxDeviceHandshakes) {
        refuse(m_deviceHandshakes.takeFirst(),
               "a newer connection from the device's address takes its place");
    }
    m_deviceHandshakes.append(socket);
    startHandshake(socket);
}

void PayloadListener::admitStranger(QSslSocket *socket)
{
    if (m_strangerHandshakes.size() >= MaxHandshakes) {
        refuse(socket, "too many handshakes are under way");
        return;
    }
    m_strangerHandshakes.insert(socket);
    startHandshake(socket);
}

void PayloadListener::startHandshake(QSslSocket *socket)
{
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    connect(deadline, &QTimer::timeout, this,
            [this, socket] { fail(socket, "no TLS within the time allowed"); });
    connect(socket, &QSslSocket::encrypted, deadline, &QObject::deleteLater);
    deadline->start(Protocol::PayloadHandshakeTimeout);

    connect(socket, &QSslSocket::encrypted, this, [this, socket] { onEncrypted(socket); });
    // The errors that the pinned certificate is sure to cause are reported too, and ignored; any
    // other one ends the handshake with an error of the socket.
    connect(socket, &QSslSocket::errorOccurred, this,
            [this, socket] { fail(socket, socket->errorString()); });

    // Otherwise the last segment of every file waits for the peer's delayed acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    LanLinkProvider::configureSslSocket(socket, m_deviceId, true);
    socket->startServerEncryption();
}

void PayloadListener::onEncrypted(QSslSocket *socket)
{
    Q_ASSERT(m_isOffering);
    m_strangerHandshakes.remove(socket);
    m_deviceHandshakes.removeOne(socket);
    socket->disconnect(this);

    // The payload goes to one connection, so the others have nothing to wait for, and a later one
    // finds the port closed.
    closePort();
    m_portInTransfer = std::exchange(m_port, 0);
    m_wasAnnouncedAgain = m_announcements > 1;
    if (m_book)
        m_book->handOver(m_deviceId, m_portInTransfer);
    Q_EMIT peerConnected(socket);
}

void PayloadListener::fail(QSslSocket *socket, const QString &reason)
{
    // A socket reports its failure more than once, and its deadline may be due as well.
    if (m_strangerHandshakes.remove(socket) || m_deviceHandshakes.removeOne(socket))
        refuse(socket, reason);
}

void PayloadListener::refuse(QSslSocket *socket, const QString &reason)
{
    qCWarning(coreLoggingCategory) << "Closing payload connection from" << socket->peerAddress()
                                   << "for" << m_deviceId << "-" << reason;
    discard(socket);
}

void PayloadListener::discard(QSslSocket *socket)
{
    // Deleting it within one of its signals would pull it from under Qt; its destructor closes it.
    socket->disconnect(this);
    socket->deleteLater();
}

void PayloadListener::closeHandshakes()
{
    for (QSslSocket *socket : std::exchange(m_strangerHandshakes, {}))
        discard(socket);
    for (QSslSocket *socket : std::exchange(m_deviceHandshakes, {}))
        discard(socket);
}
