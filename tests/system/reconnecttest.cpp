#include "tests/support/delayedlink.h"
#include "tests/support/pairedtest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>

namespace {

constexpr int Burst = 500;
constexpr int LossyConnections = 30;
constexpr char Share[] = "tethra.share.request";

} // namespace

/// A paired peer that connects anew, in each of the ways that a link can be replaced.
class ReconnectTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void handlesEveryLineOfFormerConnection_data();
    void handlesEveryLineOfFormerConnection();
    void sendsEveryFileToPeerThatReconnectsMidShare();
    void receivesEveryFileFromPeerThatReconnects_data();
    void receivesEveryFileFromPeerThatReconnects();
    void takesCapabilitiesOfEveryIdentity();
    void takesEveryConnectionOverLossyLink_data();
    void takesEveryConnectionOverLossyLink();

private:
    QString createFile(const QString &name, int size);
    QStringList loadedPlugins();
    /// The messages of the pings that Moorline has handled, in the order that it handled them.
    QStringList handledPings();
};

QStringList ReconnectTest::handledPings()
{
    static const QRegularExpression ping(R"re(Notification: "pingReceived" "[^"]*" "([^"]*)")re");
    QStringList messages;
    for (auto match = ping.globalMatch(host().log()); match.hasNext();)
        messages.append(match.next().captured(1));
    return messages;
}

void ReconnectTest::handlesEveryLineOfFormerConnection_data()
{
    QTest::addColumn<bool>("closesFirst");

    QTest::newRow("closed before") << true;
    // Its lines come first all the same, and the new connection waits only a moment for them.
    QTest::newRow("left open") << false;
}

void ReconnectTest::handlesEveryLineOfFormerConnection()
{
    QFETCH(bool, closesFirst);

    QStringList expected;
    for (int i = 0; i < Burst; ++i) {
        expected.append(QString::number(i));
        peer().send("tethra.ping", QJsonObject{{"message", expected.last()}});
    }
    peer().sendWithPayload("tethra.share.request", {{"filename", "late"}}, randomBytes(1000));
    peer().socket()->flush();

    ScriptedPeer again;
    if (closesFirst)
        peer().closeLink();
    QVERIFY(again.linkWith(host()));
    again.send("tethra.ping", QJsonObject{{"message", "new"}});
    expected.append("new");

    TRY_COMPARE(handledPings().size(), expected.size());
    QCOMPARE(handledPings(), expected);
    TRY_COMPARE(readFile(host().downloadPath("late")), randomBytes(1000));
    QVERIFY(again.sync());
    QVERIFY(device().property("isReachable").toBool());
}

QString ReconnectTest::createFile(const QString &name, int size)
{
    return QUrl::fromLocalFile(writeFile(host().homePath(name), randomBytes(size))).toString();
}

void ReconnectTest::sendsEveryFileToPeerThatReconnectsMidShare()
{
    NotificationServer &screen = host().notifications();
    plugin("share").call("shareUrls",
                         QStringList{createFile("one", 3'000'000), createFile("two", 1000)});
    const QJsonObject first = peer().takePacket(Share);

    // The peer stops reading its link, and the next announcement arrives there unread.
    QObject::disconnect(peer().socket(), &QSslSocket::readyRead, &peer(), nullptr);
    QCOMPARE(peer().fetchPayload(first), randomBytes(3'000'000));
    TRY_VERIFY(peer().socket()->peek(peer().socket()->bytesAvailable()).contains(R"("two")"));

    ScriptedPeer again;
    QVERIFY(again.linkWith(host()));
    peer().closeLink();
    const QJsonObject second = again.takePacket(Share);
    QCOMPARE(second["body"]["filename"].toString(), "two");

    // A share that comes meanwhile waits for its turn, in a transfer of its own.
    plugin("share").call("shareUrl", createFile("three", 10));
    TRY_COMPARE(screen.summariesOnScreen(), QStringList({"Uploading ...", "Uploading ..."}));
    QVERIFY(again.sync() && again.takeBodies(Share).isEmpty());

    QCOMPARE(again.fetchPayload(second), randomBytes(1000));
    QCOMPARE(again.fetchPayload(again.takePacket(Share)), randomBytes(10));
    TRY_COMPARE(screen.summariesOnScreen(), QStringList({"Upload succeeded", "Upload succeeded"}));
}

void ReconnectTest::receivesEveryFileFromPeerThatReconnects_data()
{
    QTest::addColumn<bool>("hasBegun");
    QTest::addColumn<bool>("comesBack");

    QTest::newRow("running") << true << true;
    // Moorline has read the announcements, and its fetches are under way.
    QTest::newRow("just announced") << false << true;
    QTest::newRow("running, peer stays away") << true << false;
}

void ReconnectTest::receivesEveryFileFromPeerThatReconnects()
{
    QFETCH(bool, hasBegun);
    QFETCH(bool, comesBack);
    constexpr int Files = 5;
    constexpr int Size = 2'000'000;

    QList<PayloadServer *> servers;
    for (int i = 0; i < Files; ++i) {
        const QString name = "file" + QString::number(i);
        servers.append(peer().announcePayload(Share, {{"filename", name}}, Size));
        if (hasBegun) {
            servers.last()->write(randomBytes(Size).left(Size / 2));
            TRY_COMPARE(QFileInfo(host().downloadPath(name + ".part")).size(), Size / 2);
        }
    }
    if (!hasBegun)
        QVERIFY(peer().sync());

    peer().closeLink();
    ScriptedPeer again;
    if (comesBack)
        QVERIFY(again.linkWith(host()));
    else
        TRY_VERIFY(!device().property("isReachable").toBool());

    for (PayloadServer *server : std::as_const(servers)) {
        server->write(hasBegun ? randomBytes(Size).mid(Size / 2) : randomBytes(Size));
        server->finish();
    }
    const QStringList succeeded(QVector<QString>(Files, "Download succeeded").toList());
    TRY_COMPARE(host().notifications().summariesOnScreen(), succeeded);
    for (int i = 0; i < Files; ++i)
        QCOMPARE(readFile(host().downloadPath("file" + QString::number(i))), randomBytes(Size));
    QVERIFY(!comesBack || again.sync());
}

QStringList ReconnectTest::loadedPlugins()
{
    QStringList ids = device().call("loadedPlugins").toStringList();
    ids.sort();
    return ids;
}

void ReconnectTest::takesCapabilitiesOfEveryIdentity()
{
    const QStringList all = loadedPlugins();
    QCOMPARE(all.size(), 14);

    // The same capabilities leave the plugins as they are, which would otherwise greet the peer.
    ScriptedPeer again;
    QVERIFY(again.linkWith(host()) && again.sync());
    QVERIFY(again.takeBodies("tethra.runcommand.request").isEmpty());

    peer().closeLink();
    again.closeLink();
    TRY_VERIFY(!device().property("isReachable").toBool());

    // A host that announces the device's id makes Moorline dial the address that it names, and
    // the genuine device completes TLS there. Its own next connection takes the place of that one.
    ScriptedPeer forged;
    forged.setIdentityValue("deviceName", "Forged");
    forged.setIdentityValue("incomingCapabilities", QJsonArray());
    forged.setIdentityValue("outgoingCapabilities", QJsonArray());
    QVERIFY(forged.linkWith(host()));
    TRY_COMPARE(device().property("name").toString(), "Forged");
    TRY_COMPARE(loadedPlugins(), QStringList());

    QVERIFY(peer().linkWith(host()));
    TRY_COMPARE(loadedPlugins(), all);
    QCOMPARE(device().property("name").toString(), "Desk");
    peer().send("tethra.ping", QJsonObject{{"message", "heard"}});
    TRY_COMPARE(handledPings(), QStringList{"heard"});
    QVERIFY(host().log().contains(R"(Notification: "pingReceived" "Desk" "heard")"));
}

void ReconnectTest::takesEveryConnectionOverLossyLink_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<double>("lossPercent");

    // Of a phone's Wi-Fi, each way.
    QTest::newRow("100 ms, 5 %") << 100 << 5.0;
    QTest::newRow("150 ms, 2 %") << 150 << 2.0;
}

/// A peer whose segments are lost now and then, and sent again a second or more later.
void ReconnectTest::takesEveryConnectionOverLossyLink()
{
    QFETCH(int, delayMs);
    QFETCH(double, lossPercent);

    DelayedLink link(host(), std::chrono::milliseconds(delayMs));
    link.setLoss(lossPercent);
    QElapsedTimer clock;
    qint64 longest = 0;
    for (int i = 0; i < LossyConnections; ++i) {
        peer().closeLink();
        clock.start();
        QVERIFY2(peer().connectTo(host()), qPrintable(QString("Connection %1 was refused").arg(i)));
        longest = std::max(longest, clock.elapsed());
        QVERIFY(peer().sync());
    }
    qInfo("The longest handshake took %lld ms", longest);
    QVERIFY(!host().log().contains("timed out"));
}

MOORLINE_TEST_MAIN(ReconnectTest)

#include "reconnecttest.moc"
