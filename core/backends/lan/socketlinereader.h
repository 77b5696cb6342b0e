#pragma once

#include "core/backends/devicelinereader.h"

class QSslSocket;

/// Reads the lines of a link's socket. A child of the link, and the parent of the socket.
class SocketLineReader : public DeviceLineReader
{
    Q_OBJECT

public:
    explicit SocketLineReader(QSslSocket *socket, QObject *parent = nullptr);

    QSslSocket *socket() const { return m_socket; }

private:
    QSslSocket *const m_socket;
};
