#pragma once

#include <QIODevice>
#include <QSharedPointer>
#include <QVariantMap>

class FileTransferJob;
class QUrl;

/// One message of the Tethra protocol. A value type: copies share the payload stream.
class NetworkPacket
{
    Q_GADGET
    Q_PROPERTY(QString id READ id WRITE setId)
    Q_PROPERTY(QString type READ type WRITE setType)
    Q_PROPERTY(QVariantMap body READ body WRITE setBody)
    Q_PROPERTY(
        QVariantMap payloadTransferInfo READ payloadTransferInfo WRITE setPayloadTransferInfo)
    Q_PROPERTY(qint64 payloadSize READ payloadSize WRITE setPayloadSize)

public:
    /// The size of a payload that ends when its stream does.
    static constexpr qint64 UnknownSize = -1;

    explicit NetworkPacket(const QString &type = {}, const QVariantMap &body = {});

    /// Turns the packet into this device's identity. Other keys of its body stay.
    static void buildIdentity(NetworkPacket *np);

    /// The packet as one line of JSON, newline included.
    QByteArray serialize() const;
    /// Reads a line into the packet, which keeps whatever the line does not set. Fails only for a
    /// line that is not JSON.
    static bool unserialize(const QByteArray &line, NetworkPacket *np);

    QString id() const { return m_id; }
    void setId(const QString &id) { m_id = id; }
    QString type() const { return m_type; }
    void setType(const QString &type) { m_type = type; }
    QVariantMap body() const { return m_body; }
    void setBody(const QVariantMap &body) { m_body = body; }

    /// The default stands in for an absent key only: a value that does not convert gives T().
    template<typename T>
    T bodyValue(const QString &key, const T &defaultValue = T()) const
    {
        const auto entry = m_body.constFind(key);
        return entry == m_body.constEnd() ? defaultValue : entry->value<T>();
    }
    template<typename T>
    void setBodyValue(const QString &key, const T &value)
    {
        m_body.insert(key, QVariant::fromValue(value));
    }
    bool hasBodyValue(const QString &key) const { return m_body.contains(key); }

    bool hasPayload() const { return m_payloadSize != 0; }
    QSharedPointer<QIODevice> payload() const { return m_payload; }
    void setPayload(const QSharedPointer<QIODevice> &payload, qint64 size);
    qint64 payloadSize() const { return m_payloadSize; }
    void setPayloadSize(qint64 size) { m_payloadSize = size; }
    QVariantMap payloadTransferInfo() const { return m_payloadTransferInfo; }
    void setPayloadTransferInfo(const QVariantMap &info) { m_payloadTransferInfo = info; }

    /// A job, not yet started, that writes the payload to the destination.
    FileTransferJob *makeReceiveJob(const QUrl &destination) const;

private:
    void assignProperty(const QString &name, const QVariant &value);

    QString m_id;
    QString m_type;
    QVariantMap m_body;
    QSharedPointer<QIODevice> m_payload;
    qint64 m_payloadSize = 0;
    QVariantMap m_payloadTransferInfo;
};

Q_DECLARE_METATYPE(NetworkPacket)

QDebug operator<<(QDebug debug, const NetworkPacket &np);
