#include "uploadjob.h"

#include "core/corelogging.h"
#include "core/protocol.h"
#include "deliverywatcher.h"

#include <KLocalizedString>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSslSocket>

#include <array>

namespace {

constexpr qint64 ChunkSize = 4096;
constexpr int ChunksPerTurn = 32;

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
}

bool UploadJob::openInput()
{
    const bool isSpecial = isSpecialFile(m_input.get());
    if (!isSpecial && (m_input->isReadable() || m_input->open(QIODevice::ReadOnly)))
        return true;

    qCWarning(coreLoggingCategory) << "error when opening the input to upload";
    failToRead(isSpecial ? i18n("Not a regular file") : m_input->errorString());
    return false;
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
    sendNextChunk();
}

bool UploadJob::stop()
{
    delete std::exchange(m_delivery, nullptr);
    if (m_socket) {
        m_socket->disconnect(this);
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
        sizeIsKnown ? std::min(ChunkSize, m_packet.payloadSize() - m_bytesUploaded) : ChunkSize;
    if (wanted == 0 || (!sizeIsKnown && m_input->atEnd())) {
        awaitDelivery();
        return;
    }

    std::array<char, ChunkSize> chunk;
    const qint64 size = m_input->read(chunk.data(), wanted);
    if (size < 0) {
        failToRead(m_input->errorString());
    } else if (size == 0) {
        failToRead(i18n("It is shorter than announced"));
    } else {
        m_bytesInFlight = size;
        if (m_socket->write(chunk.data(), size) != size)
            finish(SocketError);
    }
}

void UploadJob::onBytesWritten()
{
    // Flushing a chunk signals at once, from within the loop below.
    if (m_isSending)
        return;
    const QScopedValueRollback sending(m_isSending, true);

    // A turn of the event loop costs more than a chunk does, so each turn sends several. The last
    // is not flushed: it leaves through the event loop, whose signal brings us back here.
    for (int left = ChunksPerTurn; left > 0 && isReadyForChunk(); --left) {
        m_bytesUploaded += std::exchange(m_bytesInFlight, 0);
        setProcessedAmount(Bytes, m_bytesUploaded);
        sendNextChunk();
        if (left > 1)
            m_socket->flush();
    }
}

bool UploadJob::isReadyForChunk() const
{
    return !isFinished() && !m_delivery && m_socket->state() == QAbstractSocket::ConnectedState
        && m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0;
}

void UploadJob::awaitDelivery()
{
    m_socket->disconnect(this);
    m_delivery = new DeliveryWatcher(m_socket, this);
    connect(m_delivery, &DeliveryWatcher::finished, this,
            [this](bool delivered) { finish(delivered ? int(NoError) : SocketError); });
}

void UploadJob::failToRead(const QString &reason)
{
    finish(InputError,
           i18n("Could not read %1: %2", m_packet.bodyValue<QString>(ShareKey::FileName), reason));
}

void UploadJob::finish(int error, const QString &text)
{
    if (m_socket)
        m_socket->disconnect(this);
    setError(error);
    setErrorText(text);
    emitResult();
}
