#pragma once

#include <QHash>
#include <QTcpServer>

/// A web server within the test program. It answers each request with the bytes that were set for
/// its path, and closes the connection. Any other request is left waiting, for takeWaiting().
class HttpServer : public QTcpServer
{
    Q_OBJECT

public:
    /// The size of a body that goes on for as long as the client reads.
    static constexpr qint64 Endless = -1;

    explicit HttpServer(const QHostAddress &address = QHostAddress::LocalHost);

    static QByteArray response(const QByteArray &status, const QByteArray &body,
                               const QByteArray &headerLines = {});
    static QByteArray ok(const QByteArray &body) { return response("200 OK", body); }
    static QByteArray redirect(const QString &location);

    QString url(const QString &path) const;
    void serve(const QString &path, const QByteArray &response);
    /// Answers 200 with a body of this size, which is made as the client takes it, so that even an
    /// endless one costs the server little. The length is declared only when asked for; else the
    /// end of the connection ends the body.
    void serveBody(const QString &path, qint64 size, bool declaresLength = false);

    /// The paths that were asked for, in order.
    QStringList requests() const { return m_requests; }
    /// Waits for the oldest request without an answer; null if none comes. The socket stays a child
    /// of the server.
    QTcpSocket *takeWaiting();

private:
    struct Body
    {
        qint64 size;
        bool declaresLength;
    };

    void readRequest(QTcpSocket *socket);
    static void sendBody(QTcpSocket *socket, const Body &body);

    QHash<QString, QByteArray> m_responses;
    QHash<QString, Body> m_bodies;
    QStringList m_requests;
    QList<QTcpSocket *> m_waiting;
};
