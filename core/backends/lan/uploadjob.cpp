#include "uploadjob.h"

#include "core/corelogging.h"
#include "core/failurereason.h"
#include "core/protocol.h"
#include "deliverywatcher.h"
#include "peerintake.h"

#include <KLocalizedString>
#include <QBuffer>
#include <QFileInfo>
#include <QPointer>
#include <QSslSocket>

#include <array>

namespace {

// Each chunk costs a turn of the event loop and TLS records of its own. At this size that cost is
// small beside the data, and sending keeps up with a bare TLS pipe, where chunks of 16 KiB reach
// two thirds of its speed. Larger chunks send no faster and make a turn long enough to delay the
// input that arrives meanwhile. With one chunk in flight, memory stays flat for any size.
constexpr qint64 ChunkSize = 64 * 1024;

/// The last byte of a payload of known size goes alone, in a TLS record of its own: a receiver
/// whose TLS library reads a record only when asked for more, and that stops short of the end,
/// then leaves that record unread, and its close shows it. Within a larger record, the bytes
/// after where it stopped would have left its kernel with the rest.
qint64 chunkBefore(qint64 remaining)
{
    return remaining > 1 ? std::min(ChunkSize, remaining - 1) : remaining;
}

/// Opening a named pipe would block until someone writes to it.
bool isSpecialFile(const QIODevice *input)
{
    const auto *file = qobject_cast<const QFile *>(input);
    return file && file->exists() && !QFileInfo(*file).isFile();
}

} // namespace

UploadJob::UploadJob(const NetworkPacket &np)
    : m_packet(np)
    , m_input(np.payload())
{
    m_silence.setSingleShot(true);
    m_silence.setTimerType(Qt::PreciseTimer);
    m_silence.setInterval(Protocol::PayloadSilenceLimit);
    connect(&m_silence, &QTimer::timeout, this, &UploadJob::failSilent);
}

bool UploadJob::openInput()
{
    const bool isSpecial = isSpecialFile(m_input.get());
    if (!isSpecial && (m_input->isReadable() || m_input->open(QIODevice::ReadOnly)))
        return readUnsizedFile();

    qCWarning(coreLoggingCategory) << "error when opening the input to upload";
    failToRead(isSpecial ? i18n("Not a regular file") : FailureReason::ofDevice(*m_input));
    return false;
}

/// Whatever such a file holds goes as a payload of its real size, rather than being announced as
/// empty.
bool UploadJob::readUnsizedFile()
{
    auto *file = qobject_cast<QFile *>(m_input.get());
    if (m_packet.payloadSize() != 0 || !file)
        return true;

    const QByteArray contents = file->read(UnsizedFileLimit + 1);
    if (file->error() != QFileDevice::NoError) {
        failToRead(FailureReason::ofFile(*file));
        return false;
    }
    if (contents.size() > UnsizedFileLimit) {
        failToRead(i18n("It holds more than %1 MiB, although its size reads as 0",
                        UnsizedFileLimit / (1024 * 1024)));
        return false;
    }
    if (contents.isEmpty())
        return true;

    auto buffer = QSharedPointer<QBuffer>::create();
    buffer->setData(contents);
    buffer->open(QIODevice::ReadOnly);
    m_input = buffer;
    m_packet.setPayload(buffer, contents.size());
    return true;
}

void UploadJob::setSocket(QSslSocket *socket)
{
    m_socket = socket;
    socket->setParent(this);

    const auto onBroken = [this] { finish(SocketError); };
    connect(socket, &QSslSocket::errorOccurred, this, onBroken);
    connect(socket, &QSslSocket::disconnected, this, onBroken);
}

void UploadJob::start()
{
    if (!m_input->isReadable() && !openInput())
        return;
    if (!m_packet.hasPayload()) {
        finish();
        return;
    }
    if (!m_socket) {
        qCWarning(coreLoggingCategory) << "you must call setSocket() before calling start()";
        return;
    }

    setProcessedAmount(Bytes, 0);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &UploadJob::onBytesWritten);
    m_intake = new PeerIntake(
        [socket = QPointer(m_socket)] { return socket ? socket->socketDescriptor() : -1; }, this);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, m_intake, &PeerIntake::countWritten);
    connect(m_intake, &PeerIntake::progressed, &m_silence, qOverload<>(&QTimer::start));
    m_intake->setWatching(true);
    m_silence.start();
    sendNextChunk();
}

bool UploadJob::stop()
{
    delete std::exchange(m_intake, nullptr);
    m_silence.stop();
    // What the peer has not taken is not to be offered to it after we have given up.
    const bool isCut = !isDelivered();
    if (m_delivery && isCut)
        m_delivery->resetOnClose();
    delete std::exchange(m_delivery, nullptr);
    if (m_socket) {
        m_socket->disconnect(this);
        if (isCut)
            DeliveryWatcher::resetOnClose(m_socket->socketDescriptor());
        m_socket->abort();
    }
    return true;
}

bool UploadJob::isDelivered() const
{
    return m_delivery && m_delivery->isDelivered();
}

void UploadJob::sendNextChunk()
{
    // A file may have grown since it was announced, and the peer would reject the surplus.
    const bool sizeIsKnown = m_packet.payloadSize() != NetworkPacket::UnknownSize;
    const qint64 wanted =
        sizeIsKnown ? chunkBefore(m_packet.payloadSize() - m_bytesUploaded) : ChunkSize;
    if (wanted == 0 || (!sizeIsKnown && m_input->atEnd())) {
        awaitDelivery();
        return;
    }

    std::array<char, ChunkSize> chunk;
    const qint64 size = m_input->read(chunk.data(), wanted);
    if (size < 0) {
        failToRead(FailureReason::ofDevice(*m_input));
    } else if (size == 0) {
        failToRead(i18n("It is shorter than announced"));
    } else {
        m_bytesInFlight = size;
        if (m_socket->write(chunk.data(), size) != size)
            finish(SocketError);
    }
}

void UploadJob::failSilent()
{
    const bool isAcknowledged = m_delivery && m_delivery->isAcknowledged();
    stop();
    const auto seconds = Protocol::PayloadSilenceLimit.count();
    if (isAcknowledged) {
        finish(NotClosed,
               i18np("The device did not confirm within %1 second that it had read the whole file",
                     "The device did not confirm within %1 seconds that it had read the whole file",
                     seconds));
    } else {
        finish(PeerSilent, i18np("The device took nothing of the file for %1 second",
                                 "The device took nothing of the file for %1 seconds", seconds));
    }
}

void UploadJob::onBytesWritten()
{
    // The signal also comes for the tail of the handshake, and for each part of a chunk that the
    // kernel takes. The next chunk waits until all of this one has left.
    if (!isReadyForChunk())
        return;

    // One chunk a turn: it leaves through the event loop, so input is served between chunks.
    // Flushing a second one in the same turn sent no faster and delayed the input more.
    m_bytesUploaded += std::exchange(m_bytesInFlight, 0);
    setProcessedAmount(Bytes, m_bytesUploaded);
    sendNextChunk();
}

bool UploadJob::isReadyForChunk() const
{
    return !isFinished() && !m_delivery && m_socket->state() == QAbstractSocket::ConnectedState
        && m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0;
}

void UploadJob::awaitDelivery()
{
    m_socket->disconnect(this);
    delete std::exchange(m_intake, nullptr);
    // A peer that knows the size stops reading there, and is not to be waited for beyond it.
    const auto ending = m_packet.payloadSize() == NetworkPacket::UnknownSize
                          ? DeliveryWatcher::Ending::WithClosingAlert
                          : DeliveryWatcher::Ending::Bare;
    m_delivery = new DeliveryWatcher(m_socket, ending, this);
    connect(m_delivery, &DeliveryWatcher::progressed, &m_silence, qOverload<>(&QTimer::start));
    connect(m_delivery, &DeliveryWatcher::finished, this,
            [this](bool delivered) { finish(delivered ? int(NoError) : NotTaken); });
}

void UploadJob::failToRead(const QString &reason)
{
    finish(InputError,
           i18n("Could not read %1: %2", m_packet.bodyValue<QString>(ShareKey::FileName), reason));
}

QString UploadJob::reasonOf(int error)
{
    switch (error) {
    case SocketError:
        // However the connection broke, the socket's own words would tell the user nothing more.
        return i18n("The device closed the connection before the file was sent");
    case NotTaken:
        return i18n("The device closed the connection without reading all of the file");
    default:
        return {};
    }
}

void UploadJob::finish(int error, const QString &text)
{
    // Nothing that the peer takes afterwards may start the silence again.
    delete std::exchange(m_intake, nullptr);
    m_silence.stop();
    if (m_socket)
        m_socket->disconnect(this);
    setError(error);
    setErrorText(text.isEmpty() ? reasonOf(error) : text);
    emitResult();
}
