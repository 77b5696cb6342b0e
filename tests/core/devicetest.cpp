#include "tests/support/pairedtest.h"

#include <QCryptographicHash>
#include <QJsonArray>

class DeviceTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void exportsDaemonAndDevice();
    void loadsPluginsThatSuitPeer();
    void switchesPluginsAndRemembersIt();
    void followsLinkAndIdentity();
    void showsFingerprintsOfBothSides();
};

void DeviceTest::exportsDaemonAndDevice()
{
    QCOMPARE(host().daemon().members(), QStringList({
                                            "method acquireDiscoveryMode(s)",
                                            "method announcedName() -> s",
                                            "method deviceIdByName(s) -> s",
                                            "method deviceNames() -> a{ss}",
                                            "method deviceNames(b) -> a{ss}",
                                            "method deviceNames(bb) -> a{ss}",
                                            "method devices() -> as",
                                            "method devices(b) -> as",
                                            "method devices(bb) -> as",
                                            "method forceOnNetworkChange()",
                                            "method openConfiguration()",
                                            "method openConfiguration(s)",
                                            "method openConfiguration(ss)",
                                            "method releaseDiscoveryMode(s)",
                                            "method selfId() -> s",
                                            "method sendSimpleNotification(ssss)",
                                            "method setAnnouncedName(s)",
                                            "property customDevices: as readwrite",
                                            "property isDiscoveringDevices: b read",
                                            "property pairingRequests: as read",
                                            "signal announcedNameChanged(s)",
                                            "signal customDevicesChanged(as)",
                                            "signal deviceAdded(s)",
                                            "signal deviceListChanged()",
                                            "signal deviceRemoved(s)",
                                            "signal deviceVisibilityChanged(sb)",
                                            "signal pairingRequestsChanged()",
                                        }));
    QCOMPARE(device().members(), QStringList({
                                     "method acceptPairing()",
                                     "method availableLinks() -> as",
                                     "method encryptionInfo() -> s",
                                     "method hasPairingRequests() -> b",
                                     "method hasPlugin(s) -> b",
                                     "method isPluginEnabled(s) -> b",
                                     "method isTrusted() -> b",
                                     "method loadedPlugins() -> as",
                                     "method pluginIconName(s) -> s",
                                     "method pluginsConfigFile() -> s",
                                     "method rejectPairing()",
                                     "method reloadPlugins()",
                                     "method requestPair()",
                                     "method setPluginEnabled(sb)",
                                     "method unpair()",
                                     "method verificationKey() -> ay",
                                     "property hasPairingRequests: b read",
                                     "property iconName: s read",
                                     "property isReachable: b read",
                                     "property isTrusted: b read",
                                     "property name: s read",
                                     "property statusIconName: s read",
                                     "property supportedPlugins: as read",
                                     "property type: s read",
                                     "property waitsForPairing: b read",
                                     "signal hasPairingRequestsChanged(b)",
                                     "signal nameChanged(s)",
                                     "signal pairingError(s)",
                                     "signal pluginsChanged()",
                                     "signal reachableChanged(b)",
                                     "signal statusIconNameChanged()",
                                     "signal trustedChanged(b)",
                                     "signal typeChanged(s)",
                                     "signal waitsForPairingChanged(b)",
                                 }));

    // Nothing else is exported beside them.
    for (const BusObject &object : {host().daemon(), device(), plugin("ping")}) {
        QCOMPARE(object.interfaces(),
                 QStringList({"org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Peer",
                              "org.freedesktop.DBus.Properties", object.interface}));
    }
}

void DeviceTest::loadsPluginsThatSuitPeer()
{
    ScriptedPeer tv("tv");
    tv.setIdentityValue("incomingCapabilities", QJsonArray{"tethra.mousepad.request"});
    tv.setIdentityValue("outgoingCapabilities", QJsonArray{"tethra.ping", "tethra.unknown"});
    QVERIFY(tv.pairWith(host()));

    QStringList loaded = host().device("tv").call("loadedPlugins").toStringList();
    loaded.sort();
    QCOMPARE(loaded, QStringList({"tethra_ping", "tethra_remotecontrol", "tethra_remotekeyboard"}));

    tv.send("tethra.sftp.request");
    QVERIFY(host().awaitLog(R"(discarding unsupported packet "tethra.sftp.request" for "Desk")"));
}

void DeviceTest::switchesPluginsAndRemembersIt()
{
    BusSpy changes(device(), "pluginsChanged");
    QCOMPARE(device().call("pluginIconName", "tethra_ping").toString(), "dialog-ok");

    device().call("setPluginEnabled", "tethra_unknown", true);
    device().call("reloadPlugins");
    device().call("setPluginEnabled", "tethra_ping", false);
    QVERIFY(!plugin("ping").exists());
    QCOMPARE(changes.size(), 1);
    QCOMPARE(readFile(host().configPath("desk/config")), "[Plugins]\ntethra_pingEnabled=false\n");

    QCOMPARE(host().quit(), 0);
    QVERIFY(host().start());
    QVERIFY(peer().linkWith(host()) && peer().sync());
    QVERIFY(!device().call("hasPlugin", "tethra_ping").toBool());

    device().call("setPluginEnabled", "tethra_ping", true);
    QVERIFY(plugin("ping").exists());
}

void DeviceTest::followsLinkAndIdentity()
{
    BusSpy reachability(device(), "reachableChanged");
    BusSpy names(device(), "nameChanged");
    QCOMPARE(device().property("statusIconName").toString(), "laptopconnected");

    peer().closeLink();
    QCOMPARE(reachability.next(), QVariantList{false});
    QCOMPARE(device().property("statusIconName").toString(), "laptoptrusted");
    QVERIFY(device().call("loadedPlugins").toStringList().isEmpty());

    peer().setIdentityValue("deviceName", "Renamed");
    peer().setIdentityValue("deviceType", "phone");
    QVERIFY(peer().linkWith(host()));
    QCOMPARE(reachability.next(), QVariantList{true});
    QCOMPARE(names.next(), QVariantList{"Renamed"});

    QCOMPARE(host().quit(), 0);
    QVERIFY(host().start());
    QCOMPARE(device().property("name").toString(), "Renamed");
    QCOMPARE(device().property("type").toString(), "smartphone");
}

void DeviceTest::showsFingerprintsOfBothSides()
{
    const QSslCertificate phone = peer().socket()->peerCertificate();
    const QSslCertificate desk = peer().credentials().certificate;
    const auto fingerprint = [](const QSslCertificate &certificate) {
        return QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex(':');
    };
    QCOMPARE(device().call("encryptionInfo").toString(),
             QString("SHA256 fingerprint of your device certificate is: " + fingerprint(phone)
                     + "\nSHA256 fingerprint of remote device certificate is: " + fingerprint(desk)
                     + '\n'));

    QByteArrayList keys{phone.publicKey().toDer(), desk.publicKey().toDer()};
    std::sort(keys.rbegin(), keys.rend());
    QCOMPARE(device().call("verificationKey").toByteArray(),
             QCryptographicHash::hash(keys.join(), QCryptographicHash::Sha256).toHex());
}

MOORLINE_TEST_MAIN(DeviceTest)

#include "devicetest.moc"
