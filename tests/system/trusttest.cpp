/*
 * Runs a real host against scripted peers that carry certificates made for the case at hand, and
 * judges it by its bus properties, log, notifications and files. One test kills the host in the
 * middle of accepting a pairing; another pairs odd certificates; the last two present another
 * certificate under the id of a paired device and count what the user is told. Each test starts a
 * host of its own, so nothing carries over between them. An impostor here is a second peer with
 * the same id and freshly made credentials.
 */
#include "tests/support/rig.h"

#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr int Kills = 40;
constexpr quint32 KillSeed = 1716;

/// Runs the event loop for that long, give or take a millisecond.
void pause(std::chrono::milliseconds duration)
{
    bool isOver = false;
    QTimer::singleShot(duration, Qt::PreciseTimer, [&isOver] { isOver = true; });
    std::ignore = waitUntil([&isOver] { return isOver; });
}

} // namespace

Q_DECLARE_METATYPE(Credentials::KeyKind)
Q_DECLARE_METATYPE(Credentials::Oddity)

/// What pairing stores, and what it lets through afterwards, on the real executable.
class TrustTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storesPairingWholeOrNotAtAllWhenKilled();
    void acceptsPinnedCertificateWhateverItsShape_data();
    void acceptsPinnedCertificateWhateverItsShape();
    void tellsOnceOfPairedDeviceWithAnotherCertificate_data();
    void tellsOnceOfPairedDeviceWithAnotherCertificate();
    void tellsRefusalAgainAfterAMinute();

private:
    /// Leaves the peer linked, with its request waiting for the user.
    [[nodiscard]] static bool askToPair(ScriptedPeer &peer, const Host &host);
};

// Reuses a link that still stands and makes one otherwise. The device must not be paired yet;
// false means that no link came about or that the request did not show up on the bus in time.
bool TrustTest::askToPair(ScriptedPeer &peer, const Host &host)
{
    if (!peer.isConnected() && !peer.linkWith(host))
        return false;
    peer.send("tethra.pair", R"({"pair":true})");
    const BusObject device = host.device(peer.id());
    return waitUntil([&device] { return device.property("hasPairingRequests").toBool(); });
}

void TrustTest::storesPairingWholeOrNotAtAllWhenKilled()
{
    Host host;
    QVERIFY(host.start());
    const QByteArray key = readFile(host.configPath("privateKey.pem"));
    const QByteArray certificate = readFile(host.configPath("certificate.pem"));
    ScriptedPeer peer;
    const BusObject device = host.device(peer.id());
    // Built by hand so that it can be sent without waiting for the answer, as the kill has to come
    // in between.
    const QDBusMessage accept = QDBusMessage::createMethodCall(device.service, device.path,
                                                               device.interface, "acceptPairing");

    // The kills fall within the time that an acceptance takes here, from the call to its answer,
    // and a little after.
    QVERIFY(askToPair(peer, host));
    QElapsedTimer clock;
    clock.start();
    device.call("acceptPairing");
    // An acceptance of 20 ms gives a window of 31, and so delays from 0 to 30 ms. The one added
    // keeps the window above zero when the clock reads 0 ms.
    const auto window = int(clock.elapsed() * 3 / 2 + 1);
    qInfo("An acceptance takes %lld ms", clock.elapsed());
    device.call("unpair");

    // The fixed seed repeats the same row of random numbers in each run; the delays still follow
    // the window measured.
    QRandomGenerator random(KillSeed);
    int paired = 0;
    int none = 0;
    for (int round = 0; round < Kills && !QTest::currentTestFailed(); ++round) {
        QVERIFY(askToPair(peer, host));
        // Pairing packets from earlier are dropped, so that the answers read after the kill belong
        // to this acceptance.
        peer.takeBodies("tethra.pair");
        device.bus.send(accept);
        pause(std::chrono::milliseconds(random.bounded(window)));
        host.kill();

        // Once the link is closed no further answer can come, so what the peer was told is
        // settled.
        TRY_VERIFY(!peer.isConnected());
        const QList<QJsonObject> answers = peer.takeBodies("tethra.pair");
        const bool wasTold = !answers.isEmpty() && answers.constFirst()["pair"].toBool();

        QVERIFY(host.start());
        QCOMPARE(readFile(host.configPath("privateKey.pem")), key);
        QCOMPARE(readFile(host.configPath("certificate.pem")), certificate);
        const bool isPaired =
            host.daemon().call("devices", false, true).toStringList().contains(peer.id());
        if (isPaired) {
            ++paired;
            // Even rounds link one way and odd rounds the other, so that a stored pairing has to
            // work in both directions.
            QVERIFY(round % 2 == 0 ? peer.linkWith(host) : peer.connectTo(host));
            QVERIFY(peer.sync());
        } else {
            ++none;
            // The rule holds one way only: a peer that was told yes must find the pairing stored,
            // while a pairing stored but not yet told counts as paired.
            QVERIFY2(!wasTold, "The peer was told of a pairing that was not stored");
            QVERIFY(peer.pairWith(host) && peer.sync());
        }
        device.call("unpair");
    }
    qInfo("Of %d kills, %d left a pairing that works, %d none", paired + none, paired, none);
}

void TrustTest::acceptsPinnedCertificateWhateverItsShape_data()
{
    QTest::addColumn<QString>("commonName");
    QTest::addColumn<QDateTime>("validFrom");
    QTest::addColumn<QDateTime>("validUntil");
    QTest::addColumn<Credentials::KeyKind>("kind");
    QTest::addColumn<Credentials::Oddity>("oddity");

    using Kind = Credentials::KeyKind;
    using Oddity = Credentials::Oddity;
    const QDateTime now = QDateTime::currentDateTime();
    QTest::newRow("expired") << "desk" << now.addYears(-2) << now.addYears(-1) << Kind::Rsa
                             << Oddity::None;
    QTest::newRow("not yet valid")
        << "desk" << now.addYears(1) << now.addYears(2) << Kind::Rsa << Oddity::None;
    QTest::newRow("without common name")
        << "" << QDateTime() << QDateTime() << Kind::Rsa << Oddity::None;
    QTest::newRow("unknown critical extension")
        << "desk" << QDateTime() << QDateTime() << Kind::Rsa << Oddity::UnknownCriticalExtension;
    QTest::newRow("key usage without TLS")
        << "desk" << QDateTime() << QDateTime() << Kind::Ec << Oddity::KeyUsageWithoutTls;
    QTest::newRow("another issuer name")
        << "desk" << QDateTime() << QDateTime() << Kind::Ed25519 << Oddity::OtherIssuer;
    QTest::newRow("Ed448") << "desk" << QDateTime() << QDateTime() << Kind::Ed448 << Oddity::None;
}

void TrustTest::acceptsPinnedCertificateWhateverItsShape()
{
    QFETCH(QString, commonName);
    QFETCH(QDateTime, validFrom);
    QFETCH(QDateTime, validUntil);
    QFETCH(Credentials::KeyKind, kind);
    QFETCH(Credentials::Oddity, oddity);
    // Each call generates anew, so two results have the same shape and yet are different
    // certificates.
    const auto credentials = [&] {
        return Credentials::generate(commonName, validFrom, validUntil, kind, oddity);
    };

    Host host;
    QVERIFY(host.start());
    ScriptedPeer peer("desk", credentials());
    const BusObject device = host.device(peer.id());
    QVERIFY(peer.pairWith(host));
    // Closes the link of the paired peer, whichever peer is to link next, and waits for the host
    // to notice, as isReachable would otherwise still speak of the old link. The result is ignored
    // because an impostor may be refused at once; the callers check what follows.
    const auto relink = [&](ScriptedPeer &linking, bool isDialled) {
        if (peer.isConnected())
            peer.closeLink();
        TRY_VERIFY(!device.property("isReachable").toBool());
        std::ignore = isDialled ? linking.linkWith(host) : linking.connectTo(host);
    };

    for (const bool isDialled : {true, false}) {
        relink(peer, isDialled);
        QVERIFY(peer.sync());
    }

    // A file goes each way, so that the pinned certificate has to do for payloads as well as for
    // the link.
    const QByteArray contents = randomBytes(10'000);
    peer.sendWithPayload(Share, {{"filename", "incoming"}}, contents);
    TRY_COMPARE(readFile(host.downloadPath("incoming")), contents);
    const QString outgoing = writeFile(host.homePath("outgoing"), contents);
    host.plugin(peer.id(), "share").call("shareUrl", QUrl::fromLocalFile(outgoing).toString());
    QCOMPARE(peer.fetchPayload(peer.takePacket(Share)), contents);

    // Exactly that certificate, not one that is just as odd.
    for (const bool isDialled : {true, false}) {
        ScriptedPeer impostor("desk", credentials());
        relink(impostor, isDialled);
        impostor.send("tethra.ping");
        TRY_VERIFY(!impostor.isConnected());
    }
    QVERIFY(!host.log().contains("pingReceived"));
    // One refusal for each direction; neither costs the real device its pairing.
    QCOMPARE(host.log().count("which does not present the certificate stored at pairing"), 2);
    QVERIFY(device.property("isTrusted").toBool());
}

void TrustTest::tellsOnceOfPairedDeviceWithAnotherCertificate_data()
{
    QTest::addColumn<Credentials::KeyKind>("paired");
    QTest::addColumn<Credentials::KeyKind>("presented");

    using Kind = Credentials::KeyKind;
    QTest::newRow("RSA, then EC") << Kind::Rsa << Kind::Ec;
    QTest::newRow("EC, then Ed25519") << Kind::Ec << Kind::Ed25519;
    QTest::newRow("Ed25519, then RSA") << Kind::Ed25519 << Kind::Rsa;
    // The same kind of key twice, so comparing kinds alone would not tell the two apart.
    QTest::newRow("EC, then another EC key") << Kind::Ec << Kind::Ec;
}

void TrustTest::tellsOnceOfPairedDeviceWithAnotherCertificate()
{
    QFETCH(Credentials::KeyKind, paired);
    QFETCH(Credentials::KeyKind, presented);
    const QString notice =
        QString("A device at %1 claimed to be Desk and was refused, since it did not present the "
                "certificate that Desk had when it was paired. Desk may have been reset, or "
                "another device may impersonate it. Only if Desk was reset, unpair it on this "
                "device and pair again.")
            .arg(Sandbox::machine().address().toString());

    Host host;
    QVERIFY(host.start());
    const BusObject device = host.device("desk");
    {
        // The peer goes out of scope after pairing, which ends its link before others use the same
        // id.
        ScriptedPeer peer("desk", Credentials::generate("desk", {}, {}, paired));
        QVERIFY(peer.pairWith(host));
    }
    TRY_VERIFY(!device.property("isReachable").toBool());

    // A device that was made anew, or had its identity replaced, tries again and again.
    const Credentials renewed = Credentials::generate("desk", {}, {}, presented);
    for (const bool isDialled : {true, false}) {
        ScriptedPeer peer("desk", renewed);
        std::ignore = isDialled ? peer.linkWith(host) : peer.connectTo(host);
        TRY_VERIFY(!peer.isConnected());
    }
    const auto isShown = [&host, &notice] {
        const QList<ShownNotification> shown = host.notifications().onScreen();
        return std::any_of(shown.cbegin(), shown.cend(), [&notice](const ShownNotification &each) {
            return each.summary == "Moorline" && each.body == notice;
        });
    };
    TRY_VERIFY(isShown());
    QVERIFY(device.property("isTrusted").toBool());

    // What the notice says to do.
    device.call("unpair");
    ScriptedPeer peer("desk", renewed);
    QVERIFY(peer.pairWith(host) && peer.sync());
    // Both attempts are logged as refusals, but the user is told of them once.
    QCOMPARE(host.log().count("which does not present the certificate stored at pairing"), 2);
    QCOMPARE(host.log().count(notice), 1);

    // A new pairing is a new one to tell of.
    peer.closeLink();
    TRY_VERIFY(!device.property("isReachable").toBool());
    // Unlike the second attempt above, this refusal is told although it follows soon, so the count
    // goes from 1 to 2. Its certificate is made anew and is not even the one first paired.
    ScriptedPeer former("desk", Credentials::generate("desk", {}, {}, paired));
    std::ignore = former.linkWith(host);
    TRY_VERIFY(!former.isConnected());
    TRY_COMPARE(host.log().count(notice), 2);
}

/// What is known by then is told: here, that the device itself is linked.
void TrustTest::tellsRefusalAgainAfterAMinute()
{
    // Three refusals: the first comes while Desk is away and advises to unpair, the second within
    // a minute is only logged, and the third, after a minute, is told in other words because Desk
    // is linked by then.
    Host host;
    QVERIFY(host.start());
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    peer.closeLink();
    TRY_VERIFY(!host.device(peer.id()).property("isReachable").toBool());
    const auto refuse = [&host] {
        ScriptedPeer impostor("desk", Credentials::generate("desk"));
        std::ignore = impostor.connectTo(host);
        TRY_VERIFY(!impostor.isConnected());
    };
    // Reads the history and not the screen, so that a notice counts even when it is no longer
    // shown.
    const auto told = [&host] {
        QStringList bodies;
        for (const ShownNotification &shown : host.notifications().history()) {
            if (shown.body.contains("claimed to be Desk and was refused"))
                bodies.append(shown.body);
        }
        return bodies;
    };

    refuse();
    TRY_COMPARE(told().size(), 1);
    // Started after the first notice was seen, so a minute on this clock is at least a minute
    // since the notice.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(told().constFirst().contains("unpair"));

    QVERIFY(peer.linkWith(host) && peer.sync());
    refuse();
    QCOMPARE(host.log().count("which does not present the certificate stored at pairing"), 2);
    QCOMPARE(told().size(), 1);

    // The first notice is a minute old by then.
    constexpr qint64 Minute = 60'000;
    // If 5000 ms have passed, the wait may last 55000 ms and the usual patience on top.
    QVERIFY(waitUntil([&clock] { return clock.elapsed() >= Minute; },
                      int(Minute - clock.elapsed()) + PatienceMs));
    refuse();
    TRY_COMPARE(told().size(), 2);
    QVERIFY(told().constLast().contains("Desk itself is linked"));
    QVERIFY(!told().constLast().contains("unpair"));
    QVERIFY(peer.sync());
}

MOORLINE_TEST_MAIN(TrustTest)

#include "trusttest.moc"
