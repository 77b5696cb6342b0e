/*
 * Hands the socket to its line reader, which notes the peer's address first.
 */
#include "socketlinereader.h"

#include <QSslSocket>

SocketLineReader::SocketLineReader(QSslSocket *socket, QObject *parent)
    : DeviceLineReader(socket, parent)
    , m_socket(socket)
    , m_peerAddress(socket->peerAddress())
{
    socket->setParent(this);
}
