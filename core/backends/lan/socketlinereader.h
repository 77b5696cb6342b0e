#pragma once

#include "core/backends/devicelinereader.h"

#include <QHostAddress>

class QSslSocket;

/// Reads the lines of a link's socket. A child of the link, and the parent of the socket.
class SocketLineReader : public DeviceLineReader
{
    Q_OBJECT

public:
    explicit SocketLineReader(QSslSocket *socket, QObject *parent = nullptr);

    QSslSocket *socket() const { return m_socket; }
    /// Kept from the start: a socket forgets its peer when it disconnects, and lines read before
    /// that may still announce payloads to fetch from there.
    QHostAddress peerAddress() const { return m_peerAddress; }

private:
    QSslSocket *const m_socket;
    const QHostAddress m_peerAddress;
};
