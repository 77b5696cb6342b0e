#pragma once

#include "credentials.h"

#include <QSharedPointer>
#include <QSslSocket>
#include <QTcpServer>

/// The sending end of one payload of a scripted peer. What is written before Moorline has
/// connected is kept for it.
class PayloadServer : public QTcpServer
{
    Q_OBJECT

public:
    /// On the port given, or any free one.
    explicit PayloadServer(Credentials credentials = Credentials::named("desk"),
                           QObject *parent = nullptr, quint16 port = 0);

    /// A receiving end, still connecting, for tests that have no link to make one.
    QSharedPointer<QSslSocket> connectClient() const;

    void write(const QByteArray &bytes);
    /// Closes the connection once everything written has been sent.
    void finish();

    bool wasContacted() const { return m_socket.socketDescriptor() >= 0 || m_wasEncrypted; }
    QSslSocket &socket() { return m_socket; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void sendPending();

    const Credentials m_credentials;
    QSslSocket m_socket;
    QByteArray m_pending;
    bool m_wasEncrypted = false;
    bool m_finishes = false;
};
