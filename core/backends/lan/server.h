#pragma once

#include <QSslSocket>
#include <QTcpServer>

/// A TCP server whose connections are ready for TLS. They are children of the server's parent.
class Server : public QTcpServer
{
    Q_OBJECT

public:
    explicit Server(QObject *parent);

    /// Listens on the first free port of a range and returns it, or 0 when all are taken.
    quint16 listenInRange(const QHostAddress &address, quint16 firstPort, quint16 lastPort);
    QSslSocket *nextPendingConnection() override;
    /// The servers listen on IPv4 and IPv6 at once, and show a peer on IPv4 by an IPv4-mapped IPv6
    /// address. This returns the plain IPv4 address for such an address, and any other unchanged.
    static QHostAddress plainAddress(const QHostAddress &address);
    /// Stops listening and aborts every connection that the server has handed out.
    void closeAll();

Q_SIGNALS:
    void closedAll();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private Q_SLOTS:
    void errorFound(QAbstractSocket::SocketError socketError);
};
