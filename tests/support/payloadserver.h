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

    enum class Ending {
        /// With TLS's closing alert, which marks the end of the data.
        ClosingAlert,
        /// An end of the connection in order without the alert, as when the sender dies.
        WithoutAlert,
        Reset,
    };

    void write(const QByteArray &bytes);
    /// Closes the connection once everything written has been sent.
    void finish(Ending ending = Ending::ClosingAlert);

    bool wasContacted() const { return m_socket.socketDescriptor() >= 0 || m_wasEncrypted; }
    QSslSocket &socket() { return m_socket; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void sendPending();
    void endOnceSent();

    const Credentials m_credentials;
    QSslSocket m_socket;
    QByteArray m_pending;
    bool m_wasEncrypted = false;
    bool m_finishes = false;
    Ending m_ending = Ending::ClosingAlert;
};
