#include "networkpacket.h"

#include "announcedname.h"
#include "bustools.h"
#include "corelogging.h"
#include "filetransferjob.h"
#include "pluginloader.h"
#include "protocol.h"
#include "tethraconfig.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMetaProperty>

namespace {

QString newPacketId()
{
    return QString::number(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

NetworkPacket::NetworkPacket(const QString &type, const QVariantMap &body)
    : m_id(newPacketId())
    , m_type(type)
    , m_body(body)
{
    [[maybe_unused]] static const int typeId = qRegisterMetaType<NetworkPacket>();
}

void NetworkPacket::buildIdentity(NetworkPacket *np)
{
    const TethraConfig &config = TethraConfig::instance();
    const PluginLoader *loader = PluginLoader::instance();

    np->setId(newPacketId());
    np->setType(PacketType::Identity);
    np->setPayload({}, 0);
    np->setBodyValue(IdentityKey::DeviceId, config.deviceId());
    np->setBodyValue(IdentityKey::DeviceName, AnnouncedName::fitted(config.name()));
    np->setBodyValue(IdentityKey::DeviceType, config.deviceType());
    np->setBodyValue(IdentityKey::ProtocolVersion, Protocol::Version);
    np->setBodyValue(IdentityKey::IncomingCapabilities, loader->incomingCapabilities());
    np->setBodyValue(IdentityKey::OutgoingCapabilities, loader->outgoingCapabilities());
}

QByteArray NetworkPacket::serialize() const
{
    QVariantMap fields{{"id", m_id}, {"type", m_type}, {"body", m_body}};
    if (hasPayload()) {
        fields.insert("payloadSize", m_payloadSize);
        fields.insert("payloadTransferInfo", m_payloadTransferInfo);
    }

    const QByteArray json = QJsonDocument::fromVariant(fields).toJson(QJsonDocument::Compact);
    if (json.isEmpty()) {
        qCDebug(coreLoggingCategory) << "Serialization error:";
        return {};
    }
    return json + '\n';
}

bool NetworkPacket::unserialize(const QByteArray &line, NetworkPacket *np)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError) {
        qCDebug(coreLoggingCategory) << "Unserialization error:" << error.errorString();
        return false;
    }

    const QVariantMap fields = document.toVariant().toMap();
    for (auto field = fields.cbegin(); field != fields.cend(); ++field)
        np->assignProperty(field.key(), field.value());

    if (np->payloadSize() == UnknownSize)
        np->setPayloadSize(np->bodyValue<qint64>("size", UnknownSize));
    np->setPayloadTransferInfo(fields.value("payloadTransferInfo").toMap());

    if (np->hasBodyValue(IdentityKey::DeviceId)) {
        auto deviceId = np->bodyValue<QString>(IdentityKey::DeviceId);
        BusTools::sanitizeId(deviceId);
        np->setBodyValue(IdentityKey::DeviceId, deviceId);
    }
    return true;
}

void NetworkPacket::setPayload(const QSharedPointer<QIODevice> &payload, qint64 size)
{
    Q_ASSERT(size >= UnknownSize);
    m_payload = payload;
    m_payloadSize = size;
}

FileTransferJob *NetworkPacket::makeReceiveJob(const QUrl &destination) const
{
    return new FileTransferJob(this, destination);
}

void NetworkPacket::assignProperty(const QString &name, const QVariant &value)
{
    const int index = staticMetaObject.indexOfProperty(name.toLatin1().constData());
    if (index < 0) {
        qCWarning(coreLoggingCategory) << "missing property" << this << name;
        return;
    }

    const QMetaProperty property = staticMetaObject.property(index);
    if (!property.writeOnGadget(this, value)) {
        qCWarning(coreLoggingCategory)
            << "couldn't set" << this << "->" << property.name() << "=" << value;
    }
}

QDebug operator<<(QDebug debug, const NetworkPacket &np)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << "NetworkPacket(" << np.type() << ':' << np.body();
    if (np.hasPayload())
        debug << ":withpayload";
    return debug << ')';
}
