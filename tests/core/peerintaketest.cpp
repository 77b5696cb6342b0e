#include "core/backends/lan/peerintake.h"
#include "tests/support/rig.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <cstddef>

#include <linux/tcp.h>
#include <sys/socket.h>

namespace {

/// Written in pieces of this size, in all far more than both kernels' buffers hold.
constexpr int PieceSize = 64 * 1024;
constexpr int Pieces = 400;

/// Writes to the kernel at once, so that what was written is known to the byte.
qint64 writeAtOnce(const QTcpSocket &socket, const QByteArray &bytes)
{
    const ssize_t written = ::send(int(socket.socketDescriptor()), bytes.constData(),
                                   size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    return written > 0 ? written : 0;
}

} // namespace

/// What the peer's kernel acknowledges, as read from a real connection over loopback, with the
/// kernel's acknowledged count and, as an old kernel would answer, without.
class PeerIntakeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAcknowledgedCountOnlyWhereRecordHasIt_data();
    void readsAcknowledgedCountOnlyWhereRecordHasIt();
    void countsWhatPeerTakesWithAndWithoutKernelCount();
};

void PeerIntakeTest::readsAcknowledgedCountOnlyWhereRecordHasIt_data()
{
    QTest::addColumn<quint32>("size");
    QTest::addColumn<bool>("hasCount");

    constexpr auto countEnd = quint32(offsetof(tcp_info, tcpi_bytes_acked) + sizeof(quint64));
    QTest::newRow("whole record") << quint32(sizeof(tcp_info)) << true;
    QTest::newRow("up to the count") << countEnd << true;
    QTest::newRow("before 4.1") << quint32(offsetof(tcp_info, tcpi_bytes_acked)) << false;
    QTest::newRow("part of the count") << countEnd - 1 << false;
    QTest::newRow("nothing") << quint32(0) << false;
}

void PeerIntakeTest::readsAcknowledgedCountOnlyWhereRecordHasIt()
{
    QFETCH(quint32, size);
    QFETCH(bool, hasCount);
    tcp_info info{};
    info.tcpi_bytes_acked = 12345;
    const std::optional<quint64> count = PeerIntake::bytesAckedOf(info, size);
    QCOMPARE(count.has_value(), hasCount);
    if (hasCount)
        QCOMPARE(*count, quint64(12345));
}

void PeerIntakeTest::countsWhatPeerTakesWithAndWithoutKernelCount()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(sender.waitForConnected(PatienceMs));
    QVERIFY(server.waitForNewConnection(PatienceMs));
    QTcpSocket *receiver = server.nextPendingConnection();
    const auto descriptor = [&sender] { return sender.socketDescriptor(); };
    QVERIFY(PeerIntake::ask(descriptor()).value().bytesAcked.has_value());

    // The second is given the same answers, less the acknowledged count.
    PeerIntake counted(descriptor);
    PeerIntake old([] { return qintptr(-1); });
    old.take({std::nullopt, PeerIntake::ask(descriptor())->unacknowledged});
    const auto askBoth = [&] {
        const PeerIntake::KernelAnswer answer = PeerIntake::ask(descriptor()).value();
        counted.take(answer);
        old.take({std::nullopt, answer.unacknowledged});
    };

    const QByteArray piece(PieceSize, 'x');
    qint64 written = 0;
    const auto write = [&] {
        const qint64 size = writeAtOnce(sender, piece);
        written += size;
        counted.countWritten(size);
        old.countWritten(size);
        return size > 0;
    };
    const auto agrees = [&] {
        askBoth();
        return old.acknowledged() == counted.acknowledged()
            && counted.acknowledged() + counted.unacknowledged() == quint64(written);
    };

    // A receiver that reads nothing: once its kernel is full, it acknowledges nothing more,
    // although ours holds some.
    receiver->setReadBufferSize(1);
    quint64 stalled = 0;
    QVERIFY(waitUntil([&] {
        while (write()) {}
        const quint64 before = std::exchange(stalled, counted.acknowledged());
        QTest::qWait(50);
        return agrees() && counted.acknowledged() == before;
    }));
    QVERIFY(counted.unacknowledged() > 0);

    // One that reads, while more is written as room appears.
    receiver->setReadBufferSize(0);
    qint64 read = 0;
    const auto readSome = [&] {
        receiver->waitForReadyRead(10);
        read += receiver->readAll().size();
        return agrees();
    };
    while (read < written || written < qint64(Pieces) * PieceSize) {
        QVERIFY(readSome());
        if (written < qint64(Pieces) * PieceSize)
            write();
    }
    QVERIFY(counted.acknowledged() > stalled);
    TRY_VERIFY(readSome() && counted.unacknowledged() == 0);
    QCOMPARE(counted.acknowledged(), quint64(written));
    QCOMPARE(old.acknowledged(), quint64(written));
}

MOORLINE_TEST_MAIN(PeerIntakeTest)

#include "peerintaketest.moc"
