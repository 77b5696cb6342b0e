#include "httpserver.h"

#include "testing.h"

#include <QTcpSocket>

HttpServer::HttpServer(const QHostAddress &address)
{
    if (!listen(address))
        qFatal("No port for the web server");

    connect(this, &QTcpServer::newConnection, this, [this] {
        QTcpSocket *socket = nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    });
}

QByteArray HttpServer::response(const QByteArray &status, const QByteArray &body,
                                const QByteArray &headerLines)
{
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: "
         + QByteArray::number(body.size()) + "\r\n" + headerLines + "\r\n" + body;
}

QByteArray HttpServer::redirect(const QString &location)
{
    return response("302 Found", "Moved", "Location: " + location.toUtf8() + "\r\n");
}

QString HttpServer::url(const QString &path) const
{
    return "http://" + serverAddress().toString() + ':' + QString::number(serverPort()) + path;
}

QTcpSocket *HttpServer::takeWaiting()
{
    return waitUntil([this] { return !m_waiting.isEmpty(); }) ? m_waiting.takeFirst() : nullptr;
}

void HttpServer::readRequest(QTcpSocket *socket)
{
    if (!socket->peek(socket->bytesAvailable()).endsWith("\r\n\r\n"))
        return;

    const QString path = socket->readAll().split(' ').value(1);
    m_requests.append(path);
    if (!m_responses.contains(path)) {
        m_waiting.append(socket);
        return;
    }
    socket->write(m_responses.value(path));
    socket->disconnectFromHost();
}
