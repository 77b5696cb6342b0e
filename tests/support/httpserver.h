#pragma once

#include <QHash>
#include <QTcpServer>

/// A web server within the test program. It answers each request with the bytes that were set for
/// its path, and closes the connection. Any other request is left waiting, for takeWaiting().
class HttpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit HttpServer(const QHostAddress &address = QHostAddress::LocalHost);

    static QByteArray response(const QByteArray &status, const QByteArray &body,
                               const QByteArray &headerLines = {});
    static QByteArray ok(const QByteArray &body) { return response("200 OK", body); }
    static QByteArray redirect(const QString &location);

    QString url(const QString &path) const;
    void serve(const QString &path, const QByteArray &response) { m_responses[path] = response; }

    /// The paths that were asked for, in order.
    QStringList requests() const { return m_requests; }
    /// Waits for the oldest request without an answer; null if none comes. The socket stays a child
    /// of the server.
    QTcpSocket *takeWaiting();

private:
    void readRequest(QTcpSocket *socket);

    QHash<QString, QByteArray> m_responses;
    QStringList m_requests;
    QList<QTcpSocket *> m_waiting;
};
