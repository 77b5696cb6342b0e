#include "core/protocol.h"
#include "tests/support/delayedlink.h"
#include "tests/support/pairedtest.h"

namespace {

constexpr int KiB = 1024;
constexpr char Share[] = "tethra.share.request";
/// More than the buffers of both kernels hold, so that the upload waits for the peer throughout.
constexpr int SharedSize = 32 * 1024 * 1024;
/// Longer than the silence limit, and than the time in which a kernel with a full send buffer lets
/// a writer go on at these rates, once a third of its buffer has drained.
constexpr auto SlowReading = Protocol::PayloadSilenceLimit + std::chrono::seconds(15);
/// The peer reads what it takes in a second at once, and then waits.
constexpr auto ReadingPause = std::chrono::milliseconds(1000);
/// A good wireless network, and one at the edge of its reach.
constexpr qint64 FastLink = 2 * 1024 * 1024;
constexpr qint64 SlowLink = 16 * 1024;
/// At the fast rate, before the link slows down.
constexpr auto FastSending = std::chrono::seconds(3);

} // namespace

/// Uploads to a peer that takes them slowly but steadily.
class SlowPeerTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void keepsUploadToSlowReader_data();
    void keepsUploadToSlowReader();
    void keepsUploadWhoseLinkSlowsDown();
};

void SlowPeerTest::keepsUploadToSlowReader_data()
{
    QTest::addColumn<int>("bytesPerSecond");

    QTest::newRow("8 KiB/s") << 8 * KiB;
    QTest::newRow("16 KiB/s") << 16 * KiB;
}

void SlowPeerTest::keepsUploadToSlowReader()
{
    QFETCH(int, bytesPerSecond);
    const QByteArray contents = randomBytes(SharedSize);
    const QString file = writeFile(host().homePath("slow"), contents);
    plugin("share").call("shareUrl", QUrl::fromLocalFile(file).toString());
    const auto reader = peer().connectToPayload(peer().takePacket(Share));
    reader->setReadBufferSize(bytesPerSecond);

    QByteArray received;
    QElapsedTimer reading;
    reading.start();
    while (reading.elapsed() < std::chrono::milliseconds(SlowReading).count()) {
        QTest::qWait(int(ReadingPause.count()));
        received += reader->read(bytesPerSecond);
        QVERIFY2(reader->state() == QAbstractSocket::ConnectedState,
                 qPrintable(host().log().section('\n', -5)));
    }
    qInfo("Read %lld bytes in %lld ms", qint64(received.size()), reading.elapsed());
    QVERIFY(received.size() > 0);

    reader->setReadBufferSize(0);
    QVERIFY(waitUntil([&] {
        received += reader->readAll();
        return received.size() >= SharedSize;
    }));
    QVERIFY(received == contents);
    QVERIFY(host().notifications().await("Upload succeeded").id != 0);
}

void SlowPeerTest::keepsUploadWhoseLinkSlowsDown()
{
    const QByteArray contents = randomBytes(SharedSize);
    const QString file = writeFile(host().homePath("slowing"), contents);
    DelayedLink link(host(), std::chrono::milliseconds(1));
    link.limitBandwidth(FastLink);
    plugin("share").call("shareUrl", QUrl::fromLocalFile(file).toString());
    const auto reader = peer().connectToPayload(peer().takePacket(Share));

    // The peer reads every byte that comes, at once.
    QByteArray received;
    const auto readFor = [&](std::chrono::milliseconds span) {
        QElapsedTimer reading;
        reading.start();
        while (reading.elapsed() < span.count() && received.size() < SharedSize) {
            reader->waitForReadyRead(100);
            received += reader->readAll();
        }
        return received.size();
    };
    qInfo("Fast: %d bytes", readFor(FastSending));
    link.limitBandwidth(SlowLink);
    const int beforeSlowing = readFor(std::chrono::seconds(1));
    qInfo("Slow: %d bytes", readFor(std::chrono::milliseconds(SlowReading)) - beforeSlowing);
    QVERIFY2(reader->state() == QAbstractSocket::ConnectedState,
             qPrintable(host().log().section('\n', -5)));
    QVERIFY(received.size() < SharedSize);

    link.limitBandwidth(0);
    QVERIFY(waitUntil([&] { return readFor(std::chrono::seconds(1)) >= SharedSize; }));
    QVERIFY(received == contents);
    QVERIFY(host().notifications().await("Upload succeeded").id != 0);
}

MOORLINE_TEST_MAIN(SlowPeerTest)

#include "slowpeertest.moc"
