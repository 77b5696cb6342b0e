/*
 * Merges the different signals by which sockets, network replies and other devices finish into one
 * reached(). The constructor listens for them and also checks for an end that came earlier; both
 * paths go through reachLater(). How the stream ended is not recorded here but asked of the device
 * at each call.
 */
#include "streamend.h"

#include "backends/lan/deliverywatcher.h"
#include "backends/lan/payloadsocket.h"

#include <QNetworkReply>
#include <QSslSocket>

#include <utility>

StreamEnd::StreamEnd(QIODevice *device, QObject *parent)
    : QObject(parent)
    , m_device(device)
{
    connect(device, &QIODevice::readChannelFinished, this, &StreamEnd::reachLater);

    if (const auto *socket = qobject_cast<QAbstractSocket *>(device)) {
        connect(socket, &QAbstractSocket::errorOccurred, this, &StreamEnd::reachLater);
        // No further signal may come from a socket that is already down. The report is queued, so
        // the caller can still connect to reached() after construction.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            reachLater();
    } else if (const auto *reply = qobject_cast<QNetworkReply *>(device)) {
        connect(reply, &QNetworkReply::finished, this, &StreamEnd::reachLater);
        if (reply->isFinished())
            reachLater();
    }
}

bool StreamEnd::isFailure() const
{
    if (const auto *reply = qobject_cast<QNetworkReply *>(m_device))
        return reply->error() != QNetworkReply::NoError;

    if (const auto *tls = qobject_cast<QSslSocket *>(m_device); tls && !tls->isEncrypted())
        return true;

    const auto *socket = qobject_cast<QAbstractSocket *>(m_device);
    // UnknownSocketError is what error() gives while none has occurred.
    return socket && socket->error() != QAbstractSocket::RemoteHostClosedError
        && socket->error() != QAbstractSocket::UnknownSocketError;
}

bool StreamEnd::isMarkedBySender() const
{
    if (const auto *payload = qobject_cast<const PayloadSocket *>(m_device))
        return payload->hasClosingAlert();
    return !isFailure();
}

void StreamEnd::refuse(QIODevice &device)
{
    if (auto *payload = qobject_cast<PayloadSocket *>(&device)) {
        payload->refuse();
    } else if (auto *socket = qobject_cast<QAbstractSocket *>(&device)) {
        // Has to precede abort(), which gives up the descriptor.
        DeliveryWatcher::resetOnClose(socket->socketDescriptor());
        socket->abort();
    }
}

void StreamEnd::reachLater()
{
    // A TLS socket reports the end before it has decrypted the last of what came before it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // An error and then the channel's end queue this twice; only the first run emits.
            if (!std::exchange(m_reached, true))
                Q_EMIT reached();
        },
        Qt::QueuedConnection);
}
