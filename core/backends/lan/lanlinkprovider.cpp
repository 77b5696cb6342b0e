/*
 * Finds peers by UDP announcements and turns TCP connections with them into encrypted links. On an
 * announcement we connect out, write our identity and act as the TLS server; on a connection that
 * a peer opens to us we read its identity line and act as the TLS client. On both routes the
 * peer's identity waits in m_pendingIdentities, keyed by socket, until the handshake ends in
 * encrypted(), and addLink() then makes a link or hands the socket to the one that exists. A
 * connection that is given up before that goes through discard(). When a link to a paired device
 * ends, the relink announcer can start a new round of announcements.
 */
#include "lanlinkprovider.h"

#include "certificatepinning.h"
#include "core/corelogging.h"
#include "core/daemon.h"
#include "core/protocol.h"
#include "core/tethraconfig.h"
#include "landevicelink.h"
#include "lanpairinghandler.h"
#include "relinkannouncer.h"
#include "server.h"

#include <QMetaEnum>
#include <QNetworkConfigurationManager>
#include <QNetworkDatagram>
#include <QNetworkProxy>

#include <cerrno>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

constexpr int Priority = 100;
constexpr int MaxPendingIdentities = 43;
constexpr int MaxLinksBeforeRefusingStrangers = 43;
constexpr qint64 MaxIdentityLineSize = 8192;
constexpr int MaxDatagramsPerTurn = 64;

// Covers the TCP connect and the TLS handshake together, since it starts before the connect and
// stops only at encryption.
constexpr auto OutgoingHandshakeTimeout = 30s;
// The type is spelled out because count() is passed to a Qt call that takes milliseconds: it gives
// 30000 here, while a plain 30s would give 30.
constexpr std::chrono::milliseconds IdentityWriteTimeout = 30s;

// A silent peer is given up after 10 + 3 * 5 = 25 seconds: ten idle, then three unanswered probes
// five seconds apart.
constexpr int KeepAliveIdleSeconds = 10;
constexpr int KeepAliveIntervalSeconds = 5;
constexpr int KeepAliveProbes = 3;

// The id is the peer's own claim, sent before TLS. For a paired or linked device,
// presentsExpectedCertificate() later holds it against a certificate.
QString deviceIdOf(const NetworkPacket &identity)
{
    return identity.bodyValue<QString>(IdentityKey::DeviceId);
}

NetworkPacket ownIdentity()
{
    NetworkPacket identity;
    NetworkPacket::buildIdentity(&identity);
    return identity;
}

// Qt has no option for the timing of keep-alive, so this goes to the kernel directly. It needs a
// native descriptor, hence a socket that is already connected.
void setTcpOption(const QSslSocket *socket, int option, int value)
{
    ::setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, option, &value, sizeof value);
}

void prepareTcpSocket(QSslSocket *socket)
{
    socket->setProxy(QNetworkProxy::NoProxy);

    // A pointer move must not wait for the acknowledgement of the one before it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // A peer that leaves the network says nothing, and by default is missed after two hours.
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    setTcpOption(socket, TCP_KEEPIDLE, KeepAliveIdleSeconds);
    setTcpOption(socket, TCP_KEEPINTVL, KeepAliveIntervalSeconds);
    setTcpOption(socket, TCP_KEEPCNT, KeepAliveProbes);
}

/// A timer that fires unless the socket is encrypted or gone by then.
QTimer *startHandshakeDeadline(QSslSocket *socket, std::chrono::milliseconds timeout)
{
    // As a child of the socket the timer is deleted with it, so it cannot fire for a socket that
    // no longer exists.
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    // A coarse one may end a connection early by a twentieth of the time.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(socket, &QSslSocket::encrypted, timer, &QTimer::stop);
    // Callers connect to timeout only after this returns. That is early enough, because the timer
    // can fire only from the event loop.
    timer->start(timeout);
    return timer;
}

} // namespace

// Opens nothing yet: the UDP socket is bound and the server starts to listen in onStart(). The
// relink announcer gets a callback to isLinked(), so that it can ask for the state of a device at
// the moment it needs it.
LanLinkProvider::LanLinkProvider(bool testMode, quint16 udpBroadcastPort, quint16 udpListenPort)
    : m_server(new Server(this))
    , m_relinkAnnouncer(
          new RelinkAnnouncer([this](const QString &id) { return isLinked(id); }, this))
    , m_udpBroadcastPort(udpBroadcastPort)
    , m_udpListenPort(udpListenPort)
    , m_testMode(testMode)
{
    m_broadcastTimer.setSingleShot(true);
    m_broadcastTimer.setInterval(0);
    connect(&m_broadcastTimer, &QTimer::timeout, this, &LanLinkProvider::broadcastToNetwork);

    m_udpSocket.setProxy(QNetworkProxy::NoProxy);
    connect(&m_udpSocket, &QUdpSocket::readyRead, this, &LanLinkProvider::udpBroadcastReceived);
    connect(m_server, &Server::newConnection, this, &LanLinkProvider::newConnection);
    connect(m_relinkAnnouncer, &RelinkAnnouncer::announcementDue, this, [this] {
        qCDebug(coreLoggingCategory) << "Announcing again for links that ended";
        onNetworkChange();
    });

    watchNetworkConfigurations();
}

QString LanLinkProvider::name() const
{
    return QStringLiteral("LanLinkProvider");
}

int LanLinkProvider::priority()
{
    return Priority;
}

// This, dropPairing() and routePairingPacket() all get their handler from createPairingHandler(),
// so the user's requests and the peer's answers for one device meet in the same object.
void LanLinkProvider::beginPairing(DeviceLink *link)
{
    createPairingHandler(link)->requestPairing();
}

void LanLinkProvider::dropPairing(DeviceLink *link)
{
    // A device that was paired in an earlier run has no handler yet; one is then made just to
    // unpair it.
    createPairingHandler(link)->unpair();
}

void LanLinkProvider::routePairingPacket(DeviceLink *link, const NetworkPacket &np)
{
    createPairingHandler(link)->packetReceived(np);
}

// LanDeviceLink sets up its payload sockets through here too, so that they follow the same
// certificate rules as the links.
void LanLinkProvider::configureSslSocket(QSslSocket *socket, const QString &deviceId,
                                         bool isDeviceTrusted)
{
    CertificatePinning::configure(socket, deviceId, isDeviceTrusted);
}

void LanLinkProvider::onNetworkChange()
{
    // The timer has an interval of zero and fires on a later turn of the event loop, so several
    // calls within one turn lead to one round of announcements.
    if (m_broadcastTimer.isActive())
        qCDebug(coreLoggingCategory) << "Preventing duplicate broadcasts";
    else
        m_broadcastTimer.start();
}

void LanLinkProvider::onStart()
{
    // The store has told the user why, when it read the identity at the start.
    if (!TethraConfig::instance().hasIdentity()) {
        qCWarning(coreLoggingCategory) << "Linking with no device, for want of an own identity";
        return;
    }

    const QHostAddress address(m_testMode ? QHostAddress::LocalHost : QHostAddress::Any);

    // A resume can be announced without a sleep before it, and must leave the sockets as they are.
    if (m_udpSocket.state() != QAbstractSocket::BoundState
        && !m_udpSocket.bind(address, m_udpListenPort, QUdpSocket::ShareAddress)) {
        // This does not end the start, as a missing TCP port does: announcements of others go
        // unheard, but peers can still connect to the server.
        qCCritical(coreLoggingCategory)
            << "Failed to bind UDP socket on port" << m_udpListenPort << "with error"
            << QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(m_udpSocket.error());
    }
    if (!m_server->isListening())
        m_tcpPort =
            m_server->listenInRange(address, Protocol::FirstLinkPort, Protocol::LastLinkPort);

    // If the server was listening already, m_tcpPort still holds its port from the earlier start.
    if (m_tcpPort == 0) {
        qCCritical(coreLoggingCategory) << "Error opening a port in range"
                                        << Protocol::FirstLinkPort << "-" << Protocol::LastLinkPort;
        return;
    }

    // Comes last because peers answer an announcement by connecting to the port it names, which
    // must be open by then.
    onNetworkChange();
    qCDebug(coreLoggingCategory) << "LanLinkProvider started";
}

void LanLinkProvider::onStop()
{
    m_udpSocket.close();
    m_server->closeAll();
    // With no port, emitIdentityDatagrams() does nothing, so an outgoing attempt that fails after
    // the stop does not announce us either.
    m_tcpPort = 0;
    qCDebug(coreLoggingCategory) << "LanLinkProvider stopped";
}

// Qt 5.15 deprecates these classes in favour of ones that only Qt 6 has.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
void LanLinkProvider::watchNetworkConfigurations()
{
    auto *manager = new QNetworkConfigurationManager(this);
    connect(manager, &QNetworkConfigurationManager::configurationChanged, this,
            [this, last = QNetworkConfiguration()](const QNetworkConfiguration &config) mutable {
                // The lambda keeps the last active configuration between calls, so repeated
                // reports about the same one are passed over: A, A, B leads to two calls, not
                // three.
                if (config != last && config.state() == QNetworkConfiguration::Active) {
                    last = config;
                    onNetworkChange();
                }
            });
}
QT_WARNING_POP

void LanLinkProvider::broadcastToNetwork()
{
    // The timer may have been started before onStop() and fire after it.
    if (!m_server->isListening())
        return;
    qCDebug(coreLoggingCategory) << "Broadcasting identity packet";
    emitIdentityDatagrams(getBroadcastAddresses());
}

QList<QHostAddress> LanLinkProvider::getBroadcastAddresses() const
{
    QList<QHostAddress> addresses{m_testMode ? QHostAddress::LocalHost : QHostAddress::Broadcast};
    for (const QString &entry : TethraConfig::instance().customDevices()) {
        // Only literal addresses are accepted, as QHostAddress resolves no names: an entry such as
        // "laptop" gives a null address and is skipped with a warning.
        if (const QHostAddress address(entry); !address.isNull())
            addresses.append(address);
        else
            qCWarning(coreLoggingCategory) << "Invalid custom device address" << entry;
    }
    return addresses;
}

// Serves whole rounds as well as the two fallbacks, which name a single host that we could not
// connect to and that may be able to connect to us.
void LanLinkProvider::emitIdentityDatagrams(const QList<QHostAddress> &destinations)
{
    // While we sleep there is no port to name, and writing would bind the socket to a random one.
    if (m_tcpPort == 0)
        return;

    NetworkPacket identity = ownIdentity();
    identity.setBodyValue<int>(IdentityKey::TcpPort, m_tcpPort);

    const QByteArray datagram = identity.serialize();
    bool isEveryOneSent = true;
    for (const QHostAddress &destination : destinations) {
        // A failure does not end the loop, so the other destinations still get their datagram.
        // errno is passed on at once, before another call can change it.
        if (m_udpSocket.writeDatagram(datagram, destination, m_udpBroadcastPort) < 0) {
            // Qt words most failures alike; the system's error tells them apart.
            reportDatagramFailure(destination, errno);
            isEveryOneSent = false;
        }
    }
    if (isEveryOneSent)
        m_datagramFailure.clear();
}

/// Once for each reason, however many datagrams and rounds fail for it, and again once a round has
/// gone out whole.
void LanLinkProvider::reportDatagramFailure(const QHostAddress &destination, int error)
{
    const QString reason =
        m_udpSocket.errorString() + QStringLiteral(" (%1)").arg(qt_error_string(error));
    // Only the latest reason is remembered, and it is stored in the same step as the comparison:
    // failures A, A, B give two warnings, A, B, A give three.
    if (reason == std::exchange(m_datagramFailure, reason))
        return;
    qCWarning(coreLoggingCategory)
        << "Could not announce this device to" << destination << ":" << reason;
}

void LanLinkProvider::udpBroadcastReceived()
{
    // What is left is reported again. Without the limit, a flood would starve the links.
    for (int i = 0; i < MaxDatagramsPerTurn && m_udpSocket.hasPendingDatagrams(); ++i) {
        // Taken from the queue before it is judged, so an ignored datagram counts towards the
        // limit too and does not block those behind it. Outside test mode, those from loopback are
        // ignored.
        const QNetworkDatagram datagram = m_udpSocket.receiveDatagram();
        if (m_testMode || !datagram.senderAddress().isLoopback())
            handleAnnouncement(datagram.data(), datagram.senderAddress());
    }
}

// On this route the datagram is the only source of the peer's identity: over TCP we send ours, and
// TLS begins right after it. Hence it is checked in full before a socket is made.
void LanLinkProvider::handleAnnouncement(const QByteArray &datagram, const QHostAddress &sender)
{
    NetworkPacket identity;
    if (!NetworkPacket::unserialize(datagram, &identity)) {
        qCDebug(coreLoggingCategory) << "Could not unserialize UDP packet";
        return;
    }
    if (identity.type() != PacketType::Identity) {
        qCDebug(coreLoggingCategory) << "Received a UDP packet of wrong type" << identity.type();
        return;
    }
    // A broadcast also comes back to its sender, and we must not connect to ourselves.
    if (deviceIdOf(identity) == TethraConfig::instance().deviceId())
        return;

    // Read wide and checked before it is narrowed to 16 bits, where 65536 + n would turn into port
    // n.
    const auto port = identity.bodyValue<qint64>(IdentityKey::TcpPort);
    if (port < Protocol::FirstLinkPort || port > Protocol::LastLinkPort) {
        qCDebug(coreLoggingCategory) << "TCP port outside of tethra's range";
        return;
    }
    if (!admitsIdentity(identity, "received via UDP"))
        return;

    auto *socket = new QSslSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    // Stored before the connect, since the handlers below look up the sender for the fallback and
    // the identity for the handshake.
    m_pendingIdentities.insert(socket, {identity, sender});

    connect(socket, &QSslSocket::connected, this, [this, socket] { tcpSocketConnected(socket); });
    connect(socket, &QSslSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError error) { connectError(socket, error); });
    connect(startHandshakeDeadline(socket, OutgoingHandshakeTimeout), &QTimer::timeout, this,
            [this, socket, sender] {
                qCDebug(coreLoggingCategory) << "Giving up on the silent host" << sender;
                discard(socket);
            });
    // Started only when the handlers are in place, so that an early failure reaches
    // connectError().
    socket->connectToHost(sender, quint16(port));
}

bool LanLinkProvider::admitsIdentity(const NetworkPacket &identity, const char *route) const
{
    if (deviceIdOf(identity).isEmpty()) {
        qCWarning(coreLoggingCategory) << "Ignoring an identity without a device id" << route;
        return false;
    }
    // Both routes share this limit: with 42 entries one more is admitted, with 43 it is refused.
    // An entry is freed when its handshake ends or its socket is discarded.
    if (m_pendingIdentities.size() >= MaxPendingIdentities) {
        qCWarning(coreLoggingCategory)
            << "Too many remembered identities, ignoring" << deviceIdOf(identity) << route;
        return false;
    }
    return true;
}

void LanLinkProvider::tcpSocketConnected(QSslSocket *socket)
{
    // The fallback for a failed connect no longer applies. Left connected, an error during the
    // write below would announce and discard here as well as in connectError().
    disconnect(socket, &QSslSocket::errorOccurred, this, nullptr);
    prepareTcpSocket(socket);

    socket->write(ownIdentity().serialize());
    // Blocks until the kernel has taken the line, which has to leave in plain text before
    // encryption starts.
    if (!socket->waitForBytesWritten(int(IdentityWriteTimeout.count()))) {
        qCDebug(coreLoggingCategory) << "Fallback (2), try reverse connection (send udp packet)";
        emitIdentityDatagrams({m_pendingIdentities.value(socket).sender});
        discard(socket);
        return;
    }

    qCDebug(coreLoggingCategory) << "TCP connection done (i'm the existing device)";
    // Connected only after the wait, so that a connection lost during it is dealt with once, by
    // the branch above.
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { discard(socket); });
    if (prepareHandshake(socket)) {
        qCDebug(coreLoggingCategory) << "Starting server ssl (I'm the client TCP socket)";
        // The TLS roles are the reverse of the TCP ones: who connected is the TLS server.
        // dataReceived() takes the opposite role for accepted sockets, and both ends must agree on
        // this.
        socket->startServerEncryption();
    }
}

void LanLinkProvider::connectError(QSslSocket *socket, QAbstractSocket::SocketError socketError)
{
    qCDebug(coreLoggingCategory) << "Socket error" << socketError;
    qCDebug(coreLoggingCategory) << "Fallback (1), try reverse connection (send udp packet)"
                                 << socket->errorString();
    // The sender has to be looked up before discard() removes the entry.
    emitIdentityDatagrams({m_pendingIdentities.value(socket).sender});
    discard(socket);
}

void LanLinkProvider::newConnection()
{
    qCDebug(coreLoggingCategory) << "LanLinkProvider newConnection";

    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QSslSocket *socket = m_server->nextPendingConnection()) {
        prepareTcpSocket(socket);
        connect(socket, &QSslSocket::disconnected, this, [this, socket] { discard(socket); });
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { dataReceived(socket); });
        connect(startHandshakeDeadline(socket, Protocol::LinkHandshakeTimeout), &QTimer::timeout,
                this, [this, socket] { giveUpOnAccepted(socket); });
    }
}

/// Says which step was not done in time: an identity is taken as soon as its line is whole.
void LanLinkProvider::giveUpOnAccepted(QSslSocket *socket)
{
    // An entry exists only once an identity was admitted, so a peer whose line was refused counts
    // as having sent none.
    if (m_pendingIdentities.contains(socket)) {
        qCWarning(coreLoggingCategory) << "LanLinkProvider/newConnection: Host timed out in the "
                                          "TLS handshake, after sending its identity."
                                       << socket->peerAddress();
    } else {
        qCWarning(coreLoggingCategory)
            << "LanLinkProvider/newConnection: Host timed out without sending any identity."
            << socket->peerAddress();
    }
    discard(socket);
}

void LanLinkProvider::dataReceived(QSslSocket *socket)
{
    // Checked before looking for a line end, so that a peer that never sends one cannot make us
    // buffer on: 8192 bytes may wait for the rest, 8193 end the connection.
    if (socket->bytesAvailable() > MaxIdentityLineSize) {
        qCWarning(coreLoggingCategory) << "LanLinkProvider/newConnection: Suspiciously long "
                                          "identity package received. Closing connection."
                                       << socket->peerAddress() << socket->bytesAvailable();
        discard(socket);
        return;
    }
    if (!socket->canReadLine())
        return;

    const QByteArray line = socket->readLine();
    qCDebug(coreLoggingCategory) << "LanLinkProvider received reply:" << line;

    NetworkPacket identity;
    // The socket stays open and may still send a proper line, until its handshake deadline runs
    // out.
    if (!NetworkPacket::unserialize(line, &identity))
        return;
    if (identity.type() != PacketType::Identity) {
        qCWarning(coreLoggingCategory)
            << "LanLinkProvider/newConnection: Expected identity, received " << identity.type();
        return;
    }
    if (!admitsIdentity(identity, "received via TCP"))
        return;

    // The sender is left empty, as only the fallbacks of the outgoing route use it.
    m_pendingIdentities.insert(socket, {identity, {}});
    // After the handshake, readyRead stands for decrypted data, which belongs to the link's own
    // reader and must not be taken for an identity.
    disconnect(socket, &QSslSocket::readyRead, this, nullptr);
    if (prepareHandshake(socket)) {
        qCDebug(coreLoggingCategory) << "Starting client ssl (but I'm the server TCP socket)";
        socket->startClientEncryption();
    }
}

/// Readies the socket for TLS, or discards it when its peer cannot be served.
bool LanLinkProvider::prepareHandshake(QSslSocket *socket)
{
    // This is a copy; the entry itself stays in the map, so a handshake under way keeps counting
    // against the limit.
    const PendingConnect pending = m_pendingIdentities.value(socket);
    const NetworkPacket &identity = pending.identity;
    if (identity.bodyValue<int>(IdentityKey::ProtocolVersion) < Protocol::FirstVersionWithTls) {
        qWarning() << identity.bodyValue<QString>(IdentityKey::DeviceName)
                   << "uses an old protocol version, this won't work";
        discard(socket);
        // Tells the caller not to start encryption on a socket that is about to be deleted.
        return false;
    }

    const QString deviceId = deviceIdOf(identity);
    const bool isTrusted = TethraConfig::instance().isTrusted(deviceId);
    // Must be done before the caller starts encryption, since the handshake runs under these
    // settings.
    configureSslSocket(socket, deviceId, isTrusted);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { encrypted(socket); });

    if (isTrusted) {
        connect(socket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), this,
                [this, socket, deviceId] { refuseUnlessPinned(socket, deviceId); });
    }
    return true;
}

/// The handshake of a paired device fails by itself unless it presents its pinned certificate;
/// this only tells why.
void LanLinkProvider::refuseUnlessPinned(const QSslSocket *socket, const QString &deviceId) const
{
    if (!CertificatePinning::presents(*socket,
                                      TethraConfig::instance().trustedCertificate(deviceId)))
        CertificatePinning::reportRefusal(deviceId, Server::plainAddress(socket->peerAddress()),
                                          isLinkedAsPaired(deviceId));
}

bool LanLinkProvider::isLinkedAsPaired(const QString &deviceId) const
{
    const QSslCertificate pinned = TethraConfig::instance().trustedCertificate(deviceId);
    // isLinked() comes first because it ensures that there is a link to dereference. The null
    // check keeps a missing pin from matching a link that has no certificate either.
    return isLinked(deviceId) && !pinned.isNull()
        && m_links.value(deviceId)->certificate() == pinned;
}

void LanLinkProvider::encrypted(QSslSocket *socket)
{
    qCDebug(coreLoggingCategory) << "Socket successfully established an SSL connection";
    Q_ASSERT(socket->mode() != QSslSocket::UnencryptedMode);

    // Taken out rather than read, which frees its place for another handshake.
    const NetworkPacket identity = m_pendingIdentities.take(socket).identity;
    const QString deviceId = deviceIdOf(identity);

    // An ended link stays in the map until its scheduled deletion. Deleting it now runs
    // deviceLinkDestroyed() at once, which removes the entry, so that the socket gets a new link
    // instead of being adopted by one about to go.
    if (const LanDeviceLink *link = m_links.value(deviceId); link && link->hasEnded())
        delete link;

    if (!presentsExpectedCertificate(socket, deviceId)) {
        qCWarning(coreLoggingCategory)
            << "Got connection for the same deviceId but certificates don't match. Ignoring "
            << deviceId;
        discard(socket);
        return;
    }
    addLink(deviceId, socket, identity);
}

bool LanLinkProvider::presentsExpectedCertificate(const QSslSocket *socket,
                                                  const QString &deviceId) const
{
    const QSslCertificate presented = socket->peerCertificate();
    // This holds for unpaired devices too: while a link exists, a connection under the same id has
    // to show the certificate of that link.
    if (const LanDeviceLink *link = m_links.value(deviceId);
        link && link->certificate() != presented) {
        return false;
    }

    // Trust may have been granted while this handshake was under way.
    const TethraConfig &config = TethraConfig::instance();
    return !config.isTrusted(deviceId)
        || CertificatePinning::presents(*socket, config.trustedCertificate(deviceId));
}

/// Closes a connection that has not become a link. It is not aborted here and now, because most
/// callers are inside one of the socket's own signals.
void LanLinkProvider::discard(QSslSocket *socket)
{
    m_pendingIdentities.remove(socket);
    // Cuts the provider off from the socket's signals, so that a disconnect during deletion does
    // not lead back here. A second call before the deletion changes nothing.
    socket->disconnect(this);
    socket->deleteLater();
}

void LanLinkProvider::addLink(const QString &deviceId, QSslSocket *socket,
                              const NetworkPacket &identity)
{
    LanDeviceLink *link = m_links.value(deviceId);
    // Paired devices count towards the limit but are not refused by it: with 43 links of whatever
    // kind, a stranger is turned away, while a paired device or one that already has a link gets
    // through.
    if (!link && m_links.size() >= MaxLinksBeforeRefusingStrangers
        && !TethraConfig::instance().isTrusted(deviceId)) {
        qCWarning(coreLoggingCategory)
            << "Too many unpaired devices to remember them all. Ignoring " << deviceId;
        discard(socket);
        return;
    }

    // The link owns the socket from here on. Our handler for disconnected would otherwise discard
    // it under the link's hands.
    socket->disconnect(this);
    if (link) {
        // The link object stays the same, so whoever holds it, such as its pairing handler,
        // carries on over the new connection.
        link->adoptSocket(socket);
        // Two devices that announce themselves at the same moment connect to each other twice, and
        // each may close the connection that the other keeps.
        m_relinkAnnouncer->announceUnlessLinked(deviceId);
    } else {
        link = new LanDeviceLink(deviceId, this, socket);
        connect(link, &QObject::destroyed, this, &LanLinkProvider::deviceLinkDestroyed);
        m_links.insert(deviceId, link);
    }
    // Emitted for an adopted socket as well, since the peer's identity may have changed since the
    // last connection.
    Q_EMIT onConnectionReceived(identity, link);
}

bool LanLinkProvider::isLinked(const QString &deviceId) const
{
    const LanDeviceLink *link = m_links.value(deviceId);
    // A link that has ended is still in the map until it is destroyed, but nothing can be sent on
    // it any more.
    return link && !link->hasEnded();
}

void LanLinkProvider::deviceLinkDestroyed(QObject *destroyedDeviceLink)
{
    // When destroyed is emitted only the QObject part of the link is left, so the id comes from a
    // property and not from deviceId().
    const QString deviceId = destroyedDeviceLink->property(DeviceLink::DeviceIdProperty).toString();
    Q_ASSERT(m_links.value(deviceId) == destroyedDeviceLink);
    // Has to go before the announcer is called, because isLinked() would otherwise read the
    // destroyed link.
    m_links.remove(deviceId);
    // Handlers are looked up by device id, so a leftover entry would serve the next link with a
    // handler made for this one.
    m_pairingHandlers.remove(deviceId);

    // However it ended, a paired device may be waiting to be found, and would not know that it
    // has to announce itself.
    if (TethraConfig::instance().isTrusted(deviceId))
        m_relinkAnnouncer->announceUnlessLinked(deviceId);
}

LanPairingHandler *LanLinkProvider::createPairingHandler(DeviceLink *link)
{
    // A reference into the map: a new id gets a null entry, and the assignment below stores the
    // handler there.
    LanPairingHandler *&handler = m_pairingHandlers[link->deviceId()];
    if (!handler) {
        handler = new LanPairingHandler(link);
        qCDebug(coreLoggingCategory) << "creating pairing handler for" << link->deviceId();
        // Connected only on creation; doing it at each lookup would repeat every error to the
        // link.
        connect(handler, &LanPairingHandler::pairingError, link, &DeviceLink::pairingError);
    }
    return handler;
}
