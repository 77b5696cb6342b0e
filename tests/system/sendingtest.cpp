#include "core/protocol.h"
#include "tests/support/pairedtest.h"
#include "tests/support/process.h"
#include "tests/support/rawreceiver.h"

#include <QTimer>

#include <csignal>
#include <list>

namespace {

constexpr char Share[] = "tethra.share.request";
/// More than the buffers of both kernels hold, so that the upload is still under way while the
/// peer reads slowly.
constexpr int LargeSize = 32'000'000;
/// Longer than the app may take to say farewell to the notification server.
constexpr auto SlowServerDelay = std::chrono::milliseconds(1500);

} // namespace

Q_DECLARE_METATYPE(RawReceiver::Part)

/// Shares to a paired peer that fetches more than once, connects again, or lets the app quit.
class SendingTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void givesEachFetchOnlyItsOwnFile_data();
    void givesEachFetchOnlyItsOwnFile();
    void givesRetriedFetchNothingWithOnePortFree();
    void sendsEveryShareAcrossQuickReconnection_data();
    void sendsEveryShareAcrossQuickReconnection();
    void abortsQueuedSharesOnQuit_data();
    void abortsQueuedSharesOnQuit();
    void succeedsOnlyWhenReceiverReadsAll_data();
    void succeedsOnlyWhenReceiverReadsAll();
    void sendsWhatFileOfUnknownSizeHolds();

private:
    QString createFile(const QString &name, int size);
    void share(const QStringList &urls);
    /// Has the peer begin to fetch, and read so slowly that the upload stays under way.
    std::unique_ptr<QSslSocket> beginSlowFetch(const QJsonObject &announcement);
};

QString SendingTest::createFile(const QString &name, int size)
{
    return QUrl::fromLocalFile(writeFile(host().homePath(name), randomBytes(size))).toString();
}

void SendingTest::share(const QStringList &urls)
{
    plugin("share").call("shareUrls", urls);
}

std::unique_ptr<QSslSocket> SendingTest::beginSlowFetch(const QJsonObject &announcement)
{
    auto reader = peer().connectToPayload(announcement);
    reader->setReadBufferSize(64 * 1024);
    if (!waitUntil([&reader] { return reader->bytesAvailable() > 0; }))
        failTest("The upload does not begin");
    return reader;
}

void SendingTest::givesEachFetchOnlyItsOwnFile_data()
{
    QTest::addColumn<bool>("reconnects");

    // The peer handles the announcement on its old connection and the repeated one on its new.
    QTest::newRow("announced again") << true;
    QTest::newRow("fetch retried") << false;
}

void SendingTest::givesEachFetchOnlyItsOwnFile()
{
    QFETCH(bool, reconnects);

    share({createFile("one", 100'000), createFile("two", 1000)});
    const QJsonObject first = peer().takePacket(Share);
    ScriptedPeer again;
    ScriptedPeer *receiver = &peer();
    QJsonObject repeated = first;
    if (reconnects) {
        QVERIFY(again.linkWith(host()));
        receiver = &again;
        repeated = again.takePacket(Share);
        QCOMPARE(repeated, first);
    }

    QCOMPARE(peer().fetchPayload(first), randomBytes(100'000));
    const QJsonObject second = receiver->takePacket(Share);
    QCOMPARE(second["body"]["filename"].toString(), "two");

    // The second file is on offer by now, and the fetch that comes late must not get it.
    QCOMPARE(receiver->fetchPayload(repeated), "");
    QCOMPARE(receiver->fetchPayload(second), randomBytes(1000));
    host().notifications().await("Upload succeeded");
}

/// With every other payload port held by another program, the second file can only have the port
/// of the first; a fetch of the first that is tried again must still find nothing.
void SendingTest::givesRetriedFetchNothingWithOnePortFree()
{
    constexpr auto Window = Protocol::FetchedPortQuarantine / 3;
    const auto holders =
        host().holdPorts(Protocol::FirstPayloadPort + 1, Protocol::LastPayloadPort);

    share({createFile("one", 100'000)});
    const QJsonObject first = peer().takePacket(Share);
    QCOMPARE(first["payloadTransferInfo"]["port"].toInt(), Protocol::FirstPayloadPort);
    QCOMPARE(peer().fetchPayload(first), randomBytes(100'000));

    share({createFile("two", 1000)});
    QElapsedTimer sinceShared;
    sinceShared.start();
    while (!sinceShared.hasExpired(std::chrono::milliseconds(Window).count())) {
        QCOMPARE(peer().fetchPayload(first), "");
        QTest::qWait(100);
    }

    const QJsonObject second = peer().takePacket(Share);
    QCOMPARE(second["payloadTransferInfo"], first["payloadTransferInfo"]);
    QCOMPARE(peer().fetchPayload(second), randomBytes(1000));
    TRY_COMPARE(host().notifications().summariesOnScreen(),
                QStringList({"Upload succeeded", "Upload succeeded"}));
}

void SendingTest::sendsEveryShareAcrossQuickReconnection_data()
{
    QTest::addColumn<bool>("isFetching");

    QTest::newRow("first being fetched") << true;
    QTest::newRow("first still waiting") << false;
}

void SendingTest::sendsEveryShareAcrossQuickReconnection()
{
    QFETCH(bool, isFetching);
    NotificationServer &screen = host().notifications();

    share({createFile("first", LargeSize)});
    const QJsonObject first = peer().takePacket(Share);
    share({createFile("second", 1000)});
    share({createFile("third", 10)});
    std::unique_ptr<QSslSocket> reader;
    if (isFetching)
        reader = beginSlowFetch(first);
    TRY_COMPARE(screen.summariesOnScreen(),
                QStringList({"Uploading ...", "Uploading ...", "Uploading ..."}));

    // As on a change of network: the old connection is gone before the new one comes.
    peer().closeLink();
    ScriptedPeer again;
    QVERIFY(again.linkWith(host()));

    QByteArray received;
    if (isFetching) {
        reader->setReadBufferSize(0);
        TRY_VERIFY(
            (received += reader->readAll(), reader->state() == QAbstractSocket::UnconnectedState));
    } else {
        const QJsonObject repeated = again.takePacket(Share);
        QCOMPARE(repeated["body"]["filename"].toString(), "first");
        received = again.fetchPayload(repeated);
    }
    QCOMPARE(received, randomBytes(LargeSize));

    for (const auto &[name, size] : {std::pair{"second", 1000}, std::pair{"third", 10}}) {
        const QJsonObject announcement = again.takePacket(Share);
        QCOMPARE(announcement["body"]["filename"].toString(), name);
        QCOMPARE(again.fetchPayload(announcement), randomBytes(size));
    }
    TRY_COMPARE(screen.summariesOnScreen(),
                QStringList({"Upload succeeded", "Upload succeeded", "Upload succeeded"}));
}

void SendingTest::abortsQueuedSharesOnQuit_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::addColumn<bool>("slowServer");

    QTest::newRow("quit") << false << false;
    QTest::newRow("SIGTERM") << true << false;
    QTest::newRow("quit, slow server") << false << true;
    QTest::newRow("SIGTERM, slow server") << true << true;
}

void SendingTest::abortsQueuedSharesOnQuit()
{
    QFETCH(bool, bySignal);
    QFETCH(bool, slowServer);
    NotificationServer &screen = host().notifications();

    share({createFile("first", LargeSize)});
    const auto reader = beginSlowFetch(peer().takePacket(Share));
    share({createFile("second", 10)});
    share({createFile("third", 20)});
    TRY_COMPARE(screen.summariesOnScreen(),
                QStringList({"Uploading ...", "Uploading ...", "Uploading ..."}));

    QTimer draining;
    if (slowServer) {
        // The upload goes on, so that its progress notice has a call under way at the quit.
        connect(&draining, &QTimer::timeout, reader.get(), [&reader] { reader->read(64 * 1024); });
        draining.start(10);
        screen.setReplyDelay(SlowServerDelay);
        const int earlier = int(screen.history().size());
        TRY_VERIFY(screen.history().size() > earlier);
    }
    if (bySignal)
        QCOMPARE(::kill(pid_t(host().processId()), SIGTERM), 0);
    QCOMPARE(bySignal ? host().awaitExit() : host().quit(), 0);

    TRY_COMPARE(screen.summariesOnScreen(),
                QStringList({"Upload aborted", "Upload aborted", "Upload aborted"}));
    QVERIFY(peer().takeBodies(Share).isEmpty());
}

void SendingTest::succeedsOnlyWhenReceiverReadsAll_data()
{
    using Part = RawReceiver::Part;
    QTest::addColumn<Part>("part");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    // Its kernel acknowledges the whole file in each case, read or not.
    const QString unread = "Could not send sixty-four to Desk: The device closed the connection "
                           "without reading all of the file";
    QTest::newRow("nothing") << Part::Nothing << "Upload failed" << unread;
    QTest::newRow("half") << Part::Half << "Upload failed" << unread;
    QTest::newRow("all but the last byte") << Part::AllButLastByte << "Upload failed" << unread;
    // Its TLS library has read the records that hold what it was asked for, and no more.
    QTest::newRow("records of all but the last byte")
        << Part::RecordsOfAllButLastByte << "Upload failed" << unread;
    QTest::newRow("all") << Part::All << "Upload succeeded"
                         << "sixty-four to Desk";
}

void SendingTest::succeedsOnlyWhenReceiverReadsAll()
{
    QFETCH(RawReceiver::Part, part);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    NotificationServer &screen = host().notifications();

    share({createFile("sixty-four", 64 * 1024)});
    RawReceiver receiver(peer().connectToPayload(peer().takePacket(Share)));
    QVERIFY(receiver.read(part) >= 0);
    receiver.close();

    TRY_COMPARE(screen.summariesOnScreen(), QStringList{summary});
    QCOMPARE(screen.onScreen().constFirst().body, body);
}

/// The kernel's own files, for one, say that they are empty.
void SendingTest::sendsWhatFileOfUnknownSizeHolds()
{
    share({QUrl::fromLocalFile("/proc/self/status").toString()});
    const QJsonObject announcement = peer().takePacket(Share);
    const QByteArray contents = peer().fetchPayload(announcement);
    QVERIFY(contents.startsWith("Name:"));
    QCOMPARE(announcement["payloadSize"].toInt(), contents.size());
    QCOMPARE(announcement["body"]["totalPayloadSize"].toInt(), contents.size());
    host().notifications().await("Upload succeeded");
}

MOORLINE_TEST_MAIN(SendingTest)

#include "sendingtest.moc"
