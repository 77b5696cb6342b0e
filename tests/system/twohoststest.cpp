/*
 * Starts two hosts, Alice and Bob, for each test and lets them find each other before the test
 * begins. Each test pairs them and then disturbs the link, sends a file or a text, or lets a
 * scripted peer pose as one of them. Results are read from what a user or a client could see: bus
 * properties, notifications, logs and received files. An exchange of pings is the usual proof that
 * the pair still works. The ids of the two are known only once they run, so the helpers that use
 * them depend on init().
 */
#include "tests/support/memorycard.h"
#include "tests/support/rig.h"
#include "tests/support/smalldisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QUdpSocket>

namespace {

/// One byte more than whole pages, which is what a small disk gives room by.
constexpr qint64 CardFileSize = 200 * 4096 + 1;
/// A link that ends is found again within a few seconds.
constexpr int LinkAgainMs = 10'000;

} // namespace

/// Two real Moorlines, driven only through their buses.
class TwoHostsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void pairPingAndUnpair();
    void reconnectAfterEitherIsKilled();
    void reconnectAfterSleep();
    void linkAgainAfterResetAtEitherEnd();
    void goOnAfterGarbage();
    void refusesImpostorOfLinkedDevice();
    void exchangeFiles();
    void exchangeTextAndLink();
    void confirmUploadOnlyOfStoredFile_data();
    void confirmUploadOnlyOfStoredFile();
    void failUploadAtOnceThatReceiverRefuses();

private:
    // Bob as Alice's bus shows him. The object is built from the id at each call, so it is of use
    // only after the ids have been asked for.
    BusObject bobAtAlice() const { return m_alice->device(m_bobId); }
    BusObject aliceAtBob() const { return m_bob->device(m_aliceId); }
    [[nodiscard]] bool awaitBoth(const char *property, bool value) const;
    [[nodiscard]] bool pair() const;
    [[nodiscard]] bool pingBothWays();

    std::unique_ptr<Host> m_alice;
    std::unique_ptr<Host> m_bob;
    QString m_aliceId;
    QString m_bobId;
};

void TwoHostsTest::init()
{
    m_alice = std::make_unique<Host>();
    m_bob = std::make_unique<Host>();
    writeFile(m_alice->configPath("config"), "[General]\nname=Alice\n");
    writeFile(m_bob->configPath("config"), "[General]\nname=Bob\n");
    QVERIFY(m_alice->start() && m_bob->start());

    m_aliceId = m_alice->id();
    m_bobId = m_bob->id();
    QVERIFY(awaitBoth("isReachable", true));
}

void TwoHostsTest::cleanup()
{
    m_alice.reset();
    m_bob.reset();
}

bool TwoHostsTest::awaitBoth(const char *property, bool value) const
{
    // Both ends are asked in the same round, so one that has the value and loses it again does not
    // count.
    return waitUntil([&] {
        return bobAtAlice().property(property) == value && aliceAtBob().property(property) == value;
    });
}

bool TwoHostsTest::pair() const
{
    bobAtAlice().call("requestPair");
    // An acceptance sent before the request has arrived would have nothing to accept.
    if (!waitUntil([this] { return aliceAtBob().property("hasPairingRequests").toBool(); }))
        return false;
    aliceAtBob().call("acceptPairing");
    return awaitBoth("isTrusted", true);
}

bool TwoHostsTest::pingBothWays()
{
    // A link is logged before its plugins are on the bus, and the bus answers a call for an
    // object that is not there yet without waiting for Moorline.
    const BusObject toBob = m_alice->plugin(m_bobId, "ping");
    const BusObject toAlice = m_bob->plugin(m_aliceId, "ping");
    if (!waitUntil([&] { return toBob.exists() && toAlice.exists(); }))
        return false;

    // Old notices with the same titles would satisfy the waits below.
    m_alice->notifications().dismissAll();
    m_bob->notifications().dismissAll();
    toBob.call("sendPing", "Hello");
    toAlice.call("sendPing");
    return m_bob->notifications().await("Alice").body == "Hello"
        && m_alice->notifications().await("Bob").body == "Ping!";
}

void TwoHostsTest::pairPingAndUnpair()
{
    bobAtAlice().call("requestPair");
    QCOMPARE(m_bob->notifications().await("Alice").body, "Pending pairing request ...");
    aliceAtBob().call("rejectPairing");
    QCOMPARE(m_alice->notifications().await("Bob").body, "Failed to pair. Canceled by other peer");
    // Neither end was trusted before, so this tells something only after the failure has been
    // announced above.
    QVERIFY(awaitBoth("isTrusted", false));

    QVERIFY(pair());
    QCOMPARE(bobAtAlice().call("verificationKey"), aliceAtBob().call("verificationKey"));
    QVERIFY(pingBothWays());

    // Only Bob unpairs; Alice has to learn of it over the link and take the ping plugin off her
    // bus.
    aliceAtBob().call("unpair");
    QVERIFY(awaitBoth("isTrusted", false));
    QVERIFY(!m_alice->plugin(m_bobId, "ping").exists());
}

void TwoHostsTest::reconnectAfterEitherIsKilled()
{
    QVERIFY(pair());
    // The pairing has to come from what the killed host had stored, and the other end has to take
    // it back without being asked.
    for (Host *host : {m_alice.get(), m_bob.get()}) {
        host->kill();
        QVERIFY(host->start());
        QVERIFY(awaitBoth("isReachable", true));
        QVERIFY(pingBothWays());
    }
}

void TwoHostsTest::reconnectAfterSleep()
{
    QVERIFY(pair());

    // Going to sleep closes the connections that were accepted, and the later one to announce
    // itself is the one that accepts.
    m_bob->announce("PrepareForSleep", true);
    // Seen at both ends before Bob wakes, or the next wait could pass on the link from before.
    QVERIFY(awaitBoth("isReachable", false));
    m_bob->announce("PrepareForSleep", false);
    QVERIFY(awaitBoth("isReachable", true));
    QVERIFY(pingBothWays());

    const QString linked = "It is a known device";
    // Here sleep and waking follow at once, and the time without a link may be too short to see in
    // a property. New lines in the logs are counted instead.
    const int earlier = m_bob->log().count(linked);
    m_alice->announce("PrepareForSleep", true);
    m_alice->announce("PrepareForSleep", false);
    QVERIFY(m_alice->awaitLog(linked, 2) && m_bob->awaitLog(linked, earlier + 1));
    QVERIFY(pingBothWays());
}

/// Neither end sees the network change, and each waits to be found.
void TwoHostsTest::linkAgainAfterResetAtEitherEnd()
{
    QVERIFY(pair());
    for (Host *host : {m_alice.get(), m_bob.get(), m_alice.get()}) {
        QCOMPARE(host->launch("ss", {"--kill", "--tcp", "state", "established"})->awaitExit(), 0);
        // Without this wait the one below could pass on the link that was just cut.
        QVERIFY(awaitBoth("isReachable", false));

        QElapsedTimer clock;
        clock.start();
        QVERIFY(waitUntil(
            [this] {
                return bobAtAlice().property("isReachable").toBool()
                    && aliceAtBob().property("isReachable").toBool();
            },
            LinkAgainMs));
        qInfo("Linked again after %lld ms", clock.elapsed());
        QVERIFY(pingBothWays());
    }
}

void TwoHostsTest::goOnAfterGarbage()
{
    QVERIFY(pair());
    // Random bytes first, then two lines that are valid JSON of the wrong shape: a list instead of
    // an object, and an object whose type is a number and whose body is a list.
    const QByteArray garbage = randomBytes(1000) + "\n[]\n{\"type\":7,\"body\":[]}\n";

    QUdpSocket().writeDatagram(garbage, m_alice->address(), 1716);
    QVERIFY(m_alice->awaitLog("Could not unserialize UDP packet"));

    QTcpSocket plain;
    plain.connectToHost(m_alice->address(), 1716);
    plain.write(garbage);
    // The socket leaves this state as soon as it starts to connect, so reaching it again means
    // that the connection is over.
    TRY_COMPARE(plain.state(), QAbstractSocket::UnconnectedState);

    ScriptedPeer stranger;
    QVERIFY(stranger.linkWith(*m_alice));
    stranger.sendRaw(garbage);
    stranger.takePacket("tethra.pair");

    ScriptedPeer impostor(m_bobId, Credentials::generate(m_bobId));
    std::ignore = impostor.linkWith(*m_alice);
    TRY_VERIFY(!impostor.isConnected());

    QVERIFY(pingBothWays());
}

void TwoHostsTest::refusesImpostorOfLinkedDevice()
{
    QVERIFY(pair());
    m_alice->notifications().dismissAll();
    // The address stands in the text twice, and a single arg() fills both places.
    const QString notice =
        QString("A device at %1 claimed to be Bob and was refused, since it did not present the "
                "certificate that Bob had when it was paired. Bob itself is linked with that "
                "certificate, so the device at %1 may be a copy of Bob that was reset, or another "
                "device that impersonates it. The pairing with Bob needs no change.")
            .arg(Sandbox::machine().address().toString());

    for (const bool isDialled : {true, false}) {
        ScriptedPeer impostor(m_bobId, Credentials::generate(m_bobId));
        std::ignore = isDialled ? impostor.linkWith(*m_alice) : impostor.connectTo(*m_alice);
        TRY_VERIFY(!impostor.isConnected());
    }
    QVERIFY(m_alice->awaitLog("which does not present the certificate stored at pairing", 2));
    TRY_COMPARE(m_alice->notifications().summariesOnScreen(), QStringList{"Moorline"});
    QCOMPARE(m_alice->notifications().onScreen().constFirst().body, notice);
    // Advice to unpair would cost Alice a pairing that still works.
    for (const ShownNotification &shown : m_alice->notifications().history())
        QVERIFY2(!shown.body.contains("unpair"), qPrintable(shown.body));

    QVERIFY(bobAtAlice().property("isTrusted").toBool());
    QVERIFY(pingBothWays());
}

void TwoHostsTest::exchangeFiles()
{
    QVERIFY(pair());
    m_bob->notifications().dismissAll();
    // Returns the URL of the new file. Its bytes depend on the size alone, which is why the checks
    // below can make them again with randomBytes().
    const auto create = [](const Host &host, const QString &name, int size) {
        return QUrl::fromLocalFile(writeFile(host.homePath(name), randomBytes(size))).toString();
    };

    m_bob->plugin(m_aliceId, "share").call("shareUrl", create(*m_bob, "Grüße #1 100%.txt", 70));
    QCOMPARE(m_alice->notifications().await("Download succeeded").body,
             "Grüße #1 100%.txt from Bob");
    QCOMPARE(readFile(m_alice->downloadPath("Grüße #1 100%.txt")), randomBytes(70));

    // Two files share a name in different folders, so the second to arrive must not replace the
    // first: the 3000000 bytes stay photo.jpg and the 4097 become photo (1).jpg. The empty file
    // must arrive too.
    m_alice->plugin(m_bobId, "share")
        .call("shareUrls",
              QStringList{create(*m_alice, "a/photo.jpg", 3'000'000), create(*m_alice, "empty", 0),
                          create(*m_alice, "b/photo.jpg", 4097)});

    // The sender has one notice for the whole batch, the receiver one for each file: Alice shows
    // one upload for three files, and Bob three downloads.
    TRY_COMPARE(m_alice->notifications().summariesOnScreen(),
                QStringList({"Download succeeded", "Upload succeeded"}));
    TRY_COMPARE(m_bob->notifications().summariesOnScreen(),
                QStringList({"Upload succeeded", "Download succeeded", "Download succeeded",
                             "Download succeeded"}));
    QCOMPARE(QDir(m_bob->downloadPath()).entryList(QDir::Files),
             QStringList({"empty", "photo (1).jpg", "photo.jpg"}));
    QVERIFY(readFile(m_bob->downloadPath("photo.jpg")) == randomBytes(3'000'000));
    QCOMPARE(readFile(m_bob->downloadPath("photo (1).jpg")), randomBytes(4097));
    QCOMPARE(readFile(m_bob->downloadPath("empty")), "");

    // Each transfer has had one place on screen, with a progress bar until its one final word.
    for (Host *host : {m_alice.get(), m_bob.get()}) {
        QHash<uint, QList<bool>> showedProgress;
        for (const ShownNotification &shown : host->notifications().history())
            showedProgress[shown.id].append(shown.hints.contains("x-nemo-progress"));
        for (const ShownNotification &shown : host->notifications().onScreen()) {
            // Steps of true, true, false pass. A transfer that ends without having shown progress,
            // or that says its final word twice, fails.
            const QList<bool> steps = showedProgress.value(shown.id);
            QVERIFY(steps.first() && !steps.last() && steps.count(false) == 1);
        }
    }
}

void TwoHostsTest::exchangeTextAndLink()
{
    QVERIFY(pair());

    // Without a display there is no handler either, and Qt logs what it was asked to open.
    m_alice->plugin(m_bobId, "share").call("shareText", "Grüße\n");
    QVERIFY(m_bob->awaitLog("openDocument() for 'file://" + m_bob->homePath("tethra-")));
    // The text arrives as a file with six varying characters in its name, and exactly one may
    // exist.
    const QFileInfoList texts = QDir(m_bob->homePath()).entryInfoList({"tethra-??????.txt"});
    QCOMPARE(texts.size(), 1);
    QCOMPARE(readFile(texts.first().filePath()), "Grüße\n");

    m_bob->plugin(m_aliceId, "share").call("shareUrl", "https://example.org/ä?q=1");
    QVERIFY(m_alice->awaitLog("openUrl() for 'https://example.org/ä?q=1'"));
}

void TwoHostsTest::confirmUploadOnlyOfStoredFile_data()
{
    QTest::addColumn<bool>("isExFat");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<bool>("isStored");

    // The file has 819201 bytes and so needs 201 pages. The room is 819201 + 4095 = 823296 bytes,
    // exactly 201 * 4096.
    QTest::newRow("card with just enough room") << false << CardFileSize + 4095 << true;
    // These 819200 bytes are 200 whole pages, so only the last byte of the file finds no place.
    QTest::newRow("card one byte too small") << false << CardFileSize - 1 << false;
    QTest::newRow("card too small") << false << CardFileSize / 2 << false;
    // Where a file takes its name in another way.
    QTest::newRow("exFAT card") << true << MemoryCard::SmallSize << true;
}

/// Bob's card has this much room left when Alice sends him a file.
void TwoHostsTest::confirmUploadOnlyOfStoredFile()
{
    QFETCH(bool, isExFat);
    QFETCH(qint64, room);
    QFETCH(bool, isStored);

    QVERIFY(pair());
    m_alice->notifications().dismissAll();
    m_bob->notifications().dismissAll();
    // Declared outside the branches, so that the disk or card stays in place until the test ends.
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<MemoryCard> card;
    if (isExFat) {
        card = std::make_unique<MemoryCard>(m_bob->downloadPath(), MemoryCard::Format::ExFat, room);
    } else {
        disk = std::make_unique<SmallDisk>(m_bob->downloadPath());
        disk->fill(room);
    }
    const QByteArray contents = randomBytes(int(CardFileSize));
    const QString file = writeFile(m_alice->homePath("photo.jpg"), contents);

    m_alice->plugin(m_bobId, "share").call("shareUrl", QUrl::fromLocalFile(file).toString());
    // Both ends must agree: Alice may not report success when Bob could not keep the file, even if
    // all of it was sent.
    const QString outcome = isStored ? " succeeded" : " failed";
    TRY_COMPARE(m_bob->notifications().summariesOnScreen(), QStringList{"Download" + outcome});
    TRY_COMPARE(m_alice->notifications().summariesOnScreen(), QStringList{"Upload" + outcome});
    if (isStored)
        QVERIFY(readFile(m_bob->downloadPath("photo.jpg")) == contents);
    else
        QVERIFY(!QFileInfo::exists(m_bob->downloadPath("photo.jpg")));
}

/// Bob cannot even make his download folder, and refuses before the file comes.
void TwoHostsTest::failUploadAtOnceThatReceiverRefuses()
{
    QVERIFY(pair());
    m_alice->notifications().dismissAll();
    m_bob->notifications().dismissAll();
    // The folder has to go first, since a file cannot be written where a folder stands. With a
    // file in its place, the folder cannot be made either.
    QDir(m_bob->downloadPath()).removeRecursively();
    writeFile(m_bob->downloadPath(), "not a folder");
    const QString file = writeFile(m_alice->homePath("photo.jpg"), randomBytes(1000));

    QElapsedTimer clock;
    clock.start();
    m_alice->plugin(m_bobId, "share").call("shareUrl", QUrl::fromLocalFile(file).toString());
    TRY_COMPARE(m_bob->notifications().summariesOnScreen(), QStringList{"Download failed"});
    TRY_COMPARE(m_alice->notifications().summariesOnScreen(), QStringList{"Upload failed"});
    // Well before a sender gives up on a fetch that never comes.
    QVERIFY(clock.elapsed() < 10'000);
}

MOORLINE_TEST_MAIN(TwoHostsTest)

#include "twohoststest.moc"
