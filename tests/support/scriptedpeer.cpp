#include "scriptedpeer.h"

#include "machine.h"
#include "testing.h"

#include <QJsonDocument>
#include <QUdpSocket>

namespace {

constexpr quint16 FirstPort = 1716;
constexpr quint16 LastLinkPort = 1738;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

class Listener : public QTcpServer
{
public:
    Listener()
    {
        // From the top, to leave the first port to a daemon within the test program.
        for (quint16 port = LastLinkPort; !listen(QHostAddress::Any, port); --port) {
            if (port == FirstPort)
                qFatal("No port for the scripted peer");
        }
    }

    qintptr descriptor = -1;

protected:
    void incomingConnection(qintptr accepted) override { descriptor = accepted; }
};

} // namespace

ScriptedPeer::ScriptedPeer(const QString &id, Credentials credentials)
    : m_credentials(std::move(credentials))
    , m_identity{{"deviceId", id},
                 {"deviceName", "Desk"},
                 {"deviceType", "desktop"},
                 {"protocolVersion", 7}}
{
}

ScriptedPeer::~ScriptedPeer()
{
    replaceSocket(nullptr);
}

void ScriptedPeer::setIdentityValue(const QString &key, const QJsonValue &value)
{
    m_identity.insert(key, value);
}

QByteArray ScriptedPeer::identityLine(int tcpPort) const
{
    QJsonObject body = m_identity;
    if (tcpPort != 0)
        body.insert("tcpPort", tcpPort);
    return R"({"id":"1","type":"tethra.identity","body":)" + compact(body) + "}\n";
}

bool ScriptedPeer::linkWith(const Machine &machine)
{
    return awaitConnectionFrom(machine) && encrypt();
}

bool ScriptedPeer::awaitConnectionFrom(const Machine &machine)
{
    m_remoteAddress = machine.address();

    Listener listener;
    QUdpSocket().writeDatagram(identityLine(listener.serverPort()), m_remoteAddress, FirstPort);
    if (!waitUntil([&listener] { return listener.descriptor >= 0; }))
        return false;

    replaceSocket(new QSslSocket);
    m_socket->setSocketDescriptor(listener.descriptor);
    if (!waitUntil([this] { return m_socket->canReadLine(); }))
        return false;

    m_remoteIdentity = json(m_socket->readLine())["body"].toObject();
    return true;
}

bool ScriptedPeer::encrypt()
{
    if (!isConnected())
        return false;
    m_socket->startClientEncryption();
    return awaitHandshake();
}

bool ScriptedPeer::connectTo(const Machine &machine)
{
    m_remoteAddress = machine.address();

    replaceSocket(new QSslSocket);
    m_socket->connectToHost(m_remoteAddress, FirstPort);
    if (!m_socket->waitForConnected(PatienceMs))
        return false;

    m_socket->write(identityLine());
    m_socket->flush();
    m_socket->startServerEncryption();
    return awaitHandshake();
}

bool ScriptedPeer::pairWith(const Machine &machine)
{
    if (!isConnected() && !linkWith(machine))
        return false;

    send("tethra.pair", R"({"pair":true})");
    const BusObject device = machine.device(id());
    if (!waitUntil([&device] { return device.property("hasPairingRequests").toBool(); }))
        return false;

    device.call("acceptPairing");
    return takeBody("tethra.pair")["pair"].toBool();
}

bool ScriptedPeer::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void ScriptedPeer::closeLink()
{
    m_socket->flush();
    m_socket->disconnectFromHost();
    if (!waitUntil([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; }))
        failTest("The link does not close");
}

void ScriptedPeer::send(const QString &type, const QByteArray &body)
{
    sendRaw(R"({"id":"1","type":")" + type.toUtf8() + R"(","body":)" + body + "}\n");
}

void ScriptedPeer::send(const QString &type, const QJsonObject &body)
{
    send(type, compact(body));
}

void ScriptedPeer::sendRaw(const QByteArray &bytes)
{
    if (isConnected())
        m_socket->write(bytes);
}

QJsonObject ScriptedPeer::takePacket(const QString &type, int timeoutMs)
{
    if (waitUntil([&] { return !m_inbox[type].isEmpty(); }, timeoutMs))
        return m_inbox[type].takeFirst();
    failTest("No packet of type " + type);
    return {};
}

QList<QJsonObject> ScriptedPeer::takeBodies(const QString &type)
{
    QList<QJsonObject> bodies;
    for (const QJsonObject &packet : m_inbox.take(type))
        bodies.append(packet["body"].toObject());
    return bodies;
}

bool ScriptedPeer::sync()
{
    // Packets are handled in order, and this one is always answered and changes nothing.
    send("tethra.sftp.request");
    return !takePacket("tethra.sftp").isEmpty();
}

void ScriptedPeer::sendWithPayload(const QString &type, const QJsonObject &body,
                                   const QByteArray &payload)
{
    PayloadServer *server = announcePayload(type, body, payload.size());
    server->write(payload);
    server->finish();
}

PayloadServer *ScriptedPeer::announcePayload(const QString &type, const QJsonObject &body,
                                             qint64 size)
{
    auto *server = new PayloadServer(m_credentials, this);
    sendAnnouncement(type, body, size, server->serverPort());
    return server;
}

void ScriptedPeer::sendAnnouncement(const QString &type, const QJsonObject &body, qint64 size,
                                    int port)
{
    sendRaw(compact({{"id", "1"},
                     {"type", type},
                     {"body", body},
                     {"payloadSize", size},
                     {"payloadTransferInfo", QJsonObject{{"port", port}}}})
            + '\n');
}

QByteArray ScriptedPeer::fetchPayload(const QJsonObject &packet)
{
    const auto socket = connectToPayload(packet);
    const auto hasEnded = [&socket] {
        return socket->state() == QAbstractSocket::UnconnectedState
            || socket->error() == QAbstractSocket::RemoteHostClosedError;
    };
    if (!waitUntil(hasEnded))
        failTest("The payload does not end");
    return socket->readAll();
}

std::unique_ptr<QSslSocket> ScriptedPeer::connectToPayload(const QJsonObject &packet) const
{
    return connectToPayload(packet, m_remoteAddress);
}

std::unique_ptr<QSslSocket> ScriptedPeer::connectToPayload(const QJsonObject &packet,
                                                           const Machine &machine) const
{
    return connectToPayload(packet, machine.address());
}

std::unique_ptr<QSslSocket> ScriptedPeer::connectToPayload(const QJsonObject &packet,
                                                           const QHostAddress &address) const
{
    auto socket = std::make_unique<QSslSocket>();
    m_credentials.applyTo(socket.get());
    socket->connectToHostEncrypted(address.toString(),
                                   quint16(packet["payloadTransferInfo"]["port"].toInt()));
    return socket;
}

void ScriptedPeer::replaceSocket(QSslSocket *socket)
{
    if (m_socket)
        m_socket->disconnect(this);
    m_socket.reset(socket);
    if (!socket)
        return;

    m_credentials.applyTo(socket);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QSslSocket::readyRead, this, &ScriptedPeer::readPackets);
    });
}

bool ScriptedPeer::awaitHandshake()
{
    return waitUntil([this] { return m_socket->isEncrypted() || !isConnected(); })
        && m_socket->isEncrypted();
}

void ScriptedPeer::readPackets()
{
    while (m_socket->canReadLine()) {
        const QJsonObject packet = json(m_socket->readLine());
        m_inbox[packet["type"].toString()].append(packet);
    }
}
