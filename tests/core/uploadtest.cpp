#include "core/backends/lan/compositeuploadjob.h"
#include "core/backends/lan/payloadlistener.h"
#include "core/backends/lan/uploadjob.h"
#include "core/device.h"
#include "tests/support/clienttest.h"
#include "tests/support/jobspy.h"

#include <QBuffer>

#include <list>

namespace {

constexpr char Share[] = "tethra.share.request";

NetworkPacket packet(const QString &type, const QByteArray &contents, qint64 size)
{
    const auto buffer = QSharedPointer<QBuffer>::create();
    buffer->setData(contents);
    NetworkPacket np(type, {{"filename", "file"}});
    np.setPayload(buffer, size);
    return np;
}

NetworkPacket file(int size)
{
    return packet(Share, randomBytes(size), size);
}

int portOf(const QJsonObject &announcement)
{
    return announcement["payloadTransferInfo"]["port"].toInt();
}

/// Connects without a word, as a port scanner does.
std::unique_ptr<QTcpSocket> connectSilently(const QJsonObject &announcement)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(Sandbox::machine().address(), quint16(portOf(announcement)));
    if (!socket->waitForConnected(PatienceMs))
        failTest("The payload port takes no connection");
    return socket;
}

/// Waits until the other end has closed the connection, and returns what it had sent.
QByteArray awaitClosed(QAbstractSocket &socket)
{
    if (!waitUntil([&socket] { return socket.state() == QAbstractSocket::UnconnectedState; }))
        failTest("The connection stays open");
    return socket.readAll();
}

/// Not yet started, so that a spy misses nothing.
CompositeUploadJob *createUpload(const QList<NetworkPacket> &packets)
{
    auto *job = new CompositeUploadJob("desk", false);
    for (const NetworkPacket &np : packets)
        job->addSubjob(new UploadJob(np));
    return job;
}

struct Upload : JobSpy
{
    explicit Upload(const QList<NetworkPacket> &packets)
        : JobSpy(createUpload(packets))
    {
        job()->start();
    }
};

} // namespace

class UploadTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void sendsFilesOfOneActionInTurn();
    void updatesTotalsWhenFileJoins();
    void sendsOtherPayloadsOnTheirOwn();
    void sendsExactlyAnnouncedSize();
    void servesPeerPastStrangers();
    void closesSilentConnectionButNotSlowTransfer();
    void closesHandshakesBeyondLimit();
    void succeedsWhenPeerLeavesAfterLastByte();
    void failsWhenPeerClosesEarly_data();
    void failsWhenPeerClosesEarly();
    void failsWhenDeviceIsLostWhileWaiting_data();
    void failsWhenDeviceIsLostWhileWaiting();
    void failsWithoutFreePort();
    void endsOnceWhenKilled();

private:
    void send(NetworkPacket np) { QVERIFY(daemon().deviceById("desk")->sendPacket(np)); }
};

void UploadTest::sendsFilesOfOneActionInTurn()
{
    const QList<int> sizes{10'000, 0, 30};
    for (const int size : sizes)
        send(file(size));

    for (const int size : sizes) {
        const QJsonObject announcement = peer().takePacket(Share);
        QCOMPARE(announcement["body"].toObject(),
                 json(R"({"filename":"file","numberOfFiles":3,"totalPayloadSize":10030})"));
        QCOMPARE(announcement["payloadSize"].toInt(), size);
        QCOMPARE(portOf(announcement), size > 0 ? 1739 : 0);
        if (size > 0) {
            QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());
            QCOMPARE(peer().fetchPayload(announcement), randomBytes(size));
        }
    }
    QVERIFY(peer().takeBodies("tethra.share.request.update").isEmpty());
}

void UploadTest::updatesTotalsWhenFileJoins()
{
    send(file(10));
    peer().takePacket(Share);
    send(file(20));
    send(file(30));

    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies("tethra.share.request.update"),
             QList{json(R"({"numberOfFiles":3,"totalPayloadSize":60})")});
}

void UploadTest::sendsOtherPayloadsOnTheirOwn()
{
    send(packet("tethra.empty", {}, 0));
    send(file(10));
    send(packet(Share, randomBytes(9000), -1));

    QVERIFY(!peer().takePacket("tethra.empty").contains("payloadTransferInfo"));
    QCOMPARE(portOf(peer().takePacket(Share)), 1739);

    const QJsonObject ofUnknownSize = peer().takePacket(Share);
    QCOMPARE(portOf(ofUnknownSize), 1740);
    QCOMPARE(peer().fetchPayload(ofUnknownSize), randomBytes(9000));
}

void UploadTest::sendsExactlyAnnouncedSize()
{
    Upload grown({packet(Share, "0123456789", 4)});
    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), "0123");
    QCOMPARE(grown.awaitEnds(), QList{0});
    QCOMPARE(grown.processedBytes(), 4);

    Upload shrunk({packet(Share, "0123", 10), file(1)});
    peer().fetchPayload(peer().takePacket(Share));
    QCOMPARE(shrunk.awaitEnds(), QList<int>{UploadJob::InputError});
    QCOMPARE(shrunk.errorText(), "Could not read file: It is shorter than announced");
}

void UploadTest::servesPeerPastStrangers()
{
    Upload upload({file(10'000), file(20)});
    const QJsonObject first = peer().takePacket(Share);

    const ScriptedPeer impostor("impostor", Credentials::named("impostor"));
    const ScriptedPeer anonymous("anonymous", Credentials());
    const auto silent = connectSilently(first);
    const auto withOtherCertificate = impostor.connectToPayload(first, machine());
    const auto withoutCertificate = anonymous.connectToPayload(first, machine());
    QCOMPARE(awaitClosed(*withOtherCertificate), "");
    QCOMPARE(awaitClosed(*withoutCertificate), "");

    QCOMPARE(peer().fetchPayload(first), randomBytes(10'000));
    QCOMPARE(awaitClosed(*silent), "");

    // Too late for the first payload, it waits for the second.
    const auto latecomer = impostor.connectToPayload(first, machine());
    const QJsonObject second = peer().takePacket(Share);
    QCOMPARE(portOf(second), portOf(first));
    QCOMPARE(peer().fetchPayload(second), randomBytes(20));
    QCOMPARE(awaitClosed(*latecomer), "");
    QCOMPARE(upload.awaitEnds(), QList{0});
}

void UploadTest::closesSilentConnectionButNotSlowTransfer()
{
    constexpr int Size = 32'000'000;
    Upload slow({file(Size)});
    const auto reader = peer().connectToPayload(peer().takePacket(Share));
    connect(reader.get(), &QSslSocket::encrypted, this, [&] { reader->setReadBufferSize(1); });
    TRY_VERIFY(reader->bytesAvailable() > 0);

    // The upload waits for its peer for as long as it takes.
    Upload waiting({file(10)});
    const QJsonObject announcement = peer().takePacket(Share);
    const auto silent = connectSilently(announcement);
    QVERIFY(peer().sync());
    QCOMPARE(silent->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(awaitClosed(*silent), "");
    QCOMPARE(peer().fetchPayload(announcement), randomBytes(10));

    reader->setReadBufferSize(0);
    QCOMPARE(awaitClosed(*reader), randomBytes(Size));
    QCOMPARE(slow.awaitEnds(), QList{0});
    QCOMPARE(waiting.awaitEnds(), QList{0});
}

void UploadTest::closesHandshakesBeyondLimit()
{
    Upload upload({file(10)});
    const QJsonObject announcement = peer().takePacket(Share);
    std::list<std::unique_ptr<QTcpSocket>> waiting;
    for (int i = 0; i < PayloadListener::MaxHandshakes; ++i)
        waiting.push_back(connectSilently(announcement));

    QCOMPARE(awaitClosed(*connectSilently(announcement)), "");
    QVERIFY(peer().sync());
    for (const auto &socket : waiting)
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

    // Whoever leaves makes room, once Moorline has seen it go, which it has by the answer.
    waiting.front()->abort();
    QVERIFY(peer().sync());
    QCOMPARE(peer().fetchPayload(announcement), randomBytes(10));
    QCOMPARE(upload.awaitEnds(), QList{0});
}

void UploadTest::succeedsWhenPeerLeavesAfterLastByte()
{
    constexpr int Size = 100'000;
    Upload upload({file(Size)});

    const auto socket = peer().connectToPayload(peer().takePacket(Share));
    connect(socket.get(), &QSslSocket::readyRead, this, [&] {
        if (socket->bytesAvailable() == Size) {
            socket->abort();
            peer().socket()->abort();
        }
    });
    QCOMPARE(upload.awaitEnds(), QList{0});
}

void UploadTest::failsWhenPeerClosesEarly_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("allIsWritten");

    QTest::newRow("while we write") << 32'000'000 << false;
    QTest::newRow("while the rest waits in the kernel") << 400'000 << true;
}

void UploadTest::failsWhenPeerClosesEarly()
{
    QFETCH(int, size);
    QFETCH(bool, allIsWritten);

    writeFile("/proc/sys/net/ipv4/tcp_wmem", "4096 2000000 2000000");
    Upload upload({file(size)});
    const auto socket = peer().connectToPayload(peer().takePacket(Share));
    connect(socket.get(), &QSslSocket::encrypted, this, [&] { socket->setReadBufferSize(1); });
    TRY_VERIFY(socket->bytesAvailable() > 0);
    if (allIsWritten)
        TRY_COMPARE(upload.processedBytes(), size);

    socket->abort();
    QCOMPARE(upload.awaitEnds(), QList{102});
}

void UploadTest::failsWhenDeviceIsLostWhileWaiting_data()
{
    QTest::addColumn<bool>("unpairs");

    QTest::newRow("unreachable") << false;
    QTest::newRow("unpaired") << true;
}

void UploadTest::failsWhenDeviceIsLostWhileWaiting()
{
    QFETCH(bool, unpairs);

    Upload upload({file(10)});
    const int port = portOf(peer().takePacket(Share));
    if (unpairs)
        peer().send("tethra.pair");
    else
        peer().closeLink();

    QCOMPARE(upload.awaitEnds(), QList{101});
    QCOMPARE(upload.errorText(), "Failed to send packet to Desk");
    QVERIFY(QTcpServer().listen(QHostAddress::Any, port));

    QCOMPARE(Upload({file(10)}).awaitEnds(), QList{101});
}

void UploadTest::failsWithoutFreePort()
{
    std::list<QTcpServer> squatters;
    for (quint16 port = 1739; port < 1764; ++port)
        QVERIFY(squatters.emplace_back().listen(QHostAddress::Any, port));

    const Upload last({file(10)});
    QCOMPARE(portOf(peer().takePacket(Share)), 1764);

    Upload surplus({file(10)});
    QCOMPARE(surplus.awaitEnds(), QList{100});
    QCOMPARE(surplus.errorText(), "Couldn't find an available port");
}

void UploadTest::endsOnceWhenKilled()
{
    constexpr int Size = 32'000'000;
    Upload upload({file(Size), file(10)});
    const auto socket = peer().connectToPayload(peer().takePacket(Share));
    TRY_VERIFY(socket->bytesAvailable() > 0);

    upload.job()->kill();
    QCOMPARE(upload.awaitEnds(), QList<int>{KJob::KilledJobError});
    TRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(socket->bytesAvailable() < Size);
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());
}

MOORLINE_TEST_MAIN(UploadTest)

#include "uploadtest.moc"
