/*
 * Answers requests from the event loop: a new connection is watched until its request is complete,
 * and then the path decides between a generated body, fixed bytes and the waiting list. A test
 * sets its answers first, since a path is looked up once, as its request arrives.
 */
#include "httpserver.h"

#include "testing.h"

#include <QTcpSocket>

#include <memory>

namespace {

/// What the server writes at a time, and lets wait for the client.
constexpr qint64 BodyChunk = 64 * 1024;

} // namespace

HttpServer::HttpServer(const QHostAddress &address)
{
    if (!listen(address))
        qFatal("No port for the web server");

    connect(this, &QTcpServer::newConnection, this, [this] {
        QTcpSocket *socket = nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    });
}

// Each header line must bring its own "\r\n", as in redirect(); the blank line that ends the
// header is added here.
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

void HttpServer::serve(const QString &path, const QByteArray &response)
{
    // Left in, an earlier body would win over the new response, as readRequest() looks there
    // first.
    m_bodies.remove(path);
    m_responses[path] = response;
}

void HttpServer::serveBody(const QString &path, qint64 size, bool declaresLength)
{
    m_responses.remove(path);
    m_bodies[path] = {size, declaresLength};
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
    // Half a request stays in the socket until the rest is here. The blank line has to come last,
    // so requests are expected to have no body.
    if (!socket->peek(socket->bytesAvailable()).endsWith("\r\n\r\n"))
        return;

    const QString path = socket->readAll().split(' ').value(1);
    m_requests.append(path);
    if (m_bodies.contains(path)) {
        sendBody(socket, m_bodies.value(path));
    } else if (m_responses.contains(path)) {
        socket->write(m_responses.value(path));
        socket->disconnectFromHost();
    } else {
        m_waiting.append(socket);
    }
}

void HttpServer::sendBody(QTcpSocket *socket, const Body &body)
{
    const QByteArray length = body.declaresLength
                                ? "Content-Length: " + QByteArray::number(body.size) + "\r\n"
                                : QByteArray();
    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n" + length + "\r\n");

    // Shared, since the connection keeps a copy of topUp, and both copies must count down the same
    // number.
    const auto left = std::make_shared<qint64>(body.size);
    const auto topUp = [socket, left] {
        static const QByteArray filler(BodyChunk, 'x');
        // A body of 150000 bytes goes out as 65536, 65536 and 18928, each once less than a chunk
        // is waiting. Endless is not counted down, so it does not reach 0.
        while (*left != 0 && socket->bytesToWrite() < BodyChunk) {
            const qint64 size = *left == Endless ? BodyChunk : std::min(*left, BodyChunk);
            socket->write(filler.left(int(size)));
            if (*left != Endless)
                *left -= size;
        }
        // bytesWritten still comes while the rest drains, but by then the socket is closing and is
        // left alone.
        if (*left == 0 && socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}
