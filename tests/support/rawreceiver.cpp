#include "rawreceiver.h"

#include "testing.h"

#include <QSslCipher>

#include <utility>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// Room for the whole of a small payload, so that the sender is never held up by this end.
constexpr int ReceiveBufferSize = 1024 * 1024;

/// Type, version and length.
constexpr int RecordHeaderSize = 5;
/// Of the ciphers that Moorline offers: a tag of 16 bytes, and in TLS 1.3 the inner type, or in
/// TLS 1.2 an explicit nonce of 8.
constexpr int Tls13RecordOverhead = 16 + 1;
constexpr int Tls12GcmRecordOverhead = 16 + 8;

int recordOverhead(const QSslSocket &socket)
{
    if (socket.sessionProtocol() == QSsl::TlsV1_3)
        return Tls13RecordOverhead;
    if (socket.sessionCipher().name().contains("GCM"))
        return Tls12GcmRecordOverhead;
    return -1;
}

} // namespace

RawReceiver::RawReceiver(std::unique_ptr<QSslSocket> socket)
    : m_socket(std::move(socket))
{
    QObject::connect(m_socket.get(), &QSslSocket::connected, m_socket.get(), [this] {
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                  ReceiveBufferSize);
    });
    // The sender writes only once it has our last handshake message, so nothing after the
    // handshake has arrived yet. From here on the kernel holds the stream for this end alone.
    QObject::connect(m_socket.get(), &QSslSocket::encrypted, m_socket.get(), [this] {
        // Our last handshake message may still wait in Qt's buffers.
        m_socket->flush();
        m_recordOverhead = recordOverhead(*m_socket);
        m_descriptor = ::dup(int(m_socket->socketDescriptor()));
        m_socket->abort();
    });
}

RawReceiver::~RawReceiver()
{
    close();
}

qint64 RawReceiver::read(Part part)
{
    if (!waitUntil([this] { return m_descriptor >= 0; })) {
        failTest("The payload connection is not encrypted");
        return -1;
    }
    if (!awaitEndOfStream()) {
        failTest("The sender does not end the payload");
        return -1;
    }

    int available = 0;
    ::ioctl(m_descriptor, FIONREAD, &available);
    qint64 wanted = 0;
    switch (part) {
    case Part::Nothing:
        break;
    case Part::Half:
        wanted = available / 2;
        break;
    case Part::AllButLastByte:
        wanted = available - 1;
        break;
    case Part::RecordsOfAllButLastByte:
        if (const qint64 left = recordsAfterAllButLastByte(available); left >= 0)
            wanted = available - left;
        else
            return -1;
        break;
    case Part::All:
        wanted = available;
        break;
    }

    QByteArray bytes(int(wanted), Qt::Uninitialized);
    if (::recv(m_descriptor, bytes.data(), size_t(wanted), MSG_WAITALL) != wanted) {
        failTest("The payload cannot be read");
        return -1;
    }
    return wanted;
}

qint64 RawReceiver::recordsAfterAllButLastByte(qint64 available) const
{
    if (m_recordOverhead < 0) {
        failTest("The payload connection uses a cipher whose records are not known here");
        return -1;
    }
    QByteArray stream(int(available), Qt::Uninitialized);
    if (::recv(m_descriptor, stream.data(), size_t(available), MSG_PEEK | MSG_WAITALL)
        != available) {
        failTest("The payload cannot be read");
        return -1;
    }

    QList<qint64> records;
    for (qint64 at = 0; at + RecordHeaderSize <= available;) {
        const auto length = qint64(quint8(stream[int(at) + 3])) << 8 | quint8(stream[int(at) + 4]);
        records.append(RecordHeaderSize + length);
        at += RecordHeaderSize + length;
    }

    // A payload of known size ends the stream, and its last byte is the last of the plain ones.
    qint64 left = 0;
    qint64 plainFromEnd = 0;
    for (auto record = records.crbegin(); record != records.crend(); ++record) {
        plainFromEnd += *record - RecordHeaderSize - m_recordOverhead;
        if (plainFromEnd > 1)
            break;
        left += *record;
    }
    return left;
}

void RawReceiver::close()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
}

bool RawReceiver::awaitEndOfStream() const
{
    return waitUntil([this] {
        pollfd end{m_descriptor, POLLRDHUP, 0};
        return ::poll(&end, 1, 0) == 1 && (end.revents & POLLRDHUP) != 0;
    });
}
