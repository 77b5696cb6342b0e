#include "tests/support/pairedtest.h"

#include <QElapsedTimer>

#include <list>

class TimeoutsTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void givesUpAfterThirtySeconds();
};

// One function for everything that takes half a minute, so that the time is spent only once.
void TimeoutsTest::givesUpAfterThirtySeconds()
{
    ScriptedPeer asked("asked");
    ScriptedPeer asking("asking");
    QVERIFY(asked.linkWith(host()) && asking.linkWith(host()));
    TRY_VERIFY(host().device("asking").exists());
    BusSpy askedErrors(host().device("asked"), "pairingError");
    BusSpy askingErrors(host().device("asking"), "pairingError");

    // A peer that has left the network is missed by the kernel's probes alone.
    Host unplugged;
    ScriptedPeer leftBehind;
    QVERIFY(unplugged.start() && leftBehind.pairWith(unplugged));
    const QString file = writeFile(unplugged.homePath("file"), "contents");
    unplugged.plugin("desk", "share").call("shareUrl", QUrl::fromLocalFile(file).toString());
    leftBehind.takePacket("tethra.share.request");
    // Moorline answers this with nothing, so it is left with nothing to retransmit.
    leftBehind.send("tethra.ping");
    QVERIFY(unplugged.awaitLog("pingReceived"));
    unplugged.unplug();

    QElapsedTimer clock;
    clock.start();
    host().device("asked").call("requestPair");
    asking.send("tethra.pair", R"({"pair":true})");

    std::list<ScriptedPeer> silent;
    for (int i = 0; i < 43; ++i)
        QVERIFY(silent.emplace_back("silent" + QString::number(i)).awaitConnectionFrom(host()));

    ScriptedPeer late("late");
    QVERIFY(!late.connectTo(host()));
    QVERIFY(host().log().contains(R"(Too many remembered identities, ignoring "late")"));

    QVERIFY(waitUntil([&] { return !askedErrors.isEmpty(); }, 30'000 + PatienceMs));
    QVERIFY(clock.elapsed() > 28'000);
    QCOMPARE(askedErrors.next(), QVariantList{"Timed out"});
    QCOMPARE(askingErrors.next(), QVariantList{"Timed out"});
    QCOMPARE(asked.takeBody("tethra.pair"), json(R"({"pair":true})"));
    QCOMPARE(asked.takeBody("tethra.pair"), json(R"({"pair":false})"));
    QCOMPARE(asking.takeBody("tethra.pair"), json(R"({"pair":false})"));
    QVERIFY(!host().device("asked").property("waitsForPairing").toBool());
    QVERIFY(!host().device("asking").property("hasPairingRequests").toBool());

    for (const ScriptedPeer &peer : silent)
        TRY_VERIFY(!peer.isConnected());
    QVERIFY(late.pairWith(host()));

    QCOMPARE(unplugged.notifications().await("Upload failed").body,
             "Could not send file to Desk: The device went away before the file was sent");

    // The paired peer has been connected all along.
    QVERIFY(host().awaitLog("Received wakeup"));
    QVERIFY(peer().sync());
}

MOORLINE_TEST_MAIN(TimeoutsTest)

#include "timeoutstest.moc"
