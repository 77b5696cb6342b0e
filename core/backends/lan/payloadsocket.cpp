#include "payloadsocket.h"

PayloadSocket::PayloadSocket(QObject *parent)
    : QSslSocket(parent)
{
    // Connected before anyone else can be, so that the alert is noted before a slot that reads the
    // last bytes, or Qt itself, ends the connection.
    connect(this, &QAbstractSocket::errorOccurred, this, &PayloadSocket::noteError);
}

void PayloadSocket::noteError(SocketError error)
{
    // Qt tells the alert only as the end of the connection, as it tells a reset or an end without
    // the alert. Its text is the TLS layer's own, which the end of the plain connection replaces
    // soon after, so it is read now.
    if (error == RemoteHostClosedError
        && errorString() == QSslSocket::tr("The TLS/SSL connection has been closed"))
        m_hasClosingAlert = true;
}
