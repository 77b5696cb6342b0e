#include "loopbackdevicelink.h"

#include "core/corelogging.h"
#include "core/tethraconfig.h"

QString LoopbackDeviceLink::name() const
{
    return QStringLiteral("LoopbackLink");
}

bool LoopbackDeviceLink::sendPacket(NetworkPacket &np)
{
    // Through the wire form, so that the copy holds exactly what a real peer would get.
    NetworkPacket received;
    NetworkPacket::unserialize(np.serialize(), &received);

    if (np.hasPayload()) {
        const QSharedPointer<QIODevice> payload = np.payload();
        if (!payload || (!payload->isReadable() && !payload->open(QIODevice::ReadOnly))) {
            qCWarning(coreLoggingCategory) << "Could not open the payload of" << np.type();
            return false;
        }
        received.setPayload(payload, np.payloadSize());
    }

    Q_EMIT receivedPacket(received);
    Q_EMIT packetSent(np.id());
    return true;
}

void LoopbackDeviceLink::beginPairing()
{
    applyPairState(Trusted);
}

void LoopbackDeviceLink::dropPairing()
{
    applyPairState(NotTrusted);
}

QSslCertificate LoopbackDeviceLink::certificate() const
{
    // The peer is this device itself, and a pairing is stored with the certificate it presents.
    return TethraConfig::instance().certificate();
}
