#pragma once

#include "networkpacket.h"

#include <KJob>
#include <QElapsedTimer>
#include <QPointer>
#include <QUrl>

class QNetworkReply;
class StreamEnd;

/// Writes the payload of a received packet to a URL. A local file that is already there is never
/// touched. The job has no parent and deletes itself when it has ended.
class FileTransferJob : public KJob
{
    Q_OBJECT

public:
    enum Error { FileExists = 2, Incomplete = 3 };

    /// The packet is copied, and must have a payload stream.
    FileTransferJob(const NetworkPacket *np, const QUrl &destination);

    void start() override;

    QUrl destination() const { return m_destination; }
    const NetworkPacket *networkPacket() const { return &m_packet; }

protected:
    bool doKill() override;

private Q_SLOTS:
    void doStart();

private:
    bool claimDestination();
    void startWrite();
    void onProgress(qint64 bytesSent);
    void onTransferEnded();
    void finish(int error = NoError, const QString &text = {});
    void halt();
    void deleteDestination();

    const NetworkPacket m_packet;
    const QSharedPointer<QIODevice> m_origin;
    StreamEnd *const m_originEnd;
    QPointer<QNetworkReply> m_reply;
    QUrl m_destination;
    bool m_ownsFile = false;
    QElapsedTimer m_transferTimer;
    qint64 m_written = 0;
};
