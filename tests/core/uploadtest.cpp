/*
 * Exercises the sending of payloads from both ends. Packets go out through the daemon's device or
 * through an Upload, and the scripted peer takes the announcement, connects to the port named in
 * it and reads the bytes. That order is fixed, since the port is known only from the announcement.
 * A reader with a buffer of one byte keeps a large transfer under way for as long as a test needs
 * it, and silent or foreign connections compete with the peer for the port. The ends of a job are
 * compared as a list of error codes, so QList{0} means that it ended once, with success.
 */
#include "core/backends/lan/compositeuploadjob.h"
#include "core/backends/lan/payloadlistener.h"
#include "core/backends/lan/uploadjob.h"
#include "core/device.h"
#include "core/protocol.h"
#include "tests/core/uploadrig.h"
#include "tests/support/clienttest.h"
#include "tests/support/jobspy.h"
#include "tests/support/rawreceiver.h"

#include <QBuffer>
#include <QElapsedTimer>

#include <list>

using namespace UploadRig;

namespace {

/// Where a connection of the test program comes from. The peer reaches Moorline at the machine's
/// address, and so comes from there; a connection to the loopback address comes from that.
enum class From { Elsewhere, DeviceAddress };

/// Connects without a word, as a port scanner does.
std::unique_ptr<QTcpSocket> connectSilently(const QJsonObject &announcement,
                                            From from = From::Elsewhere)
{
    const QHostAddress address = from == From::DeviceAddress
                                   ? Sandbox::machine().address()
                                   : QHostAddress(QHostAddress::LocalHost);
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(address, quint16(portOf(announcement)));
    // Being connected means only that the kernel has taken the connection. Tests that need
    // Moorline to have seen it sync with the peer afterwards.
    if (!socket->waitForConnected(PatienceMs))
        failTest("The payload port takes no connection");
    return socket;
}

/// Waits until the other end has closed the connection, and returns what it had sent.
QByteArray awaitClosed(QAbstractSocket &socket)
{
    if (!waitUntil([&socket] { return socket.state() == QAbstractSocket::UnconnectedState; }))
        failTest("The connection stays open");
    // What arrived before the close stays in the socket's buffer, so it can still be read here.
    return socket.readAll();
}

} // namespace

class UploadTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void sendsFilesOfOneActionInTurn();
    void updatesTotalsWhenFileJoins();
    void sendsLaterShareActionAfterEarlierOne();
    void announcesWaitingPayloadAgainOnNewConnection();
    void sendsOtherPayloadsOnTheirOwn();
    void sendsExactlyAnnouncedSize();
    void sendsOtherFilesPastUnreadableOne();
    void sendsInChunks_data();
    void sendsInChunks();
    void servesPeerPastStrangers();
    void closesSilentConnectionButNotSlowTransfer();
    void closesHandshakesBeyondLimit();
    void givesDeviceAddressPlacesOfItsOwn();
    void succeedsWhenPeerLeavesAfterLastByte();
    void failsWhenPeerClosesEarly_data();
    void failsWhenPeerClosesEarly();
    void failsWhenPeerTakesNothing();
    void failsWhenDeviceIsLostWhileWaiting_data();
    void failsWhenDeviceIsLostWhileWaiting();
    void endsOnceWhenKilled();

private:
    // A failing QVERIFY returns from this helper alone. The test is marked as failed, but its
    // function runs on.
    void send(NetworkPacket np) { QVERIFY(daemon().deviceById("desk")->sendPacket(np)); }
};

void UploadTest::sendsFilesOfOneActionInTurn()
{
    const QList<int> sizes{10'000, 0, 30};
    // All three are handed over before the peer takes anything, so the first announcement already
    // carries the final totals: 3 files and 10'000 + 0 + 30 = 10'030 bytes.
    for (const int size : sizes)
        send(file(size));

    QSet<int> ports;
    for (const int size : sizes) {
        const QJsonObject announcement = peer().takePacket(Share);
        QCOMPARE(announcement["body"].toObject(),
                 json(R"({"filename":"file","numberOfFiles":3,"totalPayloadSize":10030})"));
        QCOMPARE(announcement["payloadSize"].toInt(), size);
        // Each file has a port of its own; an empty one needs none.
        QCOMPARE(portOf(announcement) != 0, size > 0);
        ports.insert(portOf(announcement));
        if (size > 0) {
            // The next file must not be announced while this one is still to be fetched. The sync
            // makes sure that an early announcement would have arrived by now.
            QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());
            QCOMPARE(peer().fetchPayload(announcement), randomBytes(size));
        }
    }
    // Two real ports and the 0 of the empty file make three different values.
    QCOMPARE(ports.size(), 3);
    QVERIFY(peer().takeBodies("tethra.share.request.update").isEmpty());
}

void UploadTest::updatesTotalsWhenFileJoins()
{
    Upload upload({file(10)});
    peer().takePacket(Share);
    auto *job = static_cast<CompositeUploadJob *>(upload.job());
    // The job has already announced one file of 10 bytes, so its totals must be corrected. Both
    // files join in one go and give a single update, with 3 files and 10 + 20 + 30 = 60 bytes, and
    // none for the state in between.
    job->addSubjob(new UploadJob(file(20)));
    job->addSubjob(new UploadJob(file(30)));

    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies("tethra.share.request.update"),
             QList{json(R"({"numberOfFiles":3,"totalPayloadSize":60})")});
}

void UploadTest::sendsLaterShareActionAfterEarlierOne()
{
    send(file(10));
    const QJsonObject first = peer().takePacket(Share);
    // The first file is already announced with its own totals, so these two form an action of
    // their own, with 2 files and 20 + 30 = 50 bytes. It is held back until the first file has
    // been fetched.
    send(file(20));
    send(file(30));
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());

    QCOMPARE(peer().fetchPayload(first), randomBytes(10));
    const QJsonObject second = peer().takePacket(Share);
    QCOMPARE(second["body"].toObject(),
             json(R"({"filename":"file","numberOfFiles":2,"totalPayloadSize":50})"));
    QCOMPARE(peer().fetchPayload(second), randomBytes(20));
    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), randomBytes(30));
    QVERIFY(peer().takeBodies("tethra.share.request.update").isEmpty());
}

void UploadTest::announcesWaitingPayloadAgainOnNewConnection()
{
    // Far more than the buffers on the way hold, so the transfer stays unfinished while the reader
    // takes next to nothing.
    constexpr int Size = 32'000'000;
    send(file(Size));
    const auto reader = peer().connectToPayload(peer().takePacket(Share));
    connect(reader.get(), &QSslSocket::encrypted, this, [&] { reader->setReadBufferSize(1); });
    TRY_VERIFY(reader->bytesAvailable() > 0);
    // A payload that belongs to no share action does not queue behind the file that is under way.
    send(packet("tethra.notification", randomBytes(10), 10));
    const QJsonObject waiting = peer().takePacket("tethra.notification");

    ScriptedPeer again;
    QVERIFY(again.linkWith(machine()));
    // The whole packet is compared, port included, so the payload is still offered at the place
    // first announced and not set up anew.
    QCOMPARE(again.takePacket("tethra.notification"), waiting);
    QCOMPARE(again.fetchPayload(waiting), randomBytes(10));

    // A payload that is under way is not offered twice.
    QVERIFY(again.sync() && again.takeBodies(Share).isEmpty());
    // A size of 0 lifts the limit, and the stalled transfer runs to its end although the link was
    // replaced meanwhile.
    reader->setReadBufferSize(0);
    QCOMPARE(awaitClosed(*reader), randomBytes(Size));
}

void UploadTest::sendsOtherPayloadsOnTheirOwn()
{
    send(packet("tethra.empty", {}, 0));
    send(file(10));
    send(packet(Share, randomBytes(9000), -1));

    QVERIFY(!peer().takePacket("tethra.empty").contains("payloadTransferInfo"));
    const int portOfShare = portOf(peer().takePacket(Share));

    // The file of 10 bytes has not been fetched, yet this one is announced. With its size given as
    // -1 it does not wait for its turn among the shared files.
    const QJsonObject ofUnknownSize = peer().takePacket(Share);
    QVERIFY(portOf(ofUnknownSize) != 0 && portOf(ofUnknownSize) != portOfShare);
    QCOMPARE(peer().fetchPayload(ofUnknownSize), randomBytes(9000));
}

void UploadTest::sendsExactlyAnnouncedSize()
{
    // Ten bytes stand behind an announced size of 4. Only the first four are sent, and that counts
    // as success.
    Upload grown({packet(Share, "0123456789", 4)});
    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), "0123");
    QCOMPARE(grown.awaitEnds(), QList{0});
    QCOMPARE(grown.processedBytes(), 4);

    // The opposite case has four bytes for an announced ten. That file fails, but the next one
    // still gets its turn, hence "1 of 2".
    Upload shrunk({packet(Share, "0123", 10), file(1)});
    // The result is of no interest here, but the payload must be fetched for the second file to be
    // announced.
    peer().fetchPayload(peer().takePacket(Share));
    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), randomBytes(1));
    QCOMPARE(shrunk.awaitEnds(), QList<int>{UploadJob::InputError});
    QCOMPARE(shrunk.errorText(),
             "Sent 1 of 2 files to Desk\nCould not read file: It is shorter than announced");
}

void UploadTest::sendsOtherFilesPastUnreadableOne()
{
    NetworkPacket missing(Share, {{"filename", "missing"}});
    // No such file exists, but its announced 5 bytes count in the totals until its turn comes: 10
    // + 5 + 20 = 35. The update then takes it out again, leaving 2 files and 30 bytes.
    missing.setPayload(QSharedPointer<QFile>::create("missing"), 5);
    Upload upload({file(10), missing, file(20)});

    const QJsonObject first = peer().takePacket(Share);
    QCOMPARE(first["body"]["numberOfFiles"].toInt(), 3);
    QCOMPARE(first["body"]["totalPayloadSize"].toInt(), 35);
    QCOMPARE(peer().fetchPayload(first), randomBytes(10));

    // The peer is not to wait for a file that was never announced.
    QCOMPARE(peer().takeBody("tethra.share.request.update"),
             json(R"({"numberOfFiles":2,"totalPayloadSize":30})"));
    const QJsonObject third = peer().takePacket(Share);
    QCOMPARE(third["body"]["filename"].toString(), "file");
    QCOMPARE(third["body"]["numberOfFiles"].toInt(), 2);
    QCOMPARE(peer().fetchPayload(third), randomBytes(20));

    // The error of the one file becomes the result of the whole job, but only after the others
    // have been sent.
    QCOMPARE(upload.awaitEnds(), QList<int>{UploadJob::InputError});
    QCOMPARE(
        upload.errorText(),
        "Sent 2 of 3 files to Desk\nCould not read missing: The file or folder does not exist");
}

void UploadTest::sendsInChunks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<qulonglong>>("chunks");

    // The last byte goes alone.
    constexpr qulonglong Chunk = 64 * 1024;
    // 150'000 bytes are two chunks of 65'536 and a rest of 18'928, which is split into 18'927 and
    // the last byte.
    QTest::newRow("two and a rest") << 150'000 << QList{Chunk, Chunk, 18'927ull, 1ull};
    // The last byte is held back even from a full chunk, which makes it 65'535 and 1.
    QTest::newRow("exactly one") << 65'536 << QList{Chunk - 1, 1ull};
    QTest::newRow("one byte beyond") << 65'537 << QList{Chunk, 1ull};
    QTest::newRow("one byte") << 1 << QList{1ull};
}

/// Each chunk counts as sent once it has left the encryption, so the steps of the progress are the
/// chunks.
void UploadTest::sendsInChunks()
{
    QFETCH(int, size);
    QFETCH(QList<qulonglong>, chunks);

    // Kept at hand to follow the progress of this part rather than that of the composite job,
    // which is why the job is put together here and not by createUpload.
    auto *part = new UploadJob(file(size));
    QList<qulonglong> steps;
    qulonglong sent = 0;
    // The signal carries the amount so far, so a step is the difference to the amount before:
    // 65'536 followed by 131'072 gives 65'536 twice. A repeated amount is no step.
    connect(part, &KJob::processedAmountChanged, this, [&](KJob *, KJob::Unit, qulonglong amount) {
        if (amount != sent)
            steps.append(amount - std::exchange(sent, amount));
    });
    auto *job = new CompositeUploadJob("desk", Sandbox::machine().address(),
                                       CompositeUploadJob::Kind::SharedFiles);
    job->addSubjob(part);
    const JobSpy upload(job);
    job->start();

    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), randomBytes(size));
    QCOMPARE(upload.awaitEnds(), QList{0});
    QCOMPARE(steps, chunks);
}

void UploadTest::servesPeerPastStrangers()
{
    Upload upload({file(10'000), file(20)});
    const QJsonObject first = peer().takePacket(Share);

    // One stranger has a certificate that is not the peer's, the other has none at all.
    const ScriptedPeer impostor("impostor", Credentials::named("impostor"));
    const ScriptedPeer anonymous("anonymous", Credentials());
    const auto silent = connectSilently(first);
    const auto withOtherCertificate = impostor.connectToPayload(first, machine());
    const auto withoutCertificate = anonymous.connectToPayload(first, machine());
    // Both are turned away without a byte of the payload, and the port goes on waiting for the
    // peer.
    QCOMPARE(awaitClosed(*withOtherCertificate), "");
    QCOMPARE(awaitClosed(*withoutCertificate), "");

    QCOMPARE(peer().fetchPayload(first), randomBytes(10'000));
    // This one never began its handshake. It is closed once the payload has been delivered.
    QCOMPARE(awaitClosed(*silent), "");

    // Too late for the first payload, it finds its port closed, and the second has another.
    const auto latecomer = impostor.connectToPayload(first, machine());
    const QJsonObject second = peer().takePacket(Share);
    QVERIFY(portOf(second) != portOf(first));
    QCOMPARE(awaitClosed(*latecomer), "");
    QCOMPARE(peer().fetchPayload(second), randomBytes(20));
    QCOMPARE(upload.awaitEnds(), QList{0});
}

void UploadTest::closesSilentConnectionButNotSlowTransfer()
{
    constexpr int Size = 32'000'000;
    // This transfer stands still for longer than a handshake may take. It shows that the handshake
    // limit no longer applies once the connection is encrypted.
    Upload slow({file(Size)});
    const auto reader = peer().connectToPayload(peer().takePacket(Share));
    connect(reader.get(), &QSslSocket::encrypted, this, [&] { reader->setReadBufferSize(1); });
    TRY_VERIFY(reader->bytesAvailable() > 0);

    // The upload waits for its peer for as long as it takes.
    Upload waiting({file(10)});
    const QJsonObject announcement = peer().takePacket(Share);
    QElapsedTimer sinceConnected;
    // Started before connecting, so the time measured here cannot be shorter than the time
    // Moorline has counted for the connection.
    sinceConnected.start();
    const auto silent = connectSilently(announcement);
    QVERIFY(peer().sync());
    QCOMPARE(silent->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(awaitClosed(*silent), "");
    // Not a moment before its limit.
    QVERIFY(sinceConnected.elapsed()
            >= std::chrono::milliseconds(Protocol::PayloadHandshakeTimeout).count());
    // The port outlives the silent connection and still serves the peer.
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
    // These take up all the places there are for strangers, as none of them ever begins a
    // handshake.
    for (int i = 0; i < PayloadListener::MaxHandshakes; ++i)
        waiting.push_back(connectSilently(announcement));

    // The newcomer is the one that is refused. Those already waiting keep their places, as the
    // loop below checks.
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

void UploadTest::givesDeviceAddressPlacesOfItsOwn()
{
    // Through the link, which names the device's address in plain IPv4, while the port sees it
    // IPv4-mapped.
    send(file(10));
    const QJsonObject announcement = peer().takePacket(Share);
    std::list<std::unique_ptr<QTcpSocket>> strangers;
    for (int i = 0; i < PayloadListener::MaxHandshakes; ++i)
        strangers.push_back(connectSilently(announcement));
    std::list<std::unique_ptr<QTcpSocket>> fromDevice;
    // Connections from the device's address are counted apart, so they find room although the
    // strangers have filled theirs.
    for (int i = 0; i < PayloadListener::MaxDeviceHandshakes; ++i)
        fromDevice.push_back(connectSilently(announcement, From::DeviceAddress));
    // The strangers' places are still full, whatever has come from the device's address since.
    QCOMPARE(awaitClosed(*connectSilently(announcement)), "");

    // The newest from the device's address takes the place of the oldest, and only that.
    for (int i = 0; i < 3; ++i) {
        // Each round goes one beyond the limit and drops the oldest. Taking that one off the list
        // brings the list back to the limit, with the next oldest in front for the next round.
        fromDevice.push_back(connectSilently(announcement, From::DeviceAddress));
        QCOMPARE(awaitClosed(*fromDevice.front()), "");
        fromDevice.pop_front();
    }
    QVERIFY(peer().sync());
    for (const auto &socket : fromDevice)
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);

    // The peer comes from the device's address as well, so it gets a place although silent
    // connections hold them all.
    QCOMPARE(peer().fetchPayload(announcement), randomBytes(10));
    // With the payload delivered, all that still wait are closed, and none has been sent anything.
    for (const auto *waiting : {&strangers, &fromDevice}) {
        for (const auto &socket : *waiting)
            QCOMPARE(awaitClosed(*socket), "");
    }
}

void UploadTest::succeedsWhenPeerLeavesAfterLastByte()
{
    constexpr int Size = 100'000;
    Upload upload({file(Size)});

    const auto socket = peer().connectToPayload(peer().takePacket(Share));
    connect(socket.get(), &QSslSocket::readyRead, this, [&] {
        // Nothing is read before this, so the bytes available add up to the whole file. Payload
        // connection and link are then cut in the same moment, and the job must still count the
        // file as sent.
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
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    // With the send buffer that the test sets, 32'000'000 bytes do not fit into the kernel and the
    // job is still writing when the connection ends. The 400'000 of the second row fit whole, so
    // there the job has nothing left to write.
    QTest::newRow("while we write") << 32'000'000 << false << int(UploadJob::SocketError)
                                    << "The device closed the connection before the file was sent";
    QTest::newRow("while the rest waits in the kernel")
        << 400'000 << true << int(UploadJob::NotTaken)
        << "The device closed the connection without reading all of the file";
}

void UploadTest::failsWhenPeerClosesEarly()
{
    QFETCH(int, size);
    QFETCH(bool, allIsWritten);
    QFETCH(int, error);
    QFETCH(QString, reason);

    // The values are the least, default and greatest size of a send buffer in bytes. They must be
    // set before the upload opens its port, as they apply to sockets made later.
    writeFile("/proc/sys/net/ipv4/tcp_wmem", "4096 2000000 2000000");
    Upload upload({file(size)});
    const auto socket = peer().connectToPayload(peer().takePacket(Share));
    connect(socket.get(), &QSslSocket::encrypted, this, [&] { socket->setReadBufferSize(1); });
    TRY_VERIFY(socket->bytesAvailable() > 0);
    // Progress reaches the full size although the peer has read next to nothing, so written must
    // not be taken for delivered.
    if (allIsWritten)
        TRY_COMPARE(upload.processedBytes(), size);

    socket->abort();
    QCOMPARE(upload.awaitEnds(), QList{error});
    QCOMPARE(upload.errorText(), "Could not send file to Desk: " + reason);
}

/// One upload still writes, another has written all, and the peer has read all of a third but
/// keeps its connection open. All of them wait for the same limit, and none ends before it.
void UploadTest::failsWhenPeerTakesNothing()
{
    constexpr int Large = 32'000'000;
    constexpr int Small = 400'000;
    writeFile("/proc/sys/net/ipv4/tcp_wmem", "4096 2000000 2000000");
    // It starts before all of the uploads, so no silence can have begun earlier and each end must
    // lie at least the whole limit after it.
    QElapsedTimer clock;
    clock.start();
    Upload writing({file(Large)});
    const auto first = peer().connectToPayload(peer().takePacket(Share));
    Upload delivering({file(Small)});
    const auto second = peer().connectToPayload(peer().takePacket(Share));
    for (QSslSocket *socket : {first.get(), second.get()})
        connect(socket, &QSslSocket::encrypted, this, [socket] { socket->setReadBufferSize(1); });
    Upload held({file(1000)});
    RawReceiver holder(peer().connectToPayload(peer().takePacket(Share)));
    // The bytes are counted as they come over the wire, still encrypted, so there are more of them
    // than the 1000 of the file.
    QVERIFY(holder.read(RawReceiver::Part::All) > 1000);
    TRY_VERIFY(first->bytesAvailable() > 0 && second->bytesAvailable() > 0);
    TRY_COMPARE(delivering.processedBytes(), Small);

    const auto limitMs = int(std::chrono::milliseconds(Protocol::PayloadSilenceLimit).count());
    QList<qint64> endedAfter;
    // Each end is noted by its own signal, since the checks further down come too late to tell
    // when it happened.
    for (const Upload *upload : {&writing, &delivering, &held}) {
        connect(upload->job(), &KJob::finished, this,
                [&endedAfter, &clock] { endedAfter.append(clock.elapsed()); });
    }
    // All three run out side by side, so the test waits for the limit once and not three times.
    QVERIFY(waitUntil([&] { return endedAfter.size() == 3; }, limitMs + PatienceMs));
    // Each was silent since after the clock started.
    QVERIFY2(
        *std::min_element(endedAfter.cbegin(), endedAfter.cend()) >= limitMs,
        qPrintable(QString::number(*std::min_element(endedAfter.cbegin(), endedAfter.cend()))));
    for (const Upload *upload : {&writing, &delivering}) {
        QCOMPARE(upload->awaitEnds(), QList<int>{UploadJob::PeerSilent});
        QCOMPARE(upload->errorText(),
                 "Could not send file to Desk: The device took nothing of the file for 30 seconds");
    }
    // This peer took everything but never closed the connection, so the job reports a missing
    // confirmation instead of a peer that takes nothing.
    QCOMPARE(held.awaitEnds(), QList<int>{UploadJob::NotClosed});
    QCOMPARE(held.errorText(), "Could not send file to Desk: The device did not confirm within 30 "
                               "seconds that it had read the whole file");
    QVERIFY(writing.processedBytes() < Large);

    // What the peer had not taken is dropped, and does not come when it reads again.
    for (const auto &[socket, size] :
         {std::pair{first.get(), Large}, std::pair{second.get(), Small}}) {
        socket->setReadBufferSize(0);
        qint64 received = 0;
        // Each try first empties the socket and then looks at its state, so that the rest of the
        // data is taken in before the close is noticed.
        TRY_VERIFY((received += socket->readAll().size(),
                    socket->state() == QAbstractSocket::UnconnectedState));
        QVERIFY(received < size);
    }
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

    // The two ways of losing the device are told apart by their error, and the upload at the end
    // must fail with the same one.
    const int error = unpairs ? UploadJob::SendingPacketFailed : UploadJob::DeviceAway;
    Upload upload({file(10)});
    const int port = portOf(peer().takePacket(Share));
    if (unpairs)
        peer().send("tethra.pair");
    else
        peer().closeLink();

    // Unpairing ends it at once; a device that goes away has a while to come back.
    QCOMPARE(upload.awaitEnds(), QList{error});
    QCOMPARE(upload.errorText(),
             "Could not send file to Desk: "
                 + QString(unpairs ? "The pairing with Desk was ended before the file was sent"
                                   : "The device went away before the file was sent"));
    // Listening on the same port works only if the failed upload has given it up.
    QVERIFY(QTcpServer().listen(QHostAddress::Any, port));

    // An upload begun after the loss ends in the same way, without the peer having taken an
    // announcement.
    QCOMPARE(Upload({file(10)}).awaitEnds(), QList{error});
}

void UploadTest::endsOnceWhenKilled()
{
    constexpr int Size = 32'000'000;
    Upload upload({file(Size), file(10)});
    const auto socket = peer().connectToPayload(peer().takePacket(Share));
    // Some of the file must have arrived, so that the kill hits a transfer under way and not one
    // still waiting for the peer.
    TRY_VERIFY(socket->bytesAvailable() > 0);

    upload.job()->kill();
    // A single entry shows that the end of the part under way does not finish the job a second
    // time.
    QCOMPARE(upload.awaitEnds(), QList<int>{KJob::KilledJobError});
    TRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(socket->bytesAvailable() < Size);
    // The second file must not get its turn once the job has been killed.
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());
}

MOORLINE_TEST_MAIN(UploadTest)

#include "uploadtest.moc"
