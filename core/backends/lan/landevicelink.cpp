#include "landevicelink.h"

#include "compositeuploadjob.h"
#include "core/corelogging.h"
#include "core/protocol.h"
#include "core/tethraconfig.h"
#include "lanlinkprovider.h"
#include "socketlinereader.h"
#include "uploadjob.h"

#include <KLocalizedString>
#include <QNetworkProxy>
#include <QSslSocket>

#include <limits>

namespace {

/// What a peer that is not paired may make us hold, of its input or of our answers.
constexpr qint64 UnpairedBacklogLimit = 1024 * 1024;
/// Beyond this, a sender that is faster than our disk has to wait.
constexpr qint64 PayloadReadBufferSize = 512 * 1024;

/// For anything but a port number this is 0, to which no connection succeeds.
quint16 announcedPort(const NetworkPacket &np)
{
    const qint64 port = np.payloadTransferInfo().value("port").toLongLong();
    return port > 0 && port <= std::numeric_limits<quint16>::max() ? quint16(port) : 0;
}

} // namespace

LanDeviceLink::LanDeviceLink(const QString &deviceId, LanLinkProvider *parent, QSslSocket *socket)
    : DeviceLink(deviceId, parent)
{
    adoptSocket(socket);
}

void LanDeviceLink::adoptSocket(QSslSocket *socket)
{
    SocketLineReader *previous = std::exchange(m_reader, new SocketLineReader(socket, this));
    m_peerAddress = socket->peerAddress();
    connect(m_reader, &SocketLineReader::readyRead, this, &LanDeviceLink::scheduleNextLine);
    connect(socket, &QSslSocket::readyRead, this, &LanDeviceLink::closeIfOverburdened);
    connect(socket, &QSslSocket::disconnected, this, &LanDeviceLink::scheduleNextLine);

    if (previous) {
        // The peer should see the new handshake end before it sees the old connection close.
        socket->flush();
        previous->socket()->disconnect(this);
        delete previous;
    }

    const bool isPaired = !TethraConfig::instance().trustedCertificate(deviceId()).isNull();
    DeviceLink::applyPairState(isPaired ? Trusted : NotTrusted);
}

QHostAddress LanDeviceLink::hostAddress() const
{
    const QHostAddress &address = m_peerAddress;
    bool isMapped = false;
    const QHostAddress plain(address.toIPv4Address(&isMapped));
    if (address.protocol() != QAbstractSocket::IPv6Protocol || !isMapped)
        return address;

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

    return socket()->state() == QAbstractSocket::ConnectedState
        && socket()->write(np.serialize()) != -1;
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

    // Only now has the device, which listens to the change, been stored as trusted.
    if (status == Trusted) {
        TethraConfig::instance().setTrustedDeviceValue(deviceId(),
                                                       TethraConfig::TrustedCertificateKey,
                                                       QString::fromLatin1(certificate().toPem()));
    }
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

    if (m_reader->hasLines()) {
        handleLine(m_reader->takeLine());
        closeIfOverburdened();
    }

    if (m_reader->hasLines())
        scheduleNextLine();
    else if (socket()->state() == QAbstractSocket::UnconnectedState)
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

void LanDeviceLink::scheduleNextLine()
{
    // One packet per turn of the event loop, so that a burst cannot hold up everything else.
    if (!std::exchange(m_nextLineScheduled, true))
        QMetaObject::invokeMethod(this, &LanDeviceLink::dataReceived, Qt::QueuedConnection);
}

void LanDeviceLink::handleLine(const QByteArray &line)
{
    NetworkPacket np;
    NetworkPacket::unserialize(line, &np);

    if (np.type() == PacketType::Pair)
        lanProvider()->routePairingPacket(this, np);
    else if (pairStatus() == NotTrusted || attachPayload(np))
        Q_EMIT receivedPacket(np);
}

bool LanDeviceLink::attachPayload(NetworkPacket &np) const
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

    const auto payload = QSharedPointer<QSslSocket>::create();
    LanLinkProvider::configureSslSocket(payload.get(), deviceId(), true);
    payload->setProxy(QNetworkProxy::NoProxy);
    payload->setReadBufferSize(PayloadReadBufferSize);
    connect(payload.get(), &QSslSocket::disconnected, payload.get(),
            &QSslSocket::readChannelFinished);
    payload->connectToHostEncrypted(m_peerAddress.toString(), announcedPort(np));

    np.setPayload(payload, np.payloadSize());
    return true;
}

void LanDeviceLink::startUpload(const NetworkPacket &np)
{
    const bool isSharedFile = np.type() == PacketType::ShareRequest && np.payloadSize() >= 0;
    if (isSharedFile && m_sharedUploadJob && m_sharedUploadJob->isBusy()) {
        m_sharedUploadJob->addSubjob(new UploadJob(np));
        return;
    }

    auto *job = new CompositeUploadJob(deviceId(), isSharedFile);
    if (isSharedFile)
        m_sharedUploadJob = job;
    job->addSubjob(new UploadJob(np));
    job->start();
}

void LanDeviceLink::closeIfOverburdened()
{
    if (pairStatus() == Trusted || m_hasEnded)
        return;

    const qint64 unsent = socket()->bytesToWrite() + socket()->encryptedBytesToWrite();
    if (std::max(m_reader->bufferedBytes(), unsent) > UnpairedBacklogLimit) {
        qCWarning(coreLoggingCategory)
            << "Closing the link of" << deviceId() << "which is not paired and piles up data";
        end();
    }
}

void LanDeviceLink::end()
{
    m_hasEnded = true;
    deleteLater();
}
