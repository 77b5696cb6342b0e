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
    /// Stops listening and aborts every connection that the server has handed out.
    void closeAll();

Q_SIGNALS:
    void closedAll();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private Q_SLOTS:
    void errorFound(QAbstractSocket::SocketError socketError);
};
