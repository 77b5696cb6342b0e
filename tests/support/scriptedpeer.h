#pragma once

#include "credentials.h"
#include "payloadserver.h"
#include "testing.h"

#include <QJsonObject>
#include <QSslSocket>

#include <memory>

class Machine;

/// The other end of a link, within the test program. It speaks literal JSON over real sockets and
/// shares no code with Moorline, so that a mistake made by both ends cannot hide.
///
/// Whatever waits runs the event loop, and fails the test if it waits in vain.
class ScriptedPeer : public QObject
{
    Q_OBJECT

public:
    /// Its name is "Desk", and it lists no capabilities, which gets it every plugin.
    explicit ScriptedPeer(const QString &id = "desk",
                          Credentials credentials = Credentials::named("desk"));
    ~ScriptedPeer() override;

    QString id() const { return m_identity["deviceId"].toString(); }
    const Credentials &credentials() const { return m_credentials; }
    /// An undefined value removes the key.
    void setIdentityValue(const QString &key, const QJsonValue &value);
    QByteArray identityLine(int tcpPort = 0) const;
    /// The body of the identity that Moorline sent on a connection that it opened.
    QJsonObject remoteIdentity() const { return m_remoteIdentity; }

    /// Announces itself and serves the connection that Moorline opens. Returns whether the
    /// handshake succeeded at this end, which is the first to finish.
    [[nodiscard]] bool linkWith(const Machine &machine);
    /// The two halves of linkWith().
    [[nodiscard]] bool awaitConnectionFrom(const Machine &machine);
    [[nodiscard]] bool encrypt();
    /// Links the other way round, by opening the connection itself.
    [[nodiscard]] bool connectTo(const Machine &machine);
    /// Links unless it is linked, asks to pair and has the request accepted over the bus.
    [[nodiscard]] bool pairWith(const Machine &machine);

    bool isConnected() const;
    void closeLink();
    QSslSocket *socket() const { return m_socket.get(); }

    /// The body is JSON text.
    void send(const QString &type, const QByteArray &body = "{}");
    void send(const QString &type, const QJsonObject &body);
    void sendRaw(const QByteArray &bytes);

    /// Waits for the oldest packet of this type that has not been taken.
    QJsonObject takePacket(const QString &type, int timeoutMs = PatienceMs);
    QJsonObject takeBody(const QString &type) { return takePacket(type)["body"].toObject(); }
    /// The bodies of this type that have arrived so far. Does not wait.
    QList<QJsonObject> takeBodies(const QString &type);
    /// For a paired peer: returns once Moorline has handled everything sent so far, and its answers
    /// have arrived. This is how a test shows that something did *not* happen.
    [[nodiscard]] bool sync();

    /// Sends a packet with a payload, all of it.
    void sendWithPayload(const QString &type, const QJsonObject &body, const QByteArray &payload);
    /// Announces a payload that the test then feeds to the returned server, a child of the peer.
    PayloadServer *announcePayload(const QString &type, const QJsonObject &body, qint64 size);
    void sendAnnouncement(const QString &type, const QJsonObject &body, qint64 size, int port);

    /// Receives the whole payload of a packet from takePacket().
    QByteArray fetchPayload(const QJsonObject &packet);
    std::unique_ptr<QSslSocket> connectToPayload(const QJsonObject &packet) const;
    /// For a peer without a link to the machine, such as a stranger after another's payload.
    std::unique_ptr<QSslSocket> connectToPayload(const QJsonObject &packet,
                                                 const Machine &machine) const;

private:
    std::unique_ptr<QSslSocket> connectToPayload(const QJsonObject &packet,
                                                 const QHostAddress &address) const;
    void replaceSocket(QSslSocket *socket);
    bool awaitHandshake();
    void readPackets();

    const Credentials m_credentials;
    QJsonObject m_identity;
    QJsonObject m_remoteIdentity;
    QHostAddress m_remoteAddress;
    std::unique_ptr<QSslSocket> m_socket;
    QHash<QString, QList<QJsonObject>> m_inbox;
};
