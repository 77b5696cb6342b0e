#include "core/device.h"
#include "core/notificationserverinfo.h"
#include "core/tethraplugin.h"
#include "tests/support/rig.h"
#include "tests/support/testdaemon.h"

#include <QBuffer>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

/// A client of the daemon on a connection of its own, which it can leave.
struct Client
{
    explicit Client(const QString &name)
        : bus(QDBusConnection::connectToBus(
            Sandbox::machine().environment().value("DBUS_SESSION_BUS_ADDRESS"), name))
    {
    }
    ~Client() { leave(); }

    BusObject daemon() const
    {
        return {bus, "org.zeb.tethra", "/modules/tethra", "org.zeb.tethra.daemon"};
    }
    /// The connection closes with its last reference.
    void leave()
    {
        const QString name = bus.name();
        bus = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }

    QDBusConnection bus;
};

bool isDiscovering()
{
    return Sandbox::machine().daemon().property("isDiscoveringDevices").toBool();
}

} // namespace

class DaemonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsLoopbackDeviceOnlyWhileDiscovering();
    void releasesDiscoveryModeOfClientThatLeaves();
    void boundsWhatClientsHold();
    void talksToItselfInTestMode();
    void refusesUndeclaredPacketType();
    void listsDevicesByState();
    void dropsDeviceThatIsNeitherPairedNorReachable();
    void startsSettingsProgram();
    void asksNotificationServerForItsHints();
};

void DaemonTest::keepsLoopbackDeviceOnlyWhileDiscovering()
{
    TestDaemon daemon(TestDaemon::Loopback);
    QSignalSpy added(&daemon, &Daemon::deviceAdded);
    QSignalSpy removed(&daemon, &Daemon::deviceRemoved);
    QVERIFY(daemon.devices().isEmpty());

    daemon.acquireDiscoveryMode("first");
    daemon.acquireDiscoveryMode("second");
    daemon.forceOnNetworkChange();
    QCOMPARE(added.size(), 1);
    QCOMPARE(daemon.deviceById(daemon.selfId())->availableLinks(),
             QStringList{"LoopbackLinkProvider"});

    daemon.releaseDiscoveryMode("first");
    daemon.releaseDiscoveryMode("first");
    QCOMPARE(daemon.devices(), QStringList{daemon.selfId()});

    daemon.releaseDiscoveryMode("second");
    QVERIFY(daemon.devices().isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(removed.size(), 1);
}

void DaemonTest::releasesDiscoveryModeOfClientThatLeaves()
{
    const TestDaemon daemon(TestDaemon::Loopback);
    Client careless("careless");
    const Client other("other");

    careless.daemon().call("acquireDiscoveryMode", "careless");
    careless.daemon().call("acquireDiscoveryMode", "careless");
    other.daemon().call("releaseDiscoveryMode", "careless");
    QVERIFY(isDiscovering());

    // The same key of another client is a hold of its own.
    other.daemon().call("acquireDiscoveryMode", "careless");
    other.daemon().call("releaseDiscoveryMode", "careless");
    QVERIFY(isDiscovering());

    QElapsedTimer sinceLeaving;
    sinceLeaving.start();
    careless.leave();
    QVERIFY(waitUntil([] { return !isDiscovering(); }, 1000));
    qInfo("Released %lld ms after the client left", sinceLeaving.elapsed());

    // A client that has left is forgotten: it cannot hold what it asked for on its way out.
    Client hasty("hasty");
    hasty.bus.call(QDBusMessage::createMethodCall("org.zeb.tethra", "/modules/tethra",
                                                  "org.zeb.tethra.daemon", "acquireDiscoveryMode")
                       << "hasty",
                   QDBus::NoBlock);
    hasty.leave();
    other.daemon().call("acquireDiscoveryMode", "other");
    other.daemon().call("releaseDiscoveryMode", "other");
    TRY_VERIFY(!isDiscovering());
}

void DaemonTest::boundsWhatClientsHold()
{
    TestDaemon daemon(TestDaemon::Loopback);
    Client greedy("greedy");
    const QString longest(256, u'k');

    for (int i = 0; i < 100; ++i) {
        const QDBusMessage reply =
            greedy.daemon().tryCall("acquireDiscoveryMode", {QString(1024 * 1024, u'k')});
        QCOMPARE(reply.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
    }
    QVERIFY(!isDiscovering());

    greedy.daemon().call("acquireDiscoveryMode", longest);
    for (int i = 1; i < 32; ++i)
        greedy.daemon().call("acquireDiscoveryMode", QString::number(i));
    QCOMPARE(greedy.daemon().tryCall("acquireDiscoveryMode", {"one more"}).errorName(),
             "org.freedesktop.DBus.Error.LimitsExceeded");
    greedy.daemon().call("acquireDiscoveryMode", longest);

    // The process itself is one holder, bounded by its own code.
    daemon.acquireDiscoveryMode("in process");
    greedy.leave();
    QTest::qWait(100);
    QVERIFY(isDiscovering());
    daemon.releaseDiscoveryMode("in process");
    QVERIFY(!isDiscovering());
}

void DaemonTest::talksToItselfInTestMode()
{
    TestDaemon daemon(TestDaemon::Loopback);
    daemon.acquireDiscoveryMode("test");
    Device *self = daemon.deviceById(daemon.selfId());

    NetworkPacket ping("tethra.ping", {{"message", "Echo"}});
    QVERIFY(!self->sendPacket(ping));

    self->requestPair();
    QVERIFY(self->sendPacket(ping));
    QCOMPARE(daemon.notificationTexts, QStringList{"Echo"});

    const auto payload = QSharedPointer<QBuffer>::create();
    payload->setData("contents");
    NetworkPacket file("tethra.share.request", {{"filename", "note"}});
    file.setPayload(payload, payload->size());
    QVERIFY(self->sendPacket(file));
    TRY_COMPARE(readFile(Sandbox::machine().downloadPath("note")), "contents");
}

void DaemonTest::refusesUndeclaredPacketType()
{
    TestDaemon daemon(TestDaemon::Loopback);
    daemon.acquireDiscoveryMode("test");
    Device *self = daemon.deviceById(daemon.selfId());
    self->requestPair();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^SharePlugin tried to send an unsupported packet"));
    QVERIFY(!self->plugin("moorline_share")->sendPacket("tethra.ping"));
    QVERIFY(daemon.notificationTexts.isEmpty());
}

void DaemonTest::listsDevicesByState()
{
    TestDaemon daemon;
    ScriptedPeer away("away");
    ScriptedPeer paired("paired");
    ScriptedPeer stranger("a_stranger");
    away.setIdentityValue("deviceName", "Away");
    QVERIFY(away.pairWith(Sandbox::machine()));
    QVERIFY(paired.pairWith(Sandbox::machine()));
    QVERIFY(stranger.linkWith(Sandbox::machine()));
    away.closeLink();

    TRY_COMPARE(daemon.devices(true), QStringList({"a_stranger", "paired"}));
    QCOMPARE(daemon.devices(), QStringList({"a_stranger", "away", "paired"}));
    QCOMPARE(daemon.devices(true, true), QStringList{"paired"});
    QCOMPARE(daemon.deviceIdByName("Desk"), "paired");
    QCOMPARE(daemon.deviceById("paired")->peerAddress().toString(),
             Sandbox::machine().address().toString());

    using Names = QMap<QString, QString>;
    const QDBusReply<Names> names =
        Sandbox::machine().daemon().tryCall("deviceNames", {false, true});
    QCOMPARE(names.value(), Names({{"away", "Away"}, {"paired", "Desk"}}));
}

void DaemonTest::dropsDeviceThatIsNeitherPairedNorReachable()
{
    TestDaemon daemon;
    QSignalSpy visibility(&daemon, &Daemon::deviceVisibilityChanged);
    QSignalSpy removed(&daemon, &Daemon::deviceRemoved);
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(Sandbox::machine()));

    peer.closeLink();
    TRY_COMPARE(visibility.last(), QVariantList({"desk", false}));
    QVERIFY(removed.isEmpty());

    daemon.deviceById("desk")->unpair();
    QCOMPARE(removed.size(), 1);
    TRY_VERIFY(!Sandbox::machine().device("desk").exists());
}

void DaemonTest::startsSettingsProgram()
{
    TestDaemon daemon(TestDaemon::Loopback);
    Sandbox::machine().addProgram("tethra-settings", R"(echo "[$*]" >> ~/calls)");
    const auto calls = [] { return readFile(Sandbox::machine().homePath("calls")); };

    daemon.openConfiguration({}, "ignored");
    TRY_COMPARE(calls(), "[]\n");
    daemon.openConfiguration("desk");
    TRY_COMPARE(calls(), "[]\n[--args desk]\n");
}

void DaemonTest::asksNotificationServerForItsHints()
{
    const TestDaemon daemon(TestDaemon::Loopback);
    TRY_COMPARE(NotificationServerInfo::instance().supportedHints(),
                NotificationServerInfo::OriginNameHint);
}

MOORLINE_TEST_MAIN(DaemonTest)

#include "daemontest.moc"
