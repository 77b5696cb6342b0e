/*
 * Checks which of the ports from Protocol::FirstPayloadPort to Protocol::LastPayloadPort is
 * offered for a payload, and when an offer has to wait. The tests occupy ports with servers of
 * their own, send files or notifications with a payload, and read the port from the announcement
 * that the peer receives. Fetching the payload, cutting the transfer or leaving it alone then
 * decides how soon that port may be offered again.
 */
#include "core/device.h"
#include "core/protocol.h"
#include "tests/core/uploadrig.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <list>

using namespace UploadRig;

/// Which payload port each offer gets: a late or repeated fetch must never find a later payload.
class PayloadPortsTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void waitsForFreePort();
    void goesRoundThePortsWithoutWaiting_data();
    void goesRoundThePortsWithoutWaiting();
    void keepsPortOfUnsettledOfferClosedToDevice_data();
    void keepsPortOfUnsettledOfferClosedToDevice();

private:
    void send(NetworkPacket np) { QVERIFY(daemon().deviceById("desk")->sendPacket(np)); }
    /// Holds every payload port but the first.
    static std::list<QTcpServer> holdPortsButFirst();
};

std::list<QTcpServer> PayloadPortsTest::holdPortsButFirst()
{
    // A server holds its port for as long as it lives, so the caller must keep the list.
    // QTcpServer can be neither copied nor moved, hence a std::list whose elements are built in
    // place.
    std::list<QTcpServer> squatters;
    for (quint16 port = Protocol::FirstPayloadPort + 1; port <= Protocol::LastPayloadPort; ++port) {
        if (!squatters.emplace_back().listen(QHostAddress::Any, port))
            failTest(QString("Port %1 is taken").arg(port));
    }
    return squatters;
}

void PayloadPortsTest::waitsForFreePort()
{
    std::list<QTcpServer> squatters;
    for (quint16 port = Protocol::FirstPayloadPort; port <= Protocol::LastPayloadPort; ++port)
        QVERIFY(squatters.emplace_back().listen(QHostAddress::Any, port));

    // The packet matters more than what comes with it, while a shared file is worth the wait.
    send(packet("tethra.notification", randomBytes(10), 10));
    const QJsonObject bare = peer().takePacket("tethra.notification");
    QVERIFY(!bare.contains("payloadTransferInfo") && !bare.contains("payloadSize"));
    Upload waiting({file(10)});
    // Without the sync, an empty result could also mean that an announcement is still on its way.
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());

    // The front server holds the first port. Destroying it frees that port alone, so the waiting
    // file must be offered there.
    squatters.pop_front();
    const QJsonObject announcement = peer().takePacket(Share);
    QCOMPARE(portOf(announcement), Protocol::FirstPayloadPort);
    QCOMPARE(peer().fetchPayload(announcement), randomBytes(10));
    QCOMPARE(waiting.awaitEnds(), QList{0});
}

void PayloadPortsTest::goesRoundThePortsWithoutWaiting_data()
{
    QTest::addColumn<bool>("isOneHeldElsewhere");
    QTest::addColumn<bool>("isOneKeptByAttachment");

    QTest::newRow("every port free") << false << false;
    QTest::newRow("one held by another program") << true << false;
    QTest::newRow("one kept by an unfetched icon") << false << true;
    QTest::newRow("both") << true << true;
}

/// A peer that fetches each file at once never waits for a port, since by the time a port comes
/// back every other one that could be offered to it has been; one that cannot be holds back none.
void PayloadPortsTest::goesRoundThePortsWithoutWaiting()
{
    QFETCH(bool, isOneHeldElsewhere);
    QFETCH(bool, isOneKeptByAttachment);
    constexpr quint16 HeldPort = Protocol::FirstPayloadPort + 7;
    QTcpServer elsewhere;
    if (isOneHeldElsewhere)
        QVERIFY(elsewhere.listen(QHostAddress::Any, HeldPort));
    if (isOneKeptByAttachment)
        send(packet("tethra.notification", randomBytes(10), 10));
    // Without an attachment portOf gets an empty object, and its result must not equal a payload
    // port, or the list below would lack a port that is free.
    const int kept =
        portOf(isOneKeptByAttachment ? peer().takePacket("tethra.notification") : QJsonObject());
    QList<int> open;
    for (int port = Protocol::FirstPayloadPort; port <= Protocol::LastPayloadPort; ++port) {
        if (port != kept && !(isOneHeldElsewhere && port == HeldPort))
            open.append(port);
    }

    // Twice round the open ports and one more. With 3 open ports that makes 7 files, which should
    // get the ports at 0, 1, 2, 0, 1, 2, 0.
    const int count = 2 * int(open.size()) + 1;
    QElapsedTimer sinceShared;
    sinceShared.start();
    QList<NetworkPacket> files;
    for (int i = 0; i < count; ++i)
        files.append(file(10));
    Upload upload(files);

    QList<int> ports;
    for (int i = 0; i < count; ++i) {
        const QJsonObject announcement = peer().takePacket(Share);
        ports.append(portOf(announcement));
        // Fetched before the next announcement is taken, because the ports come free again only
        // through these fetches.
        QCOMPARE(peer().fetchPayload(announcement), randomBytes(10));
    }
    QCOMPARE(upload.awaitEnds(), QList{0});
    // Ports were used again within less time than a fetched port is held back for, so the second
    // round cannot be explained by that time having run out.
    QVERIFY(sinceShared.elapsed()
            < std::chrono::milliseconds(Protocol::FetchedPortQuarantine).count());
    QList<int> expected;
    for (int i = 0; i < count; ++i)
        expected.append(open[i % open.size()]);
    QCOMPARE(ports, expected);
}

void PayloadPortsTest::keepsPortOfUnsettledOfferClosedToDevice_data()
{
    QTest::addColumn<bool>("isCut");

    QTest::newRow("icon left unfetched") << false;
    QTest::newRow("transfer cut") << true;
}

/// The device may still act on such an offer, so the port is not offered to it again for long,
/// even when it is the only one free.
void PayloadPortsTest::keepsPortOfUnsettledOfferClosedToDevice()
{
    QFETCH(bool, isCut);
    // With a single port free, the earlier offer has to get it, and the later one can go nowhere
    // else until another is released.
    auto squatters = holdPortsButFirst();

    QJsonObject earlier;
    if (isCut) {
        // Large enough that the transfer is still going on when the first bytes have arrived and
        // the socket is aborted.
        Upload upload({file(32'000'000)});
        earlier = peer().takePacket(Share);
        const auto socket = peer().connectToPayload(earlier);
        TRY_VERIFY(socket->bytesAvailable() > 0);
        socket->abort();
        const QList<int> ends = upload.awaitEnds();
        QVERIFY(ends.size() == 1 && ends.first() != 0);
    } else {
        send(packet("tethra.notification", randomBytes(10), 10));
        earlier = peer().takePacket("tethra.notification");
        // The attachment is not fetched, so its port closes once the time limit for fetching has
        // passed. A refused connection shows that this has happened.
        const auto isClosed = [&earlier] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(portOf(earlier)));
            return !probe.waitForConnected(PatienceMs);
        };
        const auto limitMs = std::chrono::milliseconds(CompositeUploadJob::AttachmentFetchLimit);
        QVERIFY(waitUntil(isClosed, int(limitMs.count()) + PatienceMs));
    }
    QCOMPARE(portOf(earlier), Protocol::FirstPayloadPort);

    Upload later({file(1000)});
    // The first port is free by now. Several retry intervals pass to give the waiting file every
    // chance to take it, which it must not do.
    QTest::qWait(int(4 * CompositeUploadJob::PortRetryInterval.count()));
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());

    // The front server holds the second port here, as the first was left out, so the file should
    // go to FirstPayloadPort + 1.
    squatters.pop_front();
    const QJsonObject announcement = peer().takePacket(Share);
    QCOMPARE(portOf(announcement), Protocol::FirstPayloadPort + 1);
    // Tried while the later file is still on offer: the old announcement must yield nothing, and
    // above all not those 1000 bytes.
    QCOMPARE(peer().fetchPayload(earlier), "");
    QCOMPARE(peer().fetchPayload(announcement), randomBytes(1000));
    QCOMPARE(later.awaitEnds(), QList{0});
}

MOORLINE_TEST_MAIN(PayloadPortsTest)

#include "payloadportstest.moc"
