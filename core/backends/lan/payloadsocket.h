#pragma once

#include <QSharedPointer>
#include <QSslSocket>
#include <QTimer>

/// The receiving end of a payload connection, which tells its sender by how it ends whether the
/// payload was kept: in order once it is, and with a reset otherwise.
///
/// Qt closes a socket as soon as its peer ends the stream, so an end in order would otherwise go
/// out before a receiver could store what it had read ahead. This one holds the connection open
/// from its start until it is closed, which is the receipt. Any other end resets it: a refusal, its
/// deletion, and the end of the process too.
class PayloadSocket : public QSslSocket, public QEnableSharedFromThis<PayloadSocket>
{
    Q_OBJECT

public:
    explicit PayloadSocket(QObject *parent = nullptr);
    ~PayloadSocket() override;

    /// Whether the sender ended its stream with TLS's closing alert, which says that nothing of it
    /// was cut off. Neither a reset nor an end of the connection without it says so.
    bool hasClosingAlert() const { return m_hasClosingAlert; }

    /// Ends the connection in order: the payload was taken and kept.
    void close() override;
    /// Ends the connection with a reset: the payload was not kept, whatever of it was read. A
    /// sender counts only a connection that completed TLS as the device's own, so one that is still
    /// being set up is reset once it has, and lives on for that.
    void refuse();

private:
    void refuseOnceSecured();
    void holdConnection();
    void noteError(SocketError error);
    void release(bool inOrder);

    /// A descriptor of our own for the connection, which outlives Qt's.
    int m_hold = -1;
    bool m_hasClosingAlert = false;
    bool m_hasReceived = false;
    /// Keeps a refused connection until its handshake has ended.
    QSharedPointer<PayloadSocket> m_self;
    QTimer m_handshakeLimit;
};
