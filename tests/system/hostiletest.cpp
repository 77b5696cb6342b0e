#include "core/backends/lan/payloadlistener.h"
#include "core/protocol.h"
#include "pluginscommon/imagelimits.h"
#include "tests/support/contactsdatabase.h"
#include "tests/support/httpserver.h"
#include "tests/support/pairedtest.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUdpSocket>

#include <csignal>
#include <list>

#include <sys/resource.h>

namespace {

constexpr quint16 Port = 1716;
constexpr int MiB = 1024 * 1024;
/// What a download of album art may cost beyond the bytes that it keeps of the answer: the buffers
/// of the network reply, of the copy and of the socket, and the pages of code that it first uses.
constexpr int DownloadOverheadMiB = 4;
constexpr char Share[] = "tethra.share.request";
constexpr int SharedSize = 100'000;
/// Rounds of strangers on the payload port, after which all they cost must be given back.
constexpr int StrangerRounds = 20;
/// Silent connections that come to a payload port before the device, from each side: more than
/// twice the places that either side gets there.
constexpr int SilentFlood = 20;
/// Shares past such floods, after which all that they cost must be given back.
constexpr int FloodRounds = 5;
/// Every share leaves a few KiB with the allocator and the job records, strangers or not, while
/// what a connection in handshake holds would add up to more over the rounds.
constexpr int StrangersMemoryToleranceMiB = 1;
/// Shared as texts of 1 MB with a peer that reads nothing, 300 MB in all.
constexpr int StalledShares = 300;
/// Beyond what a link may hold, at the peak: one share of such a text alone, to a peer that reads,
/// peaks at 6 to 7 MB, in the bus message, the text in UTF-16, the packet's JSON and its line.
constexpr int StalledOverheadMiB = 12;
/// Enough to fill both kernels' buffers and leave some megabytes waiting, short of the bound.
constexpr int SilenceShares = 12;
/// Keys of 1 MB that a client asks to hold discovery mode with.
constexpr int HugeDiscoveryKeys = 100;
/// The bus library and Qt keep a buffer of the largest message that they have read, 2 MB here,
/// each; kept, the keys would take 200 MB.
constexpr int DiscoveryKeysToleranceMiB = 8;

/// Every key that some plugin reads.
const QByteArrayList Keys =
    QByteArray(
        "album albumArtUrl alt artist canAddCommand canPlay canSeek commandList content ctrl "
        "filename isAck isPlaying key lastModified length message messageBody muted name "
        "open phoneNumber player playerList pos request requestCommandList sendSms setup "
        "shift sinkList size specialKey state supportAlbumArtPayload text title "
        "transferringAlbumArt uids url volume")
        .split(' ');

const QByteArrayList OddValues{
    "null",
    "true",
    "-1",
    "9223372036854775807",
    "-1e308",
    R"("")",
    R"("player")",
    R"("../../../escaped")",
    R"("file:///../../escaped.%2F..%2Fescaped")",
    R"("\ud800\u0000%1\n")",
    '"' + QByteArray(100'000, 'x') + '"',
    "[]",
    R"(["player",1,null,{}])",
    R"({"a":{"name":[]}})",
    QByteArray(1000, '[') + QByteArray(1000, ']'),
};

const QByteArrayList OddAnnouncements{
    R"(,"payloadSize":1e300,"payloadTransferInfo":{"port":1})",
    R"(,"payloadSize":-1,"payloadTransferInfo":{"port":"x"})",
    R"(,"payloadSize":5,"payloadTransferInfo":{"port":-70000})",
    R"(,"payloadSize":5,"payloadTransferInfo":[])",
    R"(,"payloadSize":{},"payloadTransferInfo":{"port":1})",
};

QByteArray pick(const QByteArrayList &choices, QRandomGenerator &random)
{
    return choices.at(random.bounded(choices.size()));
}

QByteArray oddPacket(const QString &type, QRandomGenerator &random)
{
    QByteArrayList entries;
    for (const QByteArray &key : Keys) {
        if (random.bounded(3) == 0)
            entries.append('"' + key + "\":" + pick(OddValues, random));
    }
    return R"({"type":")" + type.toUtf8() + R"(","body":{)" + entries.join(',') + '}'
         + (random.bounded(4) == 0 ? pick(OddAnnouncements, random) : "") + "}\n";
}

} // namespace

/// Runs that are bounded and seeded, so that a failure can be repeated.
class HostileTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void survivesNonsenseFromPairedPeer();
    void recoversFromStrangers();
    void promptsOnceForStrangerThatKeepsAsking();
    void acceptsAgainAfterRunningOutOfDescriptors();
    void leavesNothingBehindAfterManyLinks();
    void boundsHugeAlbumArt_data();
    void boundsHugeAlbumArt();
    void servesPeerPastStrangersOnPayloadPort();
    void servesPeerPastSilentFloodsOnPayloadPort();
    void closesLinkOfPeerThatStopsReading();
    void closesLinkOfPeerThatTakesNothing();
    void announcesShareAgainAfterClosingStalledLink();
    void releasesWhatCarelessClientsHold();

private:
    void prepareHost() override;

    /// Whether memory, a field of the process's status, has grown by no more than this. A
    /// sanitizer holds on to all that is freed, and looks for leaks itself.
    bool hasGrownAtMost(const QString &field, qint64 kibibytesBefore, int mebibytes);
    /// Shares a file and has a silent stranger and one with these credentials connect to its port
    /// before the peer. Returns whether the peer alone received the file, whole, and the upload
    /// succeeded.
    [[nodiscard]] bool sharePastStrangers(const Credentials &strangerCredentials);
    /// Shares a file, and has a flood of silent connections from another host and then one from
    /// the peer's own address reach its port before the peer.
    void sharePastSilentFloods(Host &strangers);
    /// Has the peer read nothing more of its link, as a host that is stuck.
    void stopReading();
    bool isReachable() const { return device().property("isReachable").toBool(); }
};

void HostileTest::prepareHost()
{
    ContactsDatabase(host()).add(ContactsDatabase::generate(3));
    writeFile(host().configPath("desk/config"),
              "[Plugins]\nmoorline_sendnotificationsEnabled=true\n");
}

bool HostileTest::hasGrownAtMost([[maybe_unused]] const QString &field,
                                 [[maybe_unused]] qint64 kibibytesBefore,
                                 [[maybe_unused]] int mebibytes)
{
#ifdef __SANITIZE_ADDRESS__
    return true;
#else
    const qint64 growth = host().statusValue(field) - kibibytesBefore;
    qInfo("%s has grown by %lld KiB", qPrintable(field), growth);
    return growth <= mebibytes * 1024;
#endif
}

void HostileTest::survivesNonsenseFromPairedPeer()
{
    QRandomGenerator random(1716);
    const QJsonArray types = peer().remoteIdentity()["incomingCapabilities"].toArray();
    QVERIFY(types.size() > 15);

    for (const QJsonValue &type : types) {
        for (int i = 0; i < 40; ++i) {
            peer().send("tethra.mpris",
                        R"({"playerList":["player"],"supportAlbumArtPayload":true})");
            peer().sendRaw(oddPacket(type.toString(), random));
        }
        // The answer to sync() could be that to one of the odd packets.
        peer().send("tethra.ping", QJsonObject{{"message", "After " + type.toString()}});
        QVERIFY(host().awaitLog("After " + type.toString() + '"'));
    }

    // What the rig itself keeps is at the top, and in "platform".
    const QRegularExpression allowed(
        R"(^(home/(Downloads/[^/]+|\.cache/.+/desk/albumart/[^/]+|\.config/harbour-moorline/.+)"
        R"(|tethra-\w{6}\.txt)|platform/.+/contacts\.db|log|s\w+-bus\.conf)$)",
        QRegularExpression::DotMatchesEverythingOption);
    for (const QString &file : filesBelow(host().rootPath()))
        QVERIFY2(allowed.match(file).hasMatch(), qPrintable(file));
    TRY_VERIFY(!host().notifications().summariesOnScreen().contains("Downloading ..."));
}

void HostileTest::recoversFromStrangers()
{
    QVERIFY(host().awaitLog("DBUS_MESSAGE_TYPE_METHOD_RETURN") && peer().sync());
    const int descriptors = host().openDescriptors();
    const qint64 memory = host().statusValue("RssAnon");
    {
        std::list<ScriptedPeer> strangers;
        for (int i = 0; i < 42; ++i) {
            ScriptedPeer &stranger = strangers.emplace_back("stranger" + QString::number(i));
            QVERIFY(stranger.linkWith(host()));
            stranger.send("tethra.ping");
            stranger.takePacket("tethra.pair");
            stranger.sendRaw(QByteArray(MiB - 1, 'x'));
        }

        ScriptedPeer surplus("surplus");
        QVERIFY(surplus.linkWith(host()));
        TRY_VERIFY(!surplus.isConnected());
        QVERIFY(host().log().contains("Too many unpaired devices to remember them all."));

        // The paired peer needs no free slot.
        peer().closeLink();
        TRY_VERIFY(!device().property("isReachable").toBool());
        QVERIFY(surplus.linkWith(host()));
        TRY_VERIFY(host().device("surplus").exists());
        QVERIFY(peer().linkWith(host()) && peer().sync());

        QTcpServer silentServer;
        QVERIFY(silentServer.listen(QHostAddress::Any, 1750));
        std::list<QTcpSocket> silentClients;
        QUdpSocket flood;
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 100; ++i) {
                const ScriptedPeer announcer(i % 10 == 0 ? "desk" : "flood" + QString::number(i));
                flood.writeDatagram(announcer.identityLine(1750 + i % 2), host().address(), Port);
            }
            for (int i = 0; i < 10; ++i)
                silentClients.emplace_back().connectToHost(host().address(), Port);
            QVERIFY(peer().sync());
        }
        QVERIFY(host().log().contains("Too many remembered identities"));
    }

    TRY_COMPARE(host().daemon().call("devices").toStringList(), QStringList{"desk"});
    TRY_VERIFY(host().openDescriptors() <= descriptors);
    QVERIFY(hasGrownAtMost("RssAnon", memory, 16));
    QVERIFY(!host().log().contains("pingReceived"));
    QVERIFY(peer().sync());
    QVERIFY(ScriptedPeer("newcomer").pairWith(host()));
}

void HostileTest::promptsOnceForStrangerThatKeepsAsking()
{
    ScriptedPeer stranger("stranger");
    QVERIFY(stranger.linkWith(host()));
    for (int i = 0; i < 500; ++i) {
        stranger.send("tethra.pair", R"({"pair":true})");
        stranger.send("tethra.pair", R"({"pair":false})");
    }
    QVERIFY(host().awaitLog("Unpair request", 500));

    host().daemon().call("sendSimpleNotification", "event", "Last", "", "");
    host().notifications().await("Last");
    QCOMPARE(host().notifications().summariesOnScreen(), QStringList({"Desk", "Last"}));
}

void HostileTest::acceptsAgainAfterRunningOutOfDescriptors()
{
    QVERIFY(host().awaitLog("DBUS_MESSAGE_TYPE_METHOD_RETURN"));
    const int descriptors = host().openDescriptors();
    const auto pid = pid_t(host().processId());
    rlimit usual{};
    QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, nullptr, &usual), 0);
    const rlimit tight{rlim_t(descriptors + 5), usual.rlim_max};
    QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    {
        // Qt stops accepting only if it runs out before it has once found nobody waiting.
        std::list<QTcpSocket> flood(30);
        ::kill(pid, SIGSTOP);
        TRY_VERIFY(readFile(QString("/proc/%1/status").arg(pid)).contains("T (stopped)"));
        for (QTcpSocket &socket : flood) {
            socket.connectToHost(host().address(), Port);
            socket.waitForConnected(PatienceMs);
        }
        ::kill(pid, SIGCONT);
        QVERIFY(host().awaitLog("error: QAbstractSocket::SocketResourceError"));
    }
    QCOMPARE(::prlimit(pid, RLIMIT_NOFILE, &usual, nullptr), 0);

    QVERIFY(ScriptedPeer("newcomer").connectTo(host()));
}

void HostileTest::leavesNothingBehindAfterManyLinks()
{
    const auto disconnect = [this] {
        peer().closeLink();
        TRY_VERIFY(!device().property("isReachable").toBool());
    };
    const auto connectAndDisconnect = [&](int rounds) {
        for (int i = 0; i < rounds && !QTest::currentTestFailed(); ++i) {
            QVERIFY(peer().linkWith(host()) && peer().sync());
            disconnect();
        }
    };

    // The first rounds fill what the libraries cache.
    disconnect();
    connectAndDisconnect(10);
    const qint64 threads = host().statusValue("Threads");
    const int descriptors = host().openDescriptors();
    const qint64 memory = host().statusValue("RssAnon");

    connectAndDisconnect(200);

    TRY_VERIFY(host().statusValue("Threads") <= threads);
    TRY_VERIFY(host().openDescriptors() <= descriptors);
    QVERIFY(hasGrownAtMost("RssAnon", memory, 1));
}

bool HostileTest::sharePastStrangers(const Credentials &strangerCredentials)
{
    host().notifications().dismissAll();
    plugin("share").call("shareUrl", QUrl::fromLocalFile(host().homePath("shared")).toString());
    const QJsonObject announcement = peer().takePacket(Share);

    QTcpSocket silent;
    silent.connectToHost(host().address(),
                         quint16(announcement["payloadTransferInfo"]["port"].toInt()));
    const auto failing =
        ScriptedPeer("stranger", strangerCredentials).connectToPayload(announcement, host());
    const auto hasEnded = [](const QAbstractSocket &socket) {
        return socket.state() == QAbstractSocket::UnconnectedState;
    };
    if (!silent.waitForConnected(PatienceMs) || !waitUntil([&] { return hasEnded(*failing); }))
        return false;

    const bool isWhole = peer().fetchPayload(announcement) == randomBytes(SharedSize);
    return isWhole && waitUntil([&] { return hasEnded(silent); }) && silent.readAll().isEmpty()
        && failing->readAll().isEmpty() && host().notifications().await("Upload succeeded").id != 0;
}

void HostileTest::servesPeerPastStrangersOnPayloadPort()
{
    // The first rounds fill what the libraries cache.
    writeFile(host().homePath("shared"), randomBytes(SharedSize));
    QVERIFY(sharePastStrangers(Credentials::named("stranger")));
    QVERIFY(sharePastStrangers(Credentials()));

    const int descriptors = host().openDescriptors();
    const qint64 memory = host().statusValue("VmRSS");
    for (int i = 0; i < StrangerRounds; ++i)
        QVERIFY(sharePastStrangers(i % 2 == 0 ? Credentials::named("stranger") : Credentials()));
    TRY_VERIFY(host().openDescriptors() <= descriptors);
    qInfo("Descriptors: %d before, %d after", descriptors, host().openDescriptors());
    QVERIFY(hasGrownAtMost("VmRSS", memory, StrangersMemoryToleranceMiB));

    plugin("share").call("shareUrl", QUrl::fromLocalFile(host().homePath("shared")).toString());
    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), randomBytes(SharedSize));
}

void HostileTest::sharePastSilentFloods(Host &strangers)
{
    host().notifications().dismissAll();
    plugin("share").call("shareUrl", QUrl::fromLocalFile(host().homePath("shared")).toString());
    const QJsonObject announcement = peer().takePacket(Share);
    const auto port = quint16(announcement["payloadTransferInfo"]["port"].toInt());
    const QString refused = "too many handshakes are under way";
    const int refusedBefore = host().log().count(refused);

    // Each socat only passes on what it receives, and ends when its connection closes.
    const auto elsewhere = strangers.launch(
        "sh", {"-c", QString("for i in $(seq %1); do socat -u TCP4:%2:%3 - & done; wait")
                         .arg(SilentFlood)
                         .arg(host().address().toString())
                         .arg(port)});
    QVERIFY(host().awaitLog(refused, refusedBefore + SilentFlood - PayloadListener::MaxHandshakes));

    std::list<QTcpSocket> fromPeerAddress(SilentFlood);
    for (QTcpSocket &socket : fromPeerAddress) {
        socket.connectToHost(host().address(), port);
        QVERIFY(socket.waitForConnected(PatienceMs));
    }
    // Once the last has come, the oldest have given way.
    const auto hasEnded = [](const QTcpSocket &socket) {
        return socket.state() == QAbstractSocket::UnconnectedState;
    };
    const auto newest = std::prev(fromPeerAddress.cend(), PayloadListener::MaxDeviceHandshakes);
    TRY_VERIFY(std::all_of(fromPeerAddress.cbegin(), newest, hasEnded));

    QElapsedTimer fetching;
    fetching.start();
    QCOMPARE(peer().fetchPayload(announcement), randomBytes(SharedSize));
    qInfo("Fetched past the floods in %lld ms", fetching.elapsed());
    QCOMPARE(elsewhere->awaitExit(), 0);
    QCOMPARE(elsewhere->readAll(), "");
    for (QTcpSocket &socket : fromPeerAddress) {
        TRY_VERIFY(hasEnded(socket));
        QCOMPARE(socket.readAll(), "");
    }
    QVERIFY(host().notifications().await("Upload succeeded").id != 0);
}

void HostileTest::servesPeerPastSilentFloodsOnPayloadPort()
{
    writeFile(host().homePath("shared"), randomBytes(SharedSize));
    Host strangers;

    // The first round fills what the libraries cache.
    sharePastSilentFloods(strangers);
    const int descriptors = host().openDescriptors();
    for (int i = 0; i < FloodRounds && !QTest::currentTestFailed(); ++i)
        sharePastSilentFloods(strangers);
    TRY_VERIFY(host().openDescriptors() <= descriptors);
    qInfo("Descriptors: %d before, %d after", descriptors, host().openDescriptors());

    plugin("share").call("shareUrl", QUrl::fromLocalFile(host().homePath("shared")).toString());
    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), randomBytes(SharedSize));
}

void HostileTest::boundsHugeAlbumArt_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("declaresLength");

    QTest::newRow("300 MiB") << 300LL * MiB << true;
    QTest::newRow("endless") << HttpServer::Endless << false;
}

void HostileTest::boundsHugeAlbumArt()
{
    QFETCH(qint64, size);
    QFETCH(bool, declaresLength);
    HttpServer server(Sandbox::address(1));
    server.serveBody("/huge.png", size, declaresLength);
    server.serve("/cover.png", HttpServer::ok(randomBytes(1000)));
    const auto albumArt = [this] {
        return filesBelow(host().homePath(".cache")).filter("/albumart/");
    };
    peer().send("tethra.mpris", R"({"playerList":["A"],"supportAlbumArtPayload":true})");
    QVERIFY(peer().sync());
    host().resetPeakMemory();
    const qint64 memory = host().statusValue("VmRSS");

    peer().send("tethra.mpris",
                QJsonObject{{"player", "A"}, {"albumArtUrl", server.url("/huge.png")}});
    QVERIFY(host().awaitLog("answer too large"));

    QVERIFY(hasGrownAtMost("VmHWM", memory,
                           int(Moorline::MaxImageFileSize / MiB) + DownloadOverheadMiB));
    QCOMPARE(albumArt(), QStringList());
    peer().send("tethra.mpris",
                QJsonObject{{"player", "A"}, {"albumArtUrl", server.url("/cover.png")}});
    QVERIFY(host().awaitLog("Added QUrl(\"" + server.url("/cover.png")));
    QCOMPARE(albumArt().size(), 1);
}

void HostileTest::stopReading()
{
    peer().socket()->disconnect(&peer());
    peer().socket()->setReadBufferSize(1);
}

void HostileTest::closesLinkOfPeerThatStopsReading()
{
    const QString text(MiB, u't');
    plugin("share").call("shareText", text);
    QCOMPARE(peer().takeBody(Share)["text"].toString(), text);
    const qint64 memory = host().statusValue("VmRSS");
    host().resetPeakMemory();
    stopReading();

    int closed = 0;
    qint64 slowestCall = 0;
    for (int i = 0; i < StalledShares; ++i) {
        QElapsedTimer answering;
        answering.start();
        // The share that ends the link may leave the device's plugins on the bus for a moment.
        const QDBusMessage reply = plugin("share").tryCall("shareText", {text});
        const bool reachable = reply.type() == QDBusMessage::ReplyMessage && isReachable();
        slowestCall = std::max(slowestCall, answering.elapsed());
        if (!reachable) {
            if (reply.type() != QDBusMessage::ReplyMessage)
                QCOMPARE(reply.errorName(), "org.freedesktop.DBus.Error.UnknownObject");
            TRY_VERIFY(!isReachable());
            ++closed;
            QVERIFY(peer().linkWith(host()));
            TRY_VERIFY(plugin("share").exists());
            stopReading();
        }
    }
    qInfo("Closed %d times; calls answered within %lld ms", closed, slowestCall);
    QVERIFY(closed >= 1);
    QVERIFY(slowestCall < 5000);
    QVERIFY(hasGrownAtMost("VmHWM", memory,
                           int(Protocol::LinkBacklogLimit / MiB) + StalledOverheadMiB));

    // A peer that reads again gets what is shared from then on.
    QVERIFY(peer().linkWith(host()));
    TRY_VERIFY(plugin("share").exists());
    plugin("share").call("shareText", "after");
    QCOMPARE(peer().takeBody(Share)["text"].toString(), "after");
}

void HostileTest::closesLinkOfPeerThatTakesNothing()
{
    stopReading();
    const QString text(MiB, u't');
    // The peer took something last at one of these shares; the limit counts from there.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    for (int i = 0; i < SilenceShares; ++i)
        plugin("share").call("shareText", text);
    QElapsedTimer sinceLast;
    sinceLast.start();
    QVERIFY(isReachable());

    const auto limit = std::chrono::milliseconds(Protocol::LinkSilenceLimit).count();
    QVERIFY(waitUntil([this] { return !isReachable(); }, int(limit) + 10'000));
    qInfo("Closed %lld ms after the first share and %lld ms after the last", sinceFirst.elapsed(),
          sinceLast.elapsed());
    QVERIFY(sinceFirst.elapsed() >= limit);

    QVERIFY(peer().linkWith(host()));
    QVERIFY(peer().sync());
}

void HostileTest::announcesShareAgainAfterClosingStalledLink()
{
    const QString file = writeFile(host().homePath("kept"), randomBytes(SharedSize));
    stopReading();
    plugin("share").call("shareUrl", QUrl::fromLocalFile(file).toString());
    const QString text(MiB, u't');
    for (int i = 0; i < StalledShares && isReachable(); ++i)
        plugin("share").tryCall("shareText", {text});
    TRY_VERIFY(!isReachable());

    // The announcement was lost with the link, and the upload waits for the device to return.
    QVERIFY(peer().linkWith(host()));
    const QJsonObject announcement = peer().takePacket(Share);
    QCOMPARE(announcement["body"]["filename"].toString(), "kept");
    QCOMPARE(peer().fetchPayload(announcement), randomBytes(SharedSize));
    host().notifications().await("Upload succeeded");
}

void HostileTest::releasesWhatCarelessClientsHold()
{
    const QString address = host().environment().value("DBUS_SESSION_BUS_ADDRESS");
    const auto daemonOn = [](const QDBusConnection &bus) {
        return BusObject{bus, "org.zeb.tethra", "/modules/tethra", "org.zeb.tethra.daemon"};
    };
    const auto isDiscovering = [this] {
        return host().daemon().property("isDiscoveringDevices").toBool();
    };
    const qint64 memory = host().statusValue("VmRSS");
    {
        const QDBusConnection careless = QDBusConnection::connectToBus(address, "careless");
        daemonOn(careless).call("acquireDiscoveryMode", "careless");
        for (int i = 0; i < HugeDiscoveryKeys; ++i) {
            const QDBusMessage reply = daemonOn(careless).tryCall(
                "acquireDiscoveryMode", {QString(1000 * 1000, QChar('a' + i % 26))});
            QCOMPARE(reply.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
        }
        QVERIFY(isDiscovering());
    }
    QDBusConnection::disconnectFromBus("careless");

    // Gone with its connection, at once.
    QElapsedTimer sinceLeaving;
    sinceLeaving.start();
    QVERIFY(waitUntil([&] { return !isDiscovering(); }, 1000));
    qInfo("Discovery ended %lld ms after the client left", sinceLeaving.elapsed());
    QVERIFY(hasGrownAtMost("VmRSS", memory, DiscoveryKeysToleranceMiB));
}

MOORLINE_TEST_MAIN(HostileTest)

#include "hostiletest.moc"
