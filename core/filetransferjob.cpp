/*
 * Streams a packet's payload to a URL as an upload through the daemon's shared network manager.
 * start() queues doStart(), which claims a local destination and then waits for data or the end of
 * the stream before startWrite() hands the payload to the manager. The reply's signals drive
 * progress and lead to onTransferEnded(), which judges whether the payload is whole. finish() and
 * doKill() both go through halt() first, so that no late signal reaches a job that has ended. A
 * failed or killed transfer removes its destination only if claimDestination() created it.
 */
#include "filetransferjob.h"

#include "corelogging.h"
#include "daemon.h"
#include "failurereason.h"
#include "streamend.h"

#include <KLocalizedString>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

constexpr char SenderName[] = "Tethra";

} // namespace

FileTransferJob::FileTransferJob(const NetworkPacket *np, const QUrl &destination)
    : m_packet(*np)
    , m_origin(np->payload())
    , m_originEnd(new StreamEnd(m_origin.get(), this))
    , m_destination(destination)
{
    Q_ASSERT(m_origin);
    setCapabilities(Killable);

    if (m_destination.scheme().isEmpty()) {
        qCWarning(coreLoggingCategory) << "Destination QUrl" << m_destination
                                       << "lacks a scheme. Setting its scheme to 'file'.";
        m_destination.setScheme("file");
    }
    qCDebug(coreLoggingCategory) << "FileTransferJob Downloading payload to" << destination
                                 << "size:" << m_packet.payloadSize();
}

void FileTransferJob::start()
{
    // Queued, so that the caller can still connect to the job's signals after start() returns.
    QMetaObject::invokeMethod(this, &FileTransferJob::doStart, Qt::QueuedConnection);
}

bool FileTransferJob::doKill()
{
    halt();
    m_origin->close();
    deleteDestination();
    return true;
}

void FileTransferJob::doStart()
{
    // The job may have been killed between start() and this queued call.
    if (isFinished())
        return;
    if (!claimDestination()) {
        finish(FileExists, i18n("Filename already present"));
        return;
    }

    // A socket that is still connecting reads like one that has ended, so the write has to wait.
    connect(m_origin.get(), &QIODevice::readyRead, this, &FileTransferJob::startWrite);
    connect(m_originEnd, &StreamEnd::reached, this, &FileTransferJob::startWrite);
    // Data or an end that came before the connections above will not be signalled again, and a
    // random-access device need not emit readyRead at all.
    if (m_origin->bytesAvailable() > 0 || !m_origin->isSequential() || m_originEnd->isReached())
        startWrite();
}

/// Fails if the file exists. It is created at once, since the first byte may be long in coming.
bool FileTransferJob::claimDestination()
{
    if (!m_destination.isLocalFile())
        return true;

    QFile file(m_destination.toLocalFile());
    m_ownsFile = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    // A failure for another reason, such as a missing folder, passes here so that the write can
    // report it. A dangling link needs its own test: exists() is false for it, yet NewOnly refuses
    // the name.
    return m_ownsFile || !(file.exists() || QFileInfo(file).isSymLink());
}

void FileTransferJob::startWrite()
{
    // Both readyRead and the end of the stream lead here, and readyRead comes repeatedly, but the
    // payload can be handed over just once.
    if (m_reply)
        return;

    setProcessedAmount(Bytes, 0);
    QNetworkRequest request(m_destination);
    if (const qint64 size = m_packet.payloadSize(); size >= 0) {
        setTotalAmount(Bytes, size);
        request.setHeader(QNetworkRequest::ContentLengthHeader, size);
    }

    m_reply = Daemon::instance()->sharedNetworkManager()->put(request, m_origin.get());
    // Otherwise the reply would belong to the shared manager and could outlive the job.
    m_reply->setParent(this);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &FileTransferJob::onProgress);
    connect(m_reply, &QNetworkReply::finished, this, &FileTransferJob::onTransferEnded);
}

void FileTransferJob::onProgress(qint64 bytesSent)
{
    if (!m_transferTimer.isValid())
        m_transferTimer.start();

    // A reply that is done reports once more, with zeros.
    m_written = std::max(m_written, bytesSent);
    setProcessedAmount(Bytes, m_written);
    // An average since the first progress report: 3000000 bytes after 1500 ms give 2000000 bytes
    // per second. The check avoids a division by zero within the first millisecond.
    if (const qint64 elapsed = m_transferTimer.elapsed(); elapsed > 0)
        emitSpeed(m_written * 1000 / elapsed);
}

void FileTransferJob::onTransferEnded()
{
    const qint64 size = m_packet.payloadSize();
    // With a known size the count must match exactly: 600 bytes of an announced 1000 are
    // incomplete, while an empty payload passes with m_written still 0. With an unknown size only
    // the way the stream ended can tell.
    const bool isComplete =
        size == NetworkPacket::UnknownSize ? !m_originEnd->isFailure() : m_written == size;

    if (m_reply->error() != QNetworkReply::NoError) {
        qCDebug(coreLoggingCategory) << "Couldn't transfer the file successfully"
                                     << m_reply->error() << m_reply->errorString();
        // Removed before finish() emits the result, so that listeners do not find the partial
        // file.
        deleteDestination();
        finish(m_reply->error(),
               i18n("Received incomplete file: %1", FailureReason::ofNetworkReply(*m_reply)));
    } else if (!isComplete) {
        qCDebug(coreLoggingCategory)
            << "Received incomplete file (" << m_written << "/" << size << "bytes ), deleting";
        deleteDestination();
        finish(Incomplete, i18n("Received incomplete file from: %1", QString(SenderName)));
    } else {
        qCDebug(coreLoggingCategory) << "Finished transfer" << m_destination;
        finish();
    }
}

void FileTransferJob::finish(int error, const QString &text)
{
    halt();
    setError(error);
    setErrorText(text);
    emitResult();
}

void FileTransferJob::halt()
{
    m_origin->disconnect(this);
    m_originEnd->disconnect(this);
    if (m_reply) {
        // abort() can emit finished() at once, which would run onTransferEnded() again from within
        // finish(), so the disconnection has to come first.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void FileTransferJob::deleteDestination()
{
    // Stays false for a remote URL and for a file that was there before, so neither is removed.
    if (m_ownsFile)
        QFile::remove(m_destination.toLocalFile());
}
