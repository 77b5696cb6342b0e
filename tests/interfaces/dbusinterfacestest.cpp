/*
 * Checks the D-Bus wrappers against a daemon in the same process: the object and interface that
 * they address, the signals that they pass on, and what they answer when the object or the whole
 * service is missing. The signal tests do not wait for the daemon to change but send the bus
 * signal themselves through verifyRelay(), which counts what comes out of the wrapper.
 */
#include "interfaces/dbusinterfaces.h"
#include "core/device.h"
#include "tests/support/clienttest.h"

#include <QSignalSpy>

#include <memory>
#include <vector>

namespace {

constexpr char DevicePath[] = "/modules/tethra/devices/desk";
constexpr char DeviceInterface[] = "org.zeb.tethra.device";

// The feature ends both the path and the interface: "battery" gives
// /modules/tethra/devices/desk/battery and org.zeb.tethra.device.battery.
template<typename Wrapper>
void verifyAddress(const QString &feature)
{
    const Wrapper wrapper("desk");
    QCOMPARE(wrapper.service(), "org.zeb.tethra");
    // The brackets matter: DevicePath + '/' would add a number to a pointer, whereas '/' + feature
    // is a QString to begin with.
    QCOMPARE(wrapper.path(), DevicePath + ('/' + feature));
    QCOMPARE(wrapper.interface(), DeviceInterface + ('.' + feature));
}

} // namespace

class DbusInterfacesTest : public ClientTest
{
    Q_OBJECT

    /// Sends the signal from the daemon's connection, and expects one emission of each of the
    /// wrapper's signals, all of them being connected at once.
    template<typename Wrapper, typename... Signals>
    static void verifyRelay(Wrapper &&wrapper, const QString &busSignal,
                            const QVariantList &arguments, Signals... relayed);

private Q_SLOTS:
    void addressesTheObjects();
    void relaysEachSignalOnce();
    void readsTheDevice();
    void givesDefaultsWithoutTheObjectOrTheService();
};

void DbusInterfacesTest::addressesTheObjects()
{
    verifyAddress<BatteryDbusInterface>("battery");
    verifyAddress<BigscreenDbusInterface>("bigscreen");
    verifyAddress<ConnectivityReportDbusInterface>("connectivity_report");
    verifyAddress<FindMyPhoneDeviceDbusInterface>("findmyphone");
    verifyAddress<LockDeviceDbusInterface>("lockdevice");
    verifyAddress<MprisDbusInterface>("mprisremote");
    verifyAddress<SftpDbusInterface>("sftp");
    verifyAddress<SmsDbusInterface>("sms");

    // Conversations sit on the device's own object under an interface of their own, so the path
    // has no last part and verifyAddress does not fit.
    const DeviceConversationsDbusInterface conversations("desk");
    QCOMPARE(conversations.path(), DevicePath);
    QCOMPARE(conversations.interface(), "org.zeb.tethra.device.conversations");
}

void DbusInterfacesTest::relaysEachSignalOnce()
{
    // The proxy's own signal is listened to as well, so that a second relay would show.
    using DaemonWrapper = DaemonDbusInterface;
    using DaemonProxy = OrgZebTethraDaemonInterface;
    verifyRelay(DaemonWrapper(), "deviceAdded", {"x"}, &DaemonWrapper::deviceAdded,
                &DaemonProxy::deviceAdded);
    verifyRelay(DaemonWrapper(), "pairingRequestsChanged", {},
                &DaemonWrapper::pairingRequestsChangedProxy,
                &DaemonWrapper::pairingRequestsChanged);
    // The braces make the list of arguments, whose single item is itself a list of strings.
    verifyRelay(DaemonWrapper(), "customDevicesChanged", {QStringList("x")},
                &DaemonWrapper::customDevicesChangedProxy, &DaemonWrapper::customDevicesChanged);

    using Wrapper = DeviceDbusInterface;
    // The wrapper is a temporary that lives until the call returns, so the spies of one check see
    // nothing of the next.
    verifyRelay(Wrapper("desk"), "trustedChanged", {true}, &Wrapper::trustedChangedProxy,
                &Wrapper::trustedChanged);
    verifyRelay(Wrapper("desk"), "reachableChanged", {true}, &Wrapper::reachableChangedProxy,
                &Wrapper::reachableChanged);
    verifyRelay(Wrapper("desk"), "nameChanged", {"x"}, &Wrapper::nameChangedProxy,
                &Wrapper::nameChanged);
    verifyRelay(Wrapper("desk"), "typeChanged", {"tv"}, &Wrapper::typeChangedProxy,
                &Wrapper::typeChanged);
    verifyRelay(Wrapper("desk"), "hasPairingRequestsChanged", {true},
                &Wrapper::hasPairingRequestsChangedProxy, &Wrapper::hasPairingRequestsChanged);
    verifyRelay(Wrapper("desk"), "waitsForPairingChanged", {true},
                &Wrapper::waitsForPairingChangedProxy, &Wrapper::waitsForPairingChanged);

    using Keyboard = RemoteKeyboardDbusInterface;
    verifyRelay(Keyboard("desk"), "remoteStateChanged", {true}, &Keyboard::remoteStateChanged,
                &OrgZebTethraDeviceRemotekeyboardInterface::remoteStateChanged);

    verifyRelay(BatteryDbusInterface("desk"), "refreshed", {true, 80},
                &BatteryDbusInterface::refreshedProxy, &BatteryDbusInterface::refreshed);
    verifyRelay(ConnectivityReportDbusInterface("desk"), "refreshed", {"LTE", 3},
                &ConnectivityReportDbusInterface::refreshedProxy,
                &ConnectivityReportDbusInterface::refreshed);
    verifyRelay(MprisDbusInterface("desk"), "propertiesChanged", {},
                &MprisDbusInterface::propertiesChangedProxy,
                &MprisDbusInterface::propertiesChanged);
    verifyRelay(LockDeviceDbusInterface("desk"), "lockedChanged", {true},
                &LockDeviceDbusInterface::lockedChangedProxy,
                &LockDeviceDbusInterface::lockedChanged);
}

void DbusInterfacesTest::readsTheDevice()
{
    DeviceDbusInterface device("desk");
    QCOMPARE(device.name(), "Desk");
    // The device object is at hand in this process, so what came over the bus can be compared with
    // its source.
    QCOMPARE(device.type(), daemon().deviceById("desk")->type());
    QVERIFY(device.isReachable());
    QVERIFY(device.awaitIsTrusted());
    QVERIFY(!device.awaitHasPairingRequests());
    QCOMPARE(awaitValue(DaemonDbusInterface().devices()), QStringList("desk"));
}

void DbusInterfacesTest::givesDefaultsWithoutTheObjectOrTheService()
{
    DeviceDbusInterface device("nobody");
    // Valid means that the service is there and the address well formed. A missing object shows
    // only when it is asked, and the answers are then empty or false.
    QVERIFY(device.isValid());
    QCOMPARE(device.name(), "");
    QVERIFY(!device.awaitIsTrusted());
    QCOMPARE(awaitValue(device.encryptionInfo()), "");

    setServiceRegistered(false);
    // Made anew after the service has gone, to see a wrapper that never had anyone to talk to.
    DeviceDbusInterface desk("desk");
    QVERIFY(!desk.isValid());
    QCOMPARE(desk.name(), "");
    QVERIFY(!desk.isReachable());
    QVERIFY(!desk.awaitIsTrusted());
}

// Sends one signal and looks at all the spies afterwards. A failing check returns from this
// function only, so the caller goes on with its next signal.
template<typename Wrapper, typename... Signals>
void DbusInterfacesTest::verifyRelay(Wrapper &&wrapper, const QString &busSignal,
                                     const QVariantList &arguments, Signals... relayed)
{
    // QSignalSpy can be neither copied nor moved, so the vector holds pointers. The spies are
    // connected before the signal is sent, or they would miss it.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    (spies.push_back(std::make_unique<QSignalSpy>(&wrapper, relayed)), ...);
    // Takes path and interface from the wrapper, so the signal matches what the wrapper listens
    // for.
    QDBusMessage message =
        QDBusMessage::createSignal(wrapper.path(), wrapper.interface(), busSignal);
    message.setArguments(arguments);
    // A proxy accepts signals from the owner of its service alone. The wrapper uses the same
    // connection as the daemon, so this one counts as the daemon's.
    QVERIFY(wrapper.connection().send(message));
    // The signal travels through the bus and comes back as an event, so nothing has reached the
    // spies before this.
    syncBus();

    for (const auto &spy : spies) {
        // None means that the signal was lost on its way, and two that it was relayed twice.
        QVERIFY2(spy->size() == 1, qPrintable(QString("%1 came %2 times to %3")
                                                  .arg(busSignal)
                                                  .arg(spy->size())
                                                  .arg(spy->signal().constData())));
        // A relayed signal may carry fewer arguments than the one on the bus, so just the leading
        // ones are compared. For {true, 80} a signal with both must bring both, and one without
        // parameters compares two empty lists.
        QCOMPARE(spy->first(), arguments.mid(0, spy->first().size()));
    }
}

MOORLINE_TEST_MAIN(DbusInterfacesTest)

#include "dbusinterfacestest.moc"
