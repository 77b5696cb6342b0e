#pragma once

#include <QSslSocket>

/// The receiving end of a payload connection, which knows whether its sender marked the end.
class PayloadSocket : public QSslSocket
{
    Q_OBJECT

public:
    explicit PayloadSocket(QObject *parent = nullptr);

    /// Whether the sender ended its stream with TLS's closing alert, which says that nothing of it
    /// was cut off. Neither a reset nor an end of the connection without it says so.
    bool hasClosingAlert() const { return m_hasClosingAlert; }

private:
    void noteError(SocketError error);

    bool m_hasClosingAlert = false;
};
