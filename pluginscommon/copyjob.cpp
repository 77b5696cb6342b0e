#include "copyjob.h"

#include "core/failurereason.h"
#include "core/streamend.h"

#include <KLocalizedString>
#include <QFileDevice>
#include <QLoggingCategory>
#include <QSslSocket>

#include <cstring>
#include <utility>

using namespace std::chrono_literals;

namespace Moorline {

namespace {

Q_LOGGING_CATEGORY(lcIo, "moorline.io")

constexpr qint64 BacklogLimit = 2 * 1024 * 1024;
/// What a socket has to hold before a turn of the event loop is spent on it. A TLS socket signals
/// for every record that it decrypts, and most turns would otherwise take a few records of 16 KiB
/// each: the turn, the read and the write cost more than the bytes. On a fast network a quarter of
/// a megabyte comes in well under a millisecond; on a slow one the progress timer takes what has
/// come, so nothing waits longer than it.
constexpr qint64 SocketBatchSize = 256 * 1024;
constexpr auto ProgressInterval = 100ms;

} // namespace

CopyJob::CopyJob(const QString &deviceId, const QSharedPointer<QIODevice> &source,
                 const QSharedPointer<QIODevice> &destination, qint64 size, QObject *parent)
    : KJob(parent)
    , m_source(source)
    , m_destination(destination)
    , m_size(size)
    , m_deviceId(deviceId)
{
    setCapabilities(Killable);
    m_timer.setInterval(ProgressInterval);
    connect(&m_timer, &QTimer::timeout, this, &CopyJob::reportProgress);
}

CopyJob::~CopyJob()
{
    // ~KJob reports the end of a job that was still running, by itself as a success.
    if (!isFinished())
        setError(KilledJobError);
    if (!m_finished && m_source)
        StreamEnd::refuse(*m_source);

    // The devices signal as they are released, when most of this object is gone.
    for (const auto &device : {m_source, m_destination}) {
        if (device)
            device->disconnect(this);
    }
}

void CopyJob::start()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_finished)
                doStart();
        },
        Qt::QueuedConnection);
}

void CopyJob::setSource(const QSharedPointer<QIODevice> &source)
{
    if (!m_started)
        m_source = source;
}

void CopyJob::setDestination(const QSharedPointer<QIODevice> &destination)
{
    if (!m_started)
        m_destination = destination;
}

bool CopyJob::doKill()
{
    m_finished = true;
    m_timer.stop();
    StreamEnd::refuse(*m_source);
    close();
    return true;
}

void CopyJob::close()
{
    m_source->close();
    if (m_destination)
        m_destination->close();
}

void CopyJob::doStart()
{
    Q_ASSERT(m_source && m_destination);
    if (!m_source->isReadable()) {
        end(i18n("Input stream is not readable."));
        return;
    }
    if (!m_destination->isWritable()) {
        end(i18n("Output stream is not writable."));
        return;
    }

    m_started = true;
    m_sourceDone = !m_source->isSequential();
    m_tlsDestination = qobject_cast<QSslSocket *>(m_destination.get());
    if (m_size < 0)
        m_size = m_source->isSequential() ? -1 : m_source->size();
    setTotalAmount(Bytes, m_size);

    connectDevices();
    m_timer.start();
    poll();
}

void CopyJob::poll()
{
    m_pollScheduled = false;
    if (m_finished || !fillBuffer() || !drainBuffer())
        return;

    const qint64 pending = pendingBytes();
    if (m_source->bytesAvailable() > 0) {
        if (pending < BacklogLimit && m_bufferFill < BufferSize)
            schedulePoll();
        return;
    }
    if (pending > 0 || m_bufferFill > 0 || (!m_sourceDone && m_written != m_size))
        return;

    qCDebug(lcIo) << "EOF";
    if (m_tlsDestination)
        m_tlsDestination->disconnectFromHost();
    else
        finish();
}

void CopyJob::restartFrom(const QSharedPointer<QIODevice> &source)
{
    Q_ASSERT(m_started && !m_finished);
    m_source->disconnect(this);
    delete m_sourceEnd;
    m_source = source;
    m_sourceDone = !m_source->isSequential();
    m_written = 0;
    m_bufferFill = 0;
    connectSource();
    setProcessedAmount(Bytes, 0);
    schedulePoll();
}

void CopyJob::connectSource()
{
    m_sourceEnd = new StreamEnd(m_source.get(), this);
    connect(m_sourceEnd, &StreamEnd::reached, this, &CopyJob::pollAtSourceClose);

    // A network reply is read as it arrives, or one with a bounded buffer would stop when full.
    // So is a socket whose buffer could not hold a batch.
    const auto *socket = qobject_cast<QAbstractSocket *>(m_source.get());
    const bool holdsBatch =
        socket
        && (socket->readBufferSize() == 0 || socket->readBufferSize() >= 2 * SocketBatchSize);
    m_batchSize = holdsBatch ? SocketBatchSize : 1;
    if (m_source->isSequential())
        connect(m_source.get(), &QIODevice::readyRead, this, &CopyJob::takeArrivals);
}

void CopyJob::connectDevices()
{
    connectSource();
    connect(m_destination.get(), &QIODevice::aboutToClose, this, &CopyJob::finish);
    if (m_destination->isSequential())
        connect(m_destination.get(), &QIODevice::bytesWritten, this, &CopyJob::schedulePoll);
    if (m_tlsDestination)
        connect(m_tlsDestination, &QSslSocket::disconnected, this, &CopyJob::finish);
}

void CopyJob::takeArrivals()
{
    const qint64 awaited = m_size < 0 ? m_batchSize : m_size - m_written - m_bufferFill;
    if (m_source->bytesAvailable() >= std::min(m_batchSize, awaited))
        schedulePoll();
}

void CopyJob::schedulePoll()
{
    if (!std::exchange(m_pollScheduled, true))
        QMetaObject::invokeMethod(this, &CopyJob::poll, Qt::QueuedConnection);
}

void CopyJob::pollAtSourceClose()
{
    if (m_finished)
        return;
    qCDebug(lcIo) << "Detected source closing";
    m_sourceDone = true;
    poll();
}

void CopyJob::reportProgress()
{
    setProcessedAmount(Bytes, std::max<qint64>(m_written - pendingBytes(), 0));
    // Also what a sender that paused has left short of a batch.
    if (m_destination->isSequential() || m_batchSize > 1)
        poll();
}

bool CopyJob::fillBuffer()
{
    if (m_bufferFill == BufferSize || pendingBytes() >= BacklogLimit)
        return true;

    // An empty socket that is still connecting, or was closed in good order, fails every read.
    if (m_source->isSequential() && m_source->bytesAvailable() == 0)
        return true;

    const qint64 size = m_source->read(m_buffer.data() + m_bufferFill, BufferSize - m_bufferFill);
    if (size < 0) {
        end(i18n("Read error: %1", FailureReason::ofDevice(*m_source)));
        return false;
    }
    m_bufferFill += int(size);
    return true;
}

bool CopyJob::drainBuffer()
{
    if (m_bufferFill == 0)
        return true;

    const qint64 size = m_destination->write(m_buffer.data(), m_bufferFill);
    if (size < 0) {
        end(i18n("Write error: %1", FailureReason::ofDevice(*m_destination)));
        return false;
    }

    m_written += size;
    m_bufferFill -= int(size);
    std::memmove(m_buffer.data(), m_buffer.data() + size, m_bufferFill);

    // A disk that is full takes a part and says nothing. Only the next attempt fails.
    if (m_bufferFill > 0 && !m_destination->isSequential())
        schedulePoll();
    return true;
}

qint64 CopyJob::pendingBytes() const
{
    // What a file has buffered leaves only when it is flushed, so it is no use waiting for that.
    if (!m_destination->isSequential())
        return 0;
    return m_destination->bytesToWrite()
         + (m_tlsDestination ? m_tlsDestination->encryptedBytesToWrite() : 0);
}

/// Why what was written is not the whole input; empty when it is.
QString CopyJob::shortfall() const
{
    if (m_size >= 0 && m_written > m_size)
        return i18n("Read more bytes of input stream than expected.");
    if (m_written != m_size && m_sourceEnd->isReached() && m_sourceEnd->isFailure())
        return i18n("Read error: %1", FailureReason::ofDevice(*m_source));
    if (m_written < m_size)
        return i18n("Early end of input stream: %1", FailureReason::ofDevice(*m_source));
    if (m_size < 0 && m_sourceEnd->isReached() && !m_sourceEnd->isMarkedBySender())
        return i18n("The device ended the connection without marking the end of the file");

    const bool hasInputLeft = m_size < 0 && (!m_sourceDone || m_source->bytesAvailable() > 0);
    if (m_bufferFill > 0 || hasInputLeft || pendingBytes() > 0)
        return i18n("Early end of output stream: %1", FailureReason::ofDevice(*m_destination));
    return {};
}

void CopyJob::finish()
{
    if (m_finished)
        return;
    setProcessedAmount(Bytes, m_written);

    QString errorText = shortfall();
    if (auto *file = qobject_cast<QFileDevice *>(m_destination.get()); file && !file->flush())
        errorText = i18n("Write error: %1", FailureReason::ofFile(*file));
    if (errorText.isEmpty())
        errorText = commit();

    qCDebug(lcIo) << "Finished file transfer:"
                  << "error:" << errorText << "written:" << m_written;
    end(errorText);
    close();
}

void CopyJob::end(const QString &errorText)
{
    m_finished = true;
    m_timer.stop();
    // Before anyone hears of the failure, so that the source's sender cannot hear otherwise.
    if (!errorText.isEmpty())
        StreamEnd::refuse(*m_source);
    setError(errorText.isEmpty() ? int(NoError) : CopyError);
    setErrorText(errorText.isEmpty() ? QString() : concludeFailure(errorText));
    emitResult();
}

} // namespace Moorline
