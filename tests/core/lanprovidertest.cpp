/*
 * Tests how Moorline finds other devices and is found by them: the datagrams it broadcasts or
 * sends to custom addresses, the connections made in either direction, and which identities and
 * certificates it accepts. A Listener takes the datagrams in the order they came, so a test has to
 * take each one it expects, and has to create the Listener before what causes them. ScriptedPeers
 * play known devices, strangers, and impostors that use the id of another. For one test,
 * prepareHost() leaves a settings file as an older version would have. Where something must not
 * happen, a later step that does succeed usually shows that its time has passed.
 */
#include "core/protocol.h"
#include "tests/support/pairedtest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <list>

namespace {

constexpr quint16 Port = 1716;
/// For what lies between a moment in Moorline and the test's seeing it.
constexpr std::chrono::milliseconds Leeway{500};

/// Hears what is broadcast on the test network, or sent to the test program.
class Listener
{
public:
    // From here on, datagrams wait in the socket until next() takes them, so none is missed
    // between two calls.
    Listener() { m_socket.bind(QHostAddress::AnyIPv4, Port); }

    // Gives the oldest datagram not yet taken and waits for one if there is none. A test that
    // skips one gets it at its next call instead.
    QNetworkDatagram next()
    {
        if (!waitUntil([this] { return m_socket.hasPendingDatagrams(); }))
            failTest("No announcement");
        return m_socket.receiveDatagram();
    }

private:
    QUdpSocket m_socket;
};

} // namespace

class LanProviderTest : public PairedTest
{
    Q_OBJECT

protected:
    void prepareHost() override;

private Q_SLOTS:
    void announcesItself();
    void announcesNameOrRefusesIt_data();
    void announcesNameOrRefusesIt();
    void shortensTooLongNameOfOlderVersion_data();
    void shortensTooLongNameOfOlderVersion();
    void keepsEachCustomDeviceOnce();
    void logsFailedAnnouncementsOnce();
    void ignoresUnusableAnnouncements();
    void answersByDatagramWhenItCannotConnect();
    void acceptsConnections();
    void closesConnectionWithoutProperIdentity_data();
    void closesConnectionWithoutProperIdentity();
    void closesConnectionToOldPeer();
    void refusesPairedIdWithOtherCertificate_data();
    void refusesPairedIdWithOtherCertificate();
    void refusesHandshakeBegunBeforePairing();
    void countsPairingWithoutCertificateAsNone();
    void keepsLinkOfStrangerFromImpostor();
    void announcesAgainWhenConnectionsCross();
    void announcesAgainLessOftenForLinksThatKeepEnding();
    void startsDespiteTakenPorts();
    void toleratesResumeWithoutSleep();
    void presentsKeyOfStartToEveryConnection();

private:
    void announce(const QByteArray &datagram);
    void dropLink();
};

namespace {

/// What an older version stored: a name of any length, and every copy of an address.
constexpr int OlderNameLength = 70'000;
constexpr int OlderCopies = 3;
/// Two UTF-16 units, and four bytes of UTF-8.
const QString Emoji = QString::fromUtf8("\xF0\x9F\x98\x80");

// The address of the test program itself, so that what Moorline sends to this custom device
// arrives at the Listener.
QString customAddress()
{
    return Sandbox::machine().address().toString();
}

QStringList copiesOf(const QString &text, int count)
{
    QStringList copies;
    for (int i = 0; i < count; ++i)
        copies.append(text);
    return copies;
}

QString announcedNameIn(const QNetworkDatagram &datagram)
{
    return json(datagram.data())["body"].toObject().value("deviceName").toString();
}

} // namespace

void LanProviderTest::prepareHost()
{
    // Goes by the name of the test function, so the two have to be renamed together, or that test
    // would run without its file.
    if (QTest::currentTestFunction() != QLatin1String("shortensTooLongNameOfOlderVersion"))
        return;
    // The test's row is already chosen at this point, so the name here is the one that the test
    // itself fetches.
    QFETCH(QString, name);
    const QStringList copies = copiesOf(customAddress(), OlderCopies);
    // The mark has the file read as UTF-8.
    writeFile(host().configPath("config"), "\xEF\xBB\xBF[General]\nname=" + name.toUtf8()
                                               + "\ncustomDevices=" + copies.join(", ").toUtf8()
                                               + "\n");
}

// Sends straight to the host rather than by broadcast, from a socket that lives for this statement
// only. The datagram may name any port, whether something listens there or not.
void LanProviderTest::announce(const QByteArray &datagram)
{
    QUdpSocket().writeDatagram(datagram, host().address(), Port);
}

// Waits until the host counts the device as unreachable, so that what a test does next cannot meet
// the old link.
void LanProviderTest::dropLink()
{
    peer().closeLink();
    TRY_VERIFY(!device().property("isReachable").toBool());
}

void LanProviderTest::announcesItself()
{
    Listener listener;
    host().daemon().call("setAnnouncedName", "Pocket");

    const QNetworkDatagram broadcast = listener.next();
    QCOMPARE(broadcast.destinationAddress(), QHostAddress(QHostAddress::Broadcast));
    QCOMPARE(json(broadcast.data())["type"].toString(), "tethra.identity");

    // take() removes each field as it is checked, so the comparison of what is left also fails for
    // a field too many.
    QJsonObject body = json(broadcast.data())["body"].toObject();
    QVERIFY(body.take("incomingCapabilities").toArray().contains("tethra.sftp.request"));
    QVERIFY(body.take("outgoingCapabilities").toArray().contains("tethra.sftp"));
    QCOMPARE(body.take("deviceId").toString(), host().id());
    QCOMPARE(body, json(R"({"deviceName":"Pocket","deviceType":"phone","protocolVersion":7,
                      "tcpPort":1716})"));
    // The port is of use only to those who have yet to connect, so the identity sent over a link
    // leaves it out.
    QVERIFY(!peer().remoteIdentity().contains("tcpPort"));

    const QHostAddress custom = Sandbox::machine().address();
    host().daemon().setProperty("customDevices", QStringList{"no address", custom.toString()});
    // Takes the broadcast, which comes first in a round. The next datagram is the one to the
    // custom address, and the entry that is no address has left just a line in the log.
    listener.next();
    QCOMPARE(listener.next().destinationAddress(), custom);
    QCOMPARE(host().log().count("Invalid custom device address"), 1);
}

// The limit is on the bytes that a name takes in the announcement, not on its characters, so the
// rows come close to it with characters of different sizes.
void LanProviderTest::announcesNameOrRefusesIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("fits");

    // One unit in memory, but two bytes in UTF-8.
    const QChar e(0xe9);
    // This is 57,344, as the notification in shortensTooLongNameOfOlderVersion() has it. A
    // datagram over IPv4 carries up to 65,507 bytes, which leaves 8,163 for the rest.
    constexpr int Max = Protocol::MaxNameSize;
    QTest::newRow("1,000 characters") << QString(1000, u'n') << true;
    // The rest of the announcement fits beside the longest names, escapes included.
    QTest::newRow("longest of ASCII") << QString(Max, u'n') << true;
    // 28,672 characters of two bytes each fill the limit exactly.
    QTest::newRow("longest of two-byte characters") << QString(Max / 2, e) << true;
    QTest::newRow("control characters") << QString(Max / 6, QChar(1)) << true;
    // As many characters as the longest name of ASCII, but the last one takes two bytes, which
    // makes 57,345.
    QTest::newRow("a byte too long") << QString(Max - 1, u'n') + e << false;
    QTest::newRow("66,000 characters") << QString(66'000, u'n') << false;
    // Fewer characters than the limit has bytes, but 80,000 bytes in UTF-8.
    QTest::newRow("40,000 \"é\"") << QString(40'000, e) << false;
    QTest::newRow("1 MB") << QString(1024 * 1024, u'n') << false;
}

void LanProviderTest::announcesNameOrRefusesIt()
{
    QFETCH(QString, name);
    QFETCH(bool, fits);
    Listener listener;
    // Kept for the refusal, after which this name must still be in use.
    const QString before = host().daemon().call("announcedName").toString();

    const QDBusMessage reply = host().daemon().tryCall("setAnnouncedName", {name});
    // A name that fits is announced at once and whole, and is given back unchanged. All that
    // follows this branch is about a refusal.
    if (fits) {
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        const QNetworkDatagram announcement = listener.next();
        qInfo("An announcement of %d bytes", int(announcement.data().size()));
        QCOMPARE(announcedNameIn(announcement), name);
        QCOMPARE(host().daemon().call("announcedName").toString(), name);
        return;
    }

    QCOMPARE(reply.errorName(), "org.freedesktop.DBus.Error.InvalidArgs");
    QVERIFY2(reply.errorMessage().startsWith("Could not save the device name: The name is longer "
                                             "than an announcement on the network carries"),
             qPrintable(reply.errorMessage()));
    // The user sees the same words that the caller gets as an error.
    QCOMPARE(host().notifications().await("Not saved").body, reply.errorMessage());
    QCOMPARE(host().daemon().call("announcedName").toString(), before);
    // A refused name causes no announcement to look at, so one is asked for. It must carry the
    // name from before.
    host().daemon().call("forceOnNetworkChange");
    QCOMPARE(announcedNameIn(listener.next()), before);
}

// 70,000 letters are cut to 57,344. 20,000 emoji take 80,000 bytes, of which 57,344 / 4 = 14,336
// emoji fit, so the cut must not fall within a character.
void LanProviderTest::shortensTooLongNameOfOlderVersion_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("announced");
    QTest::addColumn<QString>("count");

    QTest::newRow("letters") << QString(OlderNameLength, u'n')
                             << QString(Protocol::MaxNameSize, u'n') << "57,344";
    // The count is of characters as the peers see them, not of the units of the text in memory.
    QTest::newRow("emoji") << Emoji.repeated(20'000) << Emoji.repeated(Protocol::MaxNameSize / 4)
                           << "14,336";
}

void LanProviderTest::shortensTooLongNameOfOlderVersion()
{
    QFETCH(QString, name);
    QFETCH(QString, announced);
    QFETCH(QString, count);
    Listener listener;
    host().daemon().call("forceOnNetworkChange");
    QCOMPARE(announcedNameIn(listener.next()), announced);
    // Only the announcement is cut. The stored name stays as long as it was, and is what the
    // settings still show.
    QCOMPARE(host().daemon().call("announcedName").toString(), name);

    QStringList bodies;
    // Looks through the history and not just at what is on screen, so that a second notice for the
    // same name would be found. The name is announced more than once by now.
    for (const ShownNotification &shown : host().notifications().history()) {
        if (shown.body.startsWith("The device name is too long"))
            bodies.append(shown.body);
    }
    QCOMPARE(bodies, QStringList("The device name is too long for an announcement on the network. "
                                 "Other devices see only its first "
                                 + count + " characters. Choose a shorter name in the settings."));
    // The copies in the file, three of one address, have become one.
    QCOMPARE(host().daemon().property("customDevices").toStringList(),
             QStringList{customAddress()});
}

void LanProviderTest::keepsEachCustomDeviceOnce()
{
    Listener listener;
    const QStringList copies = copiesOf(customAddress(), 10'000);
    host().daemon().setProperty("customDevices", copies);
    QCOMPARE(host().daemon().property("customDevices").toStringList(),
             QStringList{customAddress()});
    // The file is checked as well, since the property alone could hide copies that were stored.
    QCOMPARE(readFile(host().configPath("config")).count(customAddress().toUtf8()), 1);

    // Each round begins with the broadcast, so one custom address is all that came between two.
    QCOMPARE(listener.next().destinationAddress(), QHostAddress(QHostAddress::Broadcast));
    QCOMPARE(listener.next().destinationAddress(), Sandbox::machine().address());
    host().daemon().call("forceOnNetworkChange");
    // Were the address still kept several times, further datagrams to it would come before this
    // broadcast.
    QCOMPARE(listener.next().destinationAddress(), QHostAddress(QHostAddress::Broadcast));

    // Given again in another order, the list is another one.
    host().daemon().setProperty("customDevices", QStringList{"::1", customAddress(), "::1"});
    // The first of the two equal addresses keeps its place, and the later one is dropped.
    QCOMPARE(host().daemon().property("customDevices").toStringList(),
             QStringList({"::1", customAddress()}));
}

void LanProviderTest::logsFailedAnnouncementsOnce()
{
    // No datagram can go to a link-local address that names no interface.
    constexpr char Failure[] = "Could not announce this device to";
    Listener listener;
    // Two addresses fail in each round, and one line in the log must do for both.
    host().daemon().setProperty("customDevices", QStringList({"fe80::1", "fe80::2"}));
    listener.next();
    QVERIFY(host().awaitLog(Failure));
    // Taking the broadcast of each round keeps the test in step with the host. With the round
    // before the loop, these make four rounds of failures and still one line.
    for (int round = 0; round < 3; ++round) {
        host().daemon().call("forceOnNetworkChange");
        listener.next();
    }
    QCOMPARE(host().log().count(Failure), 1);

    // Once a round has gone out whole, the next failure is news again.
    host().daemon().setProperty("customDevices", QStringList());
    // With no custom devices, the round is the broadcast alone, which succeeds.
    listener.next();
    host().daemon().setProperty("customDevices", QStringList{"fe80::1"});
    listener.next();
    QVERIFY(host().awaitLog(Failure, 2));
}

void LanProviderTest::ignoresUnusableAnnouncements()
{
    // A list, because QTcpServer can be neither copied nor moved, which a vector would ask for.
    std::list<QTcpServer> servers(3);
    auto server = servers.begin();
    // The ports 1715 and 1765 lie just outside the range that Moorline connects to, and 1764 is
    // the last within it.
    for (const quint16 port : {1715, 1764, 1765})
        QVERIFY(server++->listen(QHostAddress::Any, port));

    ScriptedPeer other("other");
    announce(other.identityLine(1715));
    announce(other.identityLine(1765));
    // The port is 67,300, which would become 1764 if it were cut to 16 bits.
    announce(other.identityLine(65536 + 1764));
    // From here on the port is a good one, and it is the packet's type, the host's own id or the
    // empty id that must have it ignored.
    announce(other.identityLine(1764).replace("tethra.identity", "tethra.ping"));
    announce(ScriptedPeer(host().id()).identityLine(1764));
    announce(ScriptedPeer("").identityLine(1764));

    // Datagrams are handled in order, so the others have had their turn once this one has.
    QVERIFY(other.linkWith(host()));
    for (const QTcpServer &unused : servers)
        QVERIFY(!unused.hasPendingConnections());

    // The same port with a proper announcement is connected to, so it was not the port that kept
    // the three before from working. The second server is the one on 1764.
    announce(other.identityLine(1764));
    TRY_VERIFY(std::next(servers.begin())->hasPendingConnections());
}

void LanProviderTest::answersByDatagramWhenItCannotConnect()
{
    Listener listener;
    // The port is within the range, but nothing listens on it, so the connection fails.
    announce(ScriptedPeer("firewalled").identityLine(1750));

    const QNetworkDatagram answer = listener.next();
    // Goes to the announcer alone and not to all. With the port in it, the other side can open the
    // connection instead.
    QCOMPARE(answer.destinationAddress(), Sandbox::machine().address());
    QCOMPARE(json(answer.data())["body"].toObject().value("tcpPort").toInt(), 1716);
}

void LanProviderTest::acceptsConnections()
{
    // Its certificate does not bear its id, which is no concern before pairing nor after.
    ScriptedPeer caller("caller");
    QVERIFY(caller.connectTo(host()));
    QVERIFY(caller.pairWith(host()));

    caller.closeLink();
    // Connects again after pairing, when there is a stored certificate to compare with.
    QVERIFY(caller.connectTo(host()));
    QVERIFY(caller.sync());
}

// The first two rows keep the connection waiting and end by the time limit. The others send
// something wrong and must be closed for that, each with its own reason in the log.
void LanProviderTest::closesConnectionWithoutProperIdentity_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("isTimedOut");

    const QByteArray identity = ScriptedPeer("other").identityLine();
    QTest::newRow("silence") << QByteArray() << "Host timed out without sending any identity."
                             << true;
    QTest::newRow("no handshake")
        << identity << "Host timed out in the TLS handshake, after sending its identity." << true;
    // One byte more than 8,192, and no line end.
    QTest::newRow("endless line") << QByteArray(8193, 'x') << "Suspiciously long identity package"
                                  << false;
    QTest::newRow("other type") << QByteArray("{\"type\":\"tethra.ping\"}\n") << "Expected identity"
                                << false;
    QTest::newRow("no id") << ScriptedPeer("").identityLine() << "without a device id" << false;
    QTest::newRow("old protocol") << QByteArray(identity).replace(":7", ":5")
                                  << "uses an old protocol version" << false;
}

void LanProviderTest::closesConnectionWithoutProperIdentity()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QFETCH(bool, isTimedOut);

    // A bare socket, since a peer that keeps to the protocol would send an identity and go on to
    // the handshake.
    QTcpSocket socket;
    QElapsedTimer clock;
    // Started before the connection is made, so the measured time cannot be shorter than what the
    // host waited.
    clock.start();
    socket.connectToHost(host().address(), Port);
    QVERIFY(socket.waitForConnected());
    socket.write(bytes);

    TRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(host().log().contains(reason));
    // Only the paired peer is known. A connection that was turned away must not leave a device
    // behind.
    QCOMPARE(host().daemon().call("devices").toStringList(), QStringList{"desk"});
    if (isTimedOut) {
        const auto deadline = std::chrono::milliseconds(Protocol::LinkHandshakeTimeout).count();
        qInfo("Closed after %lld ms", clock.elapsed());
        // Not earlier than the limit, so that slow peers get their full time, and not much later
        // either. The leeway covers the time until the test sees the end.
        QVERIFY(clock.elapsed() >= deadline);
        QVERIFY(clock.elapsed() < deadline + Leeway.count());
    }
}

void LanProviderTest::closesConnectionToOldPeer()
{
    ScriptedPeer old("old");
    // Version 5 is refused and version 6 can still pair, so 6 is the lowest that is accepted. The
    // host opens the connection in this test, while the row "old protocol" covers the other
    // direction.
    old.setIdentityValue("protocolVersion", 5);
    QVERIFY(old.awaitConnectionFrom(host()));
    TRY_VERIFY(!old.isConnected());

    old.setIdentityValue("protocolVersion", 6);
    QVERIFY(old.pairWith(host()));
}

// The second column says who opens the connection, the impostor or the host after an announcement.
// The check must not depend on that, nor on whether a certificate is presented at all.
void LanProviderTest::refusesPairedIdWithOtherCertificate_data()
{
    QTest::addColumn<bool>("hasCertificate");
    QTest::addColumn<bool>("opensConnection");

    QTest::newRow("announcing") << true << false;
    QTest::newRow("connecting") << true << true;
    QTest::newRow("without any") << false << false;
}

void LanProviderTest::refusesPairedIdWithOtherCertificate()
{
    QFETCH(bool, hasCertificate);
    QFETCH(bool, opensConnection);

    dropLink();
    // Made after the link was dropped, as that is a change of its own. From here on there must be
    // none.
    BusSpy reachability(device(), "reachableChanged");

    // The impostor's own end of the handshake may well succeed.
    ScriptedPeer impostor("desk", hasCertificate ? Credentials::generate("desk") : Credentials());
    std::ignore = opensConnection ? impostor.connectTo(host()) : impostor.linkWith(host());
    impostor.send("tethra.ping");
    TRY_VERIFY(!impostor.isConnected());

    // The attempt must cost the real device nothing: it stays paired, and can link again
    // afterwards.
    QVERIFY(device().property("isTrusted").toBool());
    QVERIFY(reachability.isEmpty());
    QVERIFY(!host().log().contains("pingReceived"));
    QVERIFY(peer().linkWith(host()) && peer().sync());
}

// The certificate has to be compared with what is stored when the handshake takes place. If it
// were compared with what was known as the connection began, the impostor would still pass for an
// unpaired device.
void LanProviderTest::refusesHandshakeBegunBeforePairing()
{
    ScriptedPeer impostor("laptop", Credentials::generate("laptop"));
    // The connection is open, but the handshake waits until encrypt() is called below. Until then
    // no certificate has been shown.
    QVERIFY(impostor.awaitConnectionFrom(host()));

    ScriptedPeer laptop("laptop");
    QVERIFY(laptop.pairWith(host()));
    laptop.closeLink();
    // The real device has to be gone first, so that the impostor is refused for its certificate
    // and not because another link exists.
    TRY_VERIFY(!host().device("laptop").property("isReachable").toBool());

    QVERIFY(impostor.encrypt());
    impostor.send("tethra.ping");
    TRY_VERIFY(!impostor.isConnected());
    QVERIFY(host().log().contains("certificates don't match"));
    QVERIFY(!host().log().contains("pingReceived"));
}

void LanProviderTest::countsPairingWithoutCertificateAsNone()
{
    ScriptedPeer laptop("laptop");
    QVERIFY(laptop.pairWith(host()));
    // The host must not be running while the file is changed, as it could write its own state over
    // it.
    QCOMPARE(host().quit(), 0);

    // What a kill left in an older run, and a file cut short in the last group's certificate.
    const QString path = host().configPath("trusted_devices");
    const QByteArray whole = readFile(path);
    // Everything ahead of the second device, so this is the group of the first one. It is compared
    // with the file again at the end.
    const QByteArray desk = whole.left(whole.indexOf("[laptop]"));
    QVERIFY(desk.startsWith("[desk]"));
    // Puts a group without any certificate in front and takes 200 bytes off the end, which leaves
    // the certificate of the last group incomplete.
    writeFile(path, "[bare]\nname=Bare\ntype=desktop\n\n" + whole.left(whole.size() - 200));
    QVERIFY(host().start());

    // Of the three groups in the file, only the one with a whole certificate still counts as
    // paired.
    QCOMPARE(host().daemon().call("devices", false, true).toStringList(), QStringList{"desk"});
    QVERIFY(peer().linkWith(host()) && peer().sync());
    for (const char *id : {"bare", "laptop"}) {
        ScriptedPeer claimant(id);
        QVERIFY(claimant.linkWith(host()));
        TRY_VERIFY(host().device(id).exists());
        // Both are treated as strangers and not refused for a certificate that does not match, so
        // they can pair anew.
        QVERIFY(!host().device(id).property("isTrusted").toBool());
        QVERIFY(claimant.pairWith(host()) && claimant.sync());
    }
    // Pairing the other two has written the file again, and the group of the device that was fine
    // must have come through unchanged.
    QVERIFY(readFile(path).contains(desk));
}

void LanProviderTest::keepsLinkOfStrangerFromImpostor()
{
    ScriptedPeer laptop("laptop");
    QVERIFY(laptop.linkWith(host()));
    TRY_VERIFY(host().device("laptop").exists());

    // Same id, but another certificate. Neither is paired, so there is no stored certificate to
    // judge by, and the link that exists must win.
    ScriptedPeer impostor("laptop", Credentials::generate("laptop"));
    QVERIFY(impostor.linkWith(host()));
    TRY_VERIFY(!impostor.isConnected());

    QVERIFY(laptop.isConnected());
    QVERIFY(laptop.pairWith(host()));
}

void LanProviderTest::announcesAgainWhenConnectionsCross()
{
    Listener listener;

    // Moorline keeps the second connection, and the peer, which has kept the first, closes it.
    ScriptedPeer second;
    QVERIFY(second.linkWith(host()));
    TRY_VERIFY(!peer().isConnected());
    // With its first connection closed before, this leaves the device without a link, and Moorline
    // has to look for it again.
    second.closeLink();

    QCOMPARE(listener.next().destinationAddress(), QHostAddress(QHostAddress::Broadcast));
}

/// The peer waits to be found each time, and its link ends as soon as it is made.
void LanProviderTest::announcesAgainLessOftenForLinksThatKeepEnding()
{
    Listener listener;
    QElapsedTimer clock;
    // The least wait in milliseconds doubles with each link that ends, and the wait may be up to
    // twice the least. With the leeway, the rounds accept 500 to 2,500, then 1,500 to 4,500, then
    // 3,500 to 8,500.
    for (const qint64 shortest : {1000, 2000, 4000}) {
        dropLink();
        // Starts only when the test has seen the link end, somewhat after the host did. So a wait
        // may seem too short, which is why the leeway applies to the lower bound too.
        clock.start();
        const QNetworkDatagram announcement = listener.next();
        const qint64 waited = clock.elapsed();
        QCOMPARE(json(announcement.data())["body"].toObject().value("deviceId"), host().id());
        qInfo("Announced again after %lld ms", waited);
        QVERIFY(waited >= shortest - Leeway.count());
        QVERIFY(waited <= 2 * shortest + Leeway.count());
        // Links again for the next round, which begins by dropping this link.
        QVERIFY(peer().linkWith(host()) && peer().sync());
    }
}

void LanProviderTest::startsDespiteTakenPorts()
{
    // Moorline holds the ports itself while it runs, so it has to stop before others can take
    // them.
    QCOMPARE(host().quit(), 0);
    const auto udp = host().launch("socat", {"-d", "-d", "-u", "UDP4-RECV:1716", "/dev/null"});
    const auto tcp = host().launch("socat", {"-d", "-d", "TCP4-LISTEN:1716", "/dev/null"});
    // Both programs must have their ports before the host starts, or it could still get them
    // first. Their messages tell when that is so.
    TRY_VERIFY(udp->peek(4096).contains("starting data transfer"));
    TRY_VERIFY(tcp->peek(4096).contains("listening on"));

    Listener listener;
    QVERIFY(host().start());
    QVERIFY(
        host().log().contains("Failed to bind UDP socket on port 1716 with error AddressInUse"));
    // The next port was taken for connections, and it is the one announced. The failure on the UDP
    // port does not keep the host from announcing itself.
    QCOMPARE(json(listener.next().data())["body"].toObject().value("tcpPort").toInt(), 1717);
}

void LanProviderTest::toleratesResumeWithoutSleep()
{
    Listener listener;
    // The value false tells that something is over, and no true came before it. The host must
    // announce itself as usual and still accept links.
    host().announce("PrepareForShutdown", false);
    QCOMPARE(json(listener.next().data())["body"].toObject().value("tcpPort").toInt(), 1716);
    QVERIFY(ScriptedPeer("other").linkWith(host()));
}

void LanProviderTest::presentsKeyOfStartToEveryConnection()
{
    // Read before the key is spoiled. Connections made afterwards must still present this
    // certificate.
    const QSslCertificate certificate(readFile(host().configPath("certificate.pem")));
    // The host is running and has read its key already. A connection for which it read the file
    // again would fail in the handshake.
    writeFile(host().configPath("privateKey.pem"), "garbage");
    dropLink();

    // Moorline is the TLS server of a link that it opens, and of a payload that it sends.
    QVERIFY(peer().linkWith(host()) && peer().sync());
    QCOMPARE(peer().socket()->peerCertificate(), certificate);
    writeFile(host().homePath("shared"), "contents");
    plugin("share").call("shareUrl", QUrl::fromLocalFile(host().homePath("shared")).toString());
    // The second use of the key: the payload comes over a connection of its own, for which the
    // host has to be a TLS server once more.
    QCOMPARE(peer().fetchPayload(peer().takePacket("tethra.share.request")), "contents");
}

MOORLINE_TEST_MAIN(LanProviderTest)

#include "lanprovidertest.moc"
