#include "landevicelink.h"

#include "compositeuploadjob.h"
#include "core/corelogging.h"
#include "core/protocol.h"
#include "core/tethraconfig.h"
#include "deliverywatcher.h"
#include "lanlinkprovider.h"
#include "payloadsocket.h"
#include "peerintake.h"
#include "server.h"
#include "socketlinereader.h"
#include "uploadjob.h"

#include <KLocalizedString>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

#include <limits>

using namespace std::chrono_literals;

namespace {

/// What a peer that is not paired may make us hold, of its input or of our answers.
constexpr qint64 UnpairedBacklogLimit = 1024 * 1024;
/// Beyond this, a sender that is faster than our disk has to wait.
constexpr qint64 PayloadReadBufferSize = 512 * 1024;
/// A peer leaves its old connection before it opens the new one, so whatever it sent on the old one
/// is on its way by the time the new one is adopted; a LAN brings it in far less, retransmissions
/// included. Lines of the new connection wait meanwhile, and without a limit an old connection that
/// the peer abandoned without a word would hold them until keep-alive gives up on it, after 25 s.
constexpr std::chrono::milliseconds FormerConnectionSilence = 1s;
/// What the socket is given of the queue at a time, once it has handed the last of it to the
/// kernel. It is as much as an upload writes at a time, for the same reasons; and it is all that a
/// packet can lose after it was given, since only the socket's buffers hold it then.
constexpr qint64 FeedSize = 64 * 1024;
/// What the peer took within the last one or two of these counts in its favour against the bound:
/// a peer that reads quickly through a burst may have that much more waiting for it, as long as it
/// goes on taking it. At most the bound itself counts so, so that a peer that stops at full speed
/// costs at most twice the bound.
constexpr std::chrono::milliseconds IntakeSpan = 1s;

/// For anything but a port number this is 0, to which no connection succeeds.
quint16 announcedPort(const NetworkPacket &np)
{
    const qint64 port = np.payloadTransferInfo().value("port").toLongLong();
    return port > 0 && port <= std::numeric_limits<quint16>::max() ? quint16(port) : 0;
}

/// What waits for the peer on a connection: in the TLS socket, not yet encrypted, and encrypted but
/// not yet taken by the kernel.
qint64 unsentBytes(const QSslSocket &socket)
{
    return socket.bytesToWrite() + socket.encryptedBytesToWrite();
}

} // namespace

LanDeviceLink::LanDeviceLink(const QString &deviceId, LanLinkProvider *parent, QSslSocket *socket)
    : DeviceLink(deviceId, parent)
{
    m_backlogSilence.setSingleShot(true);
    m_backlogSilence.setTimerType(Qt::PreciseTimer);
    m_backlogSilence.setInterval(Protocol::LinkSilenceLimit);
    connect(&m_backlogSilence, &QTimer::timeout, this, [this] {
        qCWarning(coreLoggingCategory)
            << "Closing the link of" << this->deviceId() << "which took nothing of" << backlog()
            << "bytes for" << Protocol::LinkSilenceLimit.count() << "s";
        closeAsGone();
    });
    adoptSocket(socket);
}

void LanDeviceLink::adoptSocket(QSslSocket *socket)
{
    if (m_reader && unsentBytes(*this->socket()) == 0)
        dropHandedOver();
    SocketLineReader *previous = std::exchange(m_reader, new SocketLineReader(socket, this));
    connect(m_reader, &SocketLineReader::readyRead, this, &LanDeviceLink::scheduleNextLine);
    connect(socket, &QSslSocket::readyRead, this, &LanDeviceLink::closeIfOverburdened);
    connect(socket, &QSslSocket::disconnected, this, &LanDeviceLink::scheduleNextLine);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] {
        if (socket == this->socket()) {
            feed();
            watchBacklog();
        }
    });

    if (previous) {
        // The peer should see the new handshake end before it sees the old connection close.
        socket->flush();
        retire(previous);
    }
    restartIntake();

    const bool isPaired = TethraConfig::instance().isTrusted(deviceId());
    DeviceLink::applyPairState(isPaired ? Trusted : NotTrusted);
    feed();
    watchBacklog();

    // Once the provider has given a new link to its device, which sends on it from then on.
    QMetaObject::invokeMethod(
        this, [this] { CompositeUploadJob::deviceConnected(deviceId(), hostAddress()); },
        Qt::QueuedConnection);
}

QHostAddress LanDeviceLink::hostAddress() const
{
    const QHostAddress address = m_reader->peerAddress();
    const QHostAddress plain = Server::plainAddress(address);
    if (plain != address)
        qCDebug(coreLoggingCategory) << "Converting IPv6" << address << "to IPv4" << plain;
    return plain;
}

QString LanDeviceLink::name() const
{
    return QStringLiteral("LanLink");
}

bool LanDeviceLink::sendPacket(NetworkPacket &np)
{
    // An empty payload needs no connection. An empty file still takes its turn among the others.
    if (np.payload() && (np.hasPayload() || np.type() == PacketType::ShareRequest)) {
        startUpload(np);
        return true;
    }

    if (m_hasEnded || socket()->state() != QAbstractSocket::ConnectedState)
        return false;

    // A packet that would take the backlog beyond its bound is not queued, and is reported as not
    // sent. The link ends with what waited, as when its peer goes.
    QByteArray line = np.serialize();
    if (!m_outbox.empty() && isOverburdenedWith(line.size())) {
        qCWarning(coreLoggingCategory) << "Closing the link of" << deviceId() << "which holds"
                                       << m_waitingBytes << "bytes that its peer has not taken";
        closeAsGone();
        return false;
    }
    m_waitingBytes += line.size();
    m_longestWaiting = std::max(m_longestWaiting, qint64(line.size()));
    m_outbox.push_back({std::move(line), np.id()});
    feed();
    watchBacklog();
    return true;
}

void LanDeviceLink::beginPairing()
{
    if (ensureCertificate())
        lanProvider()->beginPairing(this);
}

void LanDeviceLink::dropPairing()
{
    lanProvider()->dropPairing(this);
}

void LanDeviceLink::applyPairState(PairStatus status)
{
    if (status == Trusted && !ensureCertificate())
        return;
    DeviceLink::applyPairState(status);
}

QSslCertificate LanDeviceLink::certificate() const
{
    return socket()->peerCertificate();
}

void LanDeviceLink::dataReceived()
{
    m_nextLineScheduled = false;
    if (m_hasEnded)
        return;

    if (SocketLineReader *reader = nextReader(); reader->hasLines()) {
        handleLine(reader->takeLine(), reader->peerAddress());
        closeIfOverburdened();
    }

    if (nextReader()->hasLines())
        scheduleNextLine();
    else if (m_formerReaders.isEmpty() && socket()->state() == QAbstractSocket::UnconnectedState)
        end();
}

QSslSocket *LanDeviceLink::socket() const
{
    return m_reader->socket();
}

LanLinkProvider *LanDeviceLink::lanProvider() const
{
    return static_cast<LanLinkProvider *>(provider());
}

bool LanDeviceLink::ensureCertificate()
{
    if (!certificate().isNull())
        return true;

    Q_EMIT pairingError(
        i18n("This device cannot be paired because it is running an old version of Tethra."));
    return false;
}

/// The lines of a former connection come first, so that the peer's packets keep their order across
/// a reconnection. It is read until it ends, or falls silent, and only then is the new one's turn.
void LanDeviceLink::retire(SocketLineReader *reader)
{
    // Lines of an earlier one would mingle with its lines, and what it holds is all that it sent.
    for (const SocketLineReader *former : std::as_const(m_formerReaders))
        former->socket()->abort();
    m_formerReaders.append(reader);

    auto *silence = new QTimer(reader);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, reader->socket(), &QSslSocket::abort);
    connect(reader->socket(), &QSslSocket::readyRead, silence, qOverload<>(&QTimer::start));
    silence->start(FormerConnectionSilence);
}

/// The oldest reader that may still bring a line. Readers of former connections that have ended
/// and whose lines are handled are deleted, and their sockets with them.
SocketLineReader *LanDeviceLink::nextReader()
{
    while (!m_formerReaders.isEmpty()) {
        SocketLineReader *former = m_formerReaders.first();
        if (former->hasLines() || former->socket()->state() != QAbstractSocket::UnconnectedState)
            return former;
        delete m_formerReaders.takeFirst();
    }
    return m_reader;
}

void LanDeviceLink::scheduleNextLine()
{
    // One packet per turn of the event loop, so that a burst cannot hold up everything else.
    if (!std::exchange(m_nextLineScheduled, true))
        QMetaObject::invokeMethod(this, &LanDeviceLink::dataReceived, Qt::QueuedConnection);
}

void LanDeviceLink::handleLine(const QByteArray &line, const QHostAddress &peerAddress)
{
    NetworkPacket np;
    NetworkPacket::unserialize(line, &np);

    if (np.type() == PacketType::Pair)
        lanProvider()->routePairingPacket(this, np);
    else if (pairStatus() == NotTrusted || attachPayload(np, peerAddress))
        Q_EMIT receivedPacket(np);
}

bool LanDeviceLink::attachPayload(NetworkPacket &np, const QHostAddress &peerAddress) const
{
    if (np.payloadSize() < NetworkPacket::UnknownSize) {
        qCWarning(coreLoggingCategory)
            << "Dropping" << np.type() << "with the impossible payload size" << np.payloadSize();
        return false;
    }
    if (np.payloadTransferInfo().isEmpty()) {
        if (np.hasPayload()) {
            qCWarning(coreLoggingCategory)
                << "Dropping" << np.type() << "with a payload but no transfer information";
        }
        return !np.hasPayload();
    }

    const auto payload = QSharedPointer<PayloadSocket>::create();
    LanLinkProvider::configureSslSocket(payload.get(), deviceId(), true);
    payload->setProxy(QNetworkProxy::NoProxy);
    payload->setReadBufferSize(PayloadReadBufferSize);
    connect(payload.get(), &QSslSocket::disconnected, payload.get(),
            &QSslSocket::readChannelFinished);
    // Once the packet has been handled: a payload that its receiver does not keep, such as one
    // announced again just after it arrived, is never fetched. A fetch would cost the sender its
    // offer, or hand it the sender's next payload.
    QMetaObject::invokeMethod(
        payload.get(),
        [socket = payload.get(), host = peerAddress.toString(), port = announcedPort(np)] {
            socket->connectToHostEncrypted(host, port);
        },
        Qt::QueuedConnection);

    np.setPayload(payload, np.payloadSize());
    return true;
}

void LanDeviceLink::startUpload(const NetworkPacket &np)
{
    const bool isSharedFile = np.type() == PacketType::ShareRequest && np.payloadSize() >= 0;
    if (isSharedFile && m_gatheringUploadJob) {
        m_gatheringUploadJob->addSubjob(new UploadJob(np));
        return;
    }

    using Kind = CompositeUploadJob::Kind;
    auto *job = new CompositeUploadJob(deviceId(), hostAddress(),
                                       isSharedFile ? Kind::SharedFiles : Kind::Attachment);
    job->addSubjob(new UploadJob(np));
    if (!isSharedFile) {
        job->start();
        return;
    }

    // The files that are shared in one turn of the event loop are one action, which is shown as
    // one transfer. A later action is shown on its own, and sent once those before it have ended.
    job->startInTurn();
    m_gatheringUploadJob = job;
    QMetaObject::invokeMethod(
        this, [this] { m_gatheringUploadJob.clear(); }, Qt::QueuedConnection);
}

void LanDeviceLink::closeIfOverburdened()
{
    if (pairStatus() == Trusted || m_hasEnded)
        return;

    qint64 buffered = 0;
    qint64 unsent = 0;
    for (const SocketLineReader *reader : std::as_const(m_formerReaders)) {
        buffered += reader->bufferedBytes();
        unsent += unsentBytes(*reader->socket());
    }
    buffered += m_reader->bufferedBytes();
    unsent += backlog();
    if (std::max(buffered, unsent) > UnpairedBacklogLimit) {
        qCWarning(coreLoggingCategory)
            << "Closing the link of" << deviceId() << "which is not paired and piles up data";
        end();
    }
}

/// The peer has failed to take what waits only if its kernel holds some of what ours was given: a
/// peer that took all of that keeps up, and what waits is ours still to hand over. Beyond the
/// bound, the largest packet in the queue goes in any case, and the peer may have what it took
/// lately waiting on top.
bool LanDeviceLink::isOverburdenedWith(qint64 lineSize)
{
    m_intake->update();
    if (m_intake->unacknowledged() == 0)
        return false;
    const qint64 allowance =
        Protocol::LinkBacklogLimit + std::max(m_longestWaiting, lineSize) + qint64(recentIntake());
    return m_waitingBytes + lineSize > allowance;
}

/// What the peer acknowledged within the last one or two spans, at most the bound.
quint64 LanDeviceLink::recentIntake()
{
    const quint64 acknowledged = m_intake->acknowledged();
    if (!m_span.isValid() || m_span.hasExpired(2 * IntakeSpan.count())) {
        m_intakeAtFormerSpanStart = m_intakeAtSpanStart = acknowledged;
        m_span.start();
    } else if (m_span.hasExpired(IntakeSpan.count())) {
        m_intakeAtFormerSpanStart = std::exchange(m_intakeAtSpanStart, acknowledged);
        m_span.start();
    }
    return std::min(acknowledged - m_intakeAtFormerSpanStart, quint64(Protocol::LinkBacklogLimit));
}

/// Gives the socket the next lines, once it has handed the last to the kernel. A line may be given
/// in parts; it counts as sent only once the last part has reached the kernel.
void LanDeviceLink::feed()
{
    QSslSocket *const current = socket();
    if (m_hasEnded || current->state() != QAbstractSocket::ConnectedState
        || unsentBytes(*current) > 0) {
        return;
    }

    dropHandedOver();
    qint64 room = FeedSize;
    qint64 skipped = m_givenBytes;
    for (auto line = m_outbox.cbegin(); line != m_outbox.cend() && room > 0; ++line) {
        const qint64 part = std::min(room, line->line.size() - skipped);
        if (current->write(line->line.constData() + skipped, part) != part)
            return;
        m_givenBytes += part;
        room -= part;
        skipped = 0;
    }
}

/// Takes the lines that have wholly reached the kernel out of the queue.
void LanDeviceLink::dropHandedOver()
{
    bool wasLongest = false;
    QStringList sent;
    while (!m_outbox.empty() && m_outbox.front().line.size() <= m_givenBytes) {
        const qint64 size = m_outbox.front().line.size();
        wasLongest = wasLongest || size == m_longestWaiting;
        m_givenBytes -= size;
        m_waitingBytes -= size;
        sent.append(m_outbox.front().packetId);
        m_outbox.pop_front();
    }
    if (wasLongest) {
        m_longestWaiting = 0;
        for (const OutgoingLine &waiting : m_outbox)
            m_longestWaiting = std::max(m_longestWaiting, qint64(waiting.line.size()));
    }
    // Whether the kernel has more to offer is then known before the next poll.
    if (m_outbox.empty())
        m_intake->update();
    for (const QString &packetId : std::as_const(sent))
        Q_EMIT packetSent(packetId);
}

/// For the newest socket. What a former one was given, and did not hand to its kernel, goes again
/// whole on this one, since the peer left that connection.
void LanDeviceLink::restartIntake()
{
    delete m_intake;
    QSslSocket *const current = socket();
    m_intake = new PeerIntake(
        [current = QPointer(current)] { return current ? current->socketDescriptor() : -1; }, this);
    connect(current, &QSslSocket::encryptedBytesWritten, m_intake, &PeerIntake::countWritten);
    connect(m_intake, &PeerIntake::progressed, this, [this] {
        m_backlogSilence.start();
        watchBacklog();
    });
    m_intakeAtSpanStart = m_intakeAtFormerSpanStart = 0;
    m_span.invalidate();
    m_givenBytes = 0;
    m_backlogSilence.stop();
}

/// What waits for the peer: in the queue, and in the kernel unacknowledged.
bool LanDeviceLink::isWaiting() const
{
    return !m_outbox.empty() || m_intake->unacknowledged() > 0;
}

/// What the link holds for the peer on the connection on which packets are sent.
qint64 LanDeviceLink::backlog() const
{
    return m_waitingBytes + unsentBytes(*socket());
}

/// The peer has the silence limit to take something of what waits, from the last time it did.
void LanDeviceLink::watchBacklog()
{
    const bool isWatched = !m_hasEnded && isWaiting();
    m_intake->setWatching(isWatched);
    if (!isWatched)
        m_backlogSilence.stop();
    else if (!m_backlogSilence.isActive())
        m_backlogSilence.start();
}

/// A packet that did not wholly reach the kernel did not reach the peer. One at a time, so that
/// what they hold is not held twice at once.
void LanDeviceLink::reportUnsent()
{
    std::deque<OutgoingLine> unsent = std::exchange(m_outbox, {});
    m_waitingBytes = m_longestWaiting = m_givenBytes = 0;
    if (!unsent.empty()) {
        qCWarning(coreLoggingCategory)
            << "The link of" << deviceId() << "ends with" << unsent.size() << "packets unsent";
    }
    while (!unsent.empty()) {
        NetworkPacket np;
        NetworkPacket::unserialize(unsent.front().line, &np);
        unsent.pop_front();
        Q_EMIT packetNotSent(np);
    }
}

/// Ends the link as when its peer goes: lines that have arrived are still handled. What waits for
/// the peer is dropped, by the kernel as well, since it would otherwise go on offering it.
void LanDeviceLink::closeAsGone()
{
    m_backlogSilence.stop();
    for (const SocketLineReader *reader : readers()) {
        DeliveryWatcher::resetOnClose(reader->socket()->socketDescriptor());
        reader->socket()->abort();
    }
    scheduleNextLine();
}

QList<SocketLineReader *> LanDeviceLink::readers() const
{
    return m_formerReaders + QList{m_reader};
}

void LanDeviceLink::end()
{
    m_hasEnded = true;
    m_intake->setWatching(false);
    reportUnsent();
    deleteLater();
}
