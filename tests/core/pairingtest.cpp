/*
 * Runs a Host and a ScriptedPeer against each other and checks pairing from both ends. Each test
 * starts with a fresh host already linked with the peer that it knows as "desk". The user's side
 * is played by calls on the device's bus object, the other side by tethra.pair packets. Results
 * are read from bus properties and signals, from notifications, from the trusted_devices file and
 * from the packets that reach the peer.
 */
#include "tests/support/rig.h"

#include <QDir>
#include <QSettings>

// Lets a test table carry Credentials in a column, as addColumn needs a registered type.
Q_DECLARE_METATYPE(Credentials)

class PairingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void followsExchange_data();
    void followsExchange();
    void promptsUser();
    void forgetsRequestWhoseLinkIsGone();
    void cannotPairWithoutUsableCertificate_data();
    void cannotPairWithoutUsableCertificate();
    void refusesPairingThatCannotBeStored();

private:
    // Looked up afresh at each call, so it goes through whichever host init has put in place.
    BusObject device() const { return m_host->device("desk"); }
    void sendPair(bool pair);
    QString storedCertificate() const;

    std::unique_ptr<Host> m_host;
    std::unique_ptr<ScriptedPeer> m_peer;
};

void PairingTest::init()
{
    m_host = std::make_unique<Host>();
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_host->start());
    QVERIFY(m_peer->linkWith(*m_host));
    // The device may appear on the bus some time after the link is made, and the tests call it at
    // once.
    TRY_VERIFY(device().exists());
}

void PairingTest::cleanup()
{
    // The peer is left alone here and replaced by the next init, so it outlives the host it was
    // linked with.
    m_host.reset();
}

/// Returns when Moorline has handled the packet.
void PairingTest::sendPair(bool pair)
{
    const auto handled = [this] {
        return m_host->log().count(QRegularExpression("(Pair|Unpair) (request|answer)"));
    };
    // Counted before sending, because the log still holds the lines of earlier steps. After two
    // handled packets, for example, the wait ends with the third line.
    const int before = handled();
    m_peer->send("tethra.pair", QJsonObject{{"pair", pair}});
    TRY_VERIFY(handled() > before);
}

QString PairingTest::storedCertificate() const
{
    // Read from the file instead of over the bus, so the tests see what was really saved. Without
    // an entry the result is empty, which is what an unpaired device is expected to have.
    const QSettings trusted(m_host->configPath("trusted_devices"), QSettings::IniFormat);
    return trusted.value("desk/certificate").toString();
}

void PairingTest::followsExchange_data()
{
    // A step is a call of the user's, or "yes" or "no" from the peer.
    QTest::addColumn<QString>("steps");
    // The packets that reach the peer over the whole exchange, in order, while the next two
    // columns describe how it ends.
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("paired");
    QTest::addColumn<QString>("error");

    QTest::newRow("we ask") << "requestPair yes"
                            << "yes" << true << "";
    QTest::newRow("we ask in vain") << "requestPair no"
                                    << "yes" << false << "Canceled by other peer";
    // The peer asks twice before the user answers, and still gets a single answer.
    QTest::newRow("we accept") << "yes yes acceptPairing"
                               << "yes" << true << "";
    QTest::newRow("we reject") << "yes rejectPairing"
                               << "no" << false << "";
    // With a request pending, requestPair serves as the answer, so one "yes" pairs both ends.
    QTest::newRow("asking back accepts") << "yes requestPair"
                                         << "yes" << true << "";
    // Accepting after the peer has taken its request back does nothing: no packet, no pairing and
    // no error.
    QTest::newRow("request withdrawn") << "yes no acceptPairing"
                                       << "" << false << "";
    QTest::newRow("nothing to accept") << "acceptPairing"
                                       << "" << false << "";
    // The second request fails on our side, so the peer sees just the "yes" of the acceptance.
    QTest::newRow("we ask again") << "yes acceptPairing requestPair"
                                  << "yes" << true << "Already paired";
    // A device already paired gets its second "yes" without the user being asked again.
    QTest::newRow("peer asks again") << "yes acceptPairing yes"
                                     << "yes yes" << true << "";
    QTest::newRow("we unpair") << "yes acceptPairing unpair"
                               << "yes no" << false << "";
    QTest::newRow("peer unpairs") << "yes acceptPairing no"
                                  << "yes" << false << "";
}

void PairingTest::followsExchange()
{
    QFETCH(QString, steps);
    QFETCH(bool, paired);
    QFETCH(QString, error);

    BusSpy errors(device(), "pairingError");
    for (const QString &step : steps.split(' ')) {
        if (step == "yes" || step == "no")
            sendPair(step == "yes");
        else
            device().call(step);
    }

    QCOMPARE(device().property("isTrusted").toBool(), paired);
    QCOMPARE(device().call("hasPlugin", "tethra_ping").toBool(), paired);
    // No row may leave a request open in either direction, whatever its outcome.
    QCOMPARE(device().property("hasPairingRequests"), QVariant(false));
    QCOMPARE(device().property("waitsForPairing"), QVariant(false));
    QCOMPARE(storedCertificate(), paired ? m_peer->credentials().certificate.toPem() : "");
    // The error is logged before it is signalled, and the signal may still be on its way. It left
    // before the answers to the calls above, so by now it waits in the queue if it was sent at all.
    if (error.isEmpty()) {
        QCoreApplication::processEvents();
        QVERIFY(errors.isEmpty());
    } else {
        QCOMPARE(errors.next().value(0).toString(), error);
    }

    // Quitting and waiting for the link to end makes the list of packets final. A surplus packet
    // still on its way would otherwise go unnoticed.
    QCOMPARE(m_host->quit(), 0);
    TRY_VERIFY(!m_peer->isConnected());
    QStringList sent;
    for (const QJsonObject &body : m_peer->takeBodies("tethra.pair"))
        sent.append(body["pair"].toBool() ? "yes" : "no");
    QTEST(sent.join(' '), "sent");
}

void PairingTest::promptsUser()
{
    sendPair(true);
    QCOMPARE(m_host->daemon().property("pairingRequests").toStringList(), QStringList{"desk"});

    const ShownNotification prompt = m_host->notifications().await("Desk");
    QCOMPARE(prompt.body, "Pending pairing request ...");
    QCOMPARE(prompt.hints.value("x-nemo-preview-body").toString(), "Pairing request");
    QCOMPARE(prompt.expireTimeout, 30'000);

    m_host->notifications().tap(prompt.id);
    QVERIFY(m_host->awaitLog(R"(opening device page "desk")"));

    // The request has to be out of the way first, since requestPair would otherwise accept it
    // instead of starting an exchange of our own.
    device().call("rejectPairing");
    // The prompt has the same title as the message awaited below and must not be mistaken for it.
    m_host->notifications().dismissAll();
    device().call("requestPair");
    QVERIFY(device().property("waitsForPairing").toBool());
    // A packet that does not say "pair" counts as a refusal.
    m_peer->send("tethra.pair");
    QCOMPARE(m_host->notifications().await("Desk").body, "Failed to pair. Canceled by other peer");
}

void PairingTest::forgetsRequestWhoseLinkIsGone()
{
    // Created before the request is sent, so that the first change is not missed.
    BusSpy requests(device(), "hasPairingRequestsChanged");
    sendPair(true);
    QCOMPARE(requests.next(), QVariantList{true});

    m_peer->closeLink();
    QCOMPARE(requests.next(), QVariantList{false});
    QVERIFY(m_host->daemon().property("pairingRequests").toStringList().isEmpty());

    // Whoever comes next under that id has asked for nothing.
    QVERIFY(m_peer->linkWith(*m_host));
    TRY_VERIFY(device().exists());
    // Had the request outlived its link, this call would make the newcomer trusted.
    device().call("acceptPairing");
    QVERIFY(!device().property("isTrusted").toBool());
}

void PairingTest::cannotPairWithoutUsableCertificate_data()
{
    QTest::addColumn<Credentials>("credentials");
    QTest::addColumn<QString>("error");

    QTest::newRow("none") << Credentials()
                          << "This device cannot be paired because it presents no usable "
                             "certificate.";
    // Each end of the handshake proves only that it holds the key of its certificate.
    QTest::newRow("signed by another key")
        << Credentials::generate("nameless", {}, {}, Credentials::KeyKind::Ec,
                                 Credentials::Oddity::SignedByAnotherKey)
        << "This device cannot be paired because its certificate cannot be used: its signature "
           "does not match it.";
}

void PairingTest::cannotPairWithoutUsableCertificate()
{
    QFETCH(Credentials, credentials);
    QFETCH(QString, error);

    ScriptedPeer nameless("nameless", credentials);
    // A certificate that cannot be used prevents neither the link nor the request. The failure
    // comes when the user accepts.
    QVERIFY(nameless.linkWith(*m_host));
    const BusObject device = m_host->device("nameless");
    BusSpy errors(device, "pairingError");

    // sendPair speaks for m_peer, so this second peer sends its own packet and the test waits for
    // the property instead.
    nameless.send("tethra.pair", R"({"pair":true})");
    TRY_VERIFY(device.property("hasPairingRequests").toBool());
    device.call("acceptPairing");

    QCOMPARE(errors.next().value(0).toString(), error);
    QVERIFY(!device.property("isTrusted").toBool());
    // The peer is told of the refusal too, so it does not go on waiting for an answer.
    QCOMPARE(nameless.takeBody("tethra.pair"), json(R"({"pair":false})"));
}

void PairingTest::refusesPairingThatCannotBeStored()
{
    QCOMPARE(m_host->quit(), 0);
    const QString path = m_host->configPath("trusted_devices");
    // A folder in place of the file makes it impossible to read or write. mkpath fails where a
    // file of that name exists, so this must come before any pairing is saved.
    QVERIFY(QDir().mkpath(path));
    QVERIFY(m_host->start());
    // Quitting ended the first link, so the peer has to link with the restarted host.
    QVERIFY(m_peer->linkWith(*m_host));

    sendPair(true);
    TRY_VERIFY(device().property("hasPairingRequests").toBool());
    device().call("acceptPairing");

    QCOMPARE(m_peer->takeBody("tethra.pair"), json(R"({"pair":false})"));
    QCOMPARE(m_host->notifications().await("Not saved").body,
             "Could not save the pairing with Desk: " + path
                 + " cannot be read (It is a folder), and is left as it is");
    // A pairing that could not be saved must not hold for the current session either: the device
    // stays untrusted and gets no plugin.
    QVERIFY(!device().property("isTrusted").toBool());
    QVERIFY(!device().call("hasPlugin", "tethra_ping").toBool());
}

MOORLINE_TEST_MAIN(PairingTest)

#include "pairingtest.moc"
