#include "interfaces/dbusinterfaces.h"
#include "core/device.h"
#include "tests/support/clienttest.h"

#include <QSignalSpy>

namespace {

constexpr char DevicePath[] = "/modules/tethra/devices/desk";
constexpr char DeviceInterface[] = "org.zeb.tethra.device";

template<typename Wrapper>
void verifyAddress(const QString &feature)
{
    const Wrapper wrapper("desk");
    QCOMPARE(wrapper.service(), "org.zeb.tethra");
    QCOMPARE(wrapper.path(), DevicePath + ('/' + feature));
    QCOMPARE(wrapper.interface(), DeviceInterface + ('.' + feature));
}

} // namespace

class DbusInterfacesTest : public ClientTest
{
    Q_OBJECT

    /// Sends the signal from the daemon's connection, and expects one emission of the wrapper's.
    template<typename Wrapper, typename Signal>
    static void verifyRelay(Wrapper &&wrapper, const QString &busSignal,
                            const QVariantList &arguments, Signal signal);

private Q_SLOTS:
    void addressesTheObjects();
    void relaysEachSignalOnce();
    void readsTheDevice();
    void givesDefaultsForAnUnknownDevice();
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

    const DeviceConversationsDbusInterface conversations("desk");
    QCOMPARE(conversations.path(), DevicePath);
    QCOMPARE(conversations.interface(), "org.zeb.tethra.device.conversations");
}

void DbusInterfacesTest::relaysEachSignalOnce()
{
    using DaemonWrapper = DaemonDbusInterface;
    verifyRelay(DaemonWrapper(), "deviceAdded", {"x"}, &DaemonWrapper::deviceAdded);
    verifyRelay(DaemonWrapper(), "pairingRequestsChanged", {},
                &DaemonWrapper::pairingRequestsChangedProxy);
    verifyRelay(DaemonWrapper(), "customDevicesChanged", {QStringList("x")},
                &DaemonWrapper::customDevicesChangedProxy);

    using Wrapper = DeviceDbusInterface;
    verifyRelay(Wrapper("desk"), "trustedChanged", {true}, &Wrapper::trustedChangedProxy);
    verifyRelay(Wrapper("desk"), "reachableChanged", {true}, &Wrapper::reachableChangedProxy);
    verifyRelay(Wrapper("desk"), "nameChanged", {"x"}, &Wrapper::nameChangedProxy);
    verifyRelay(Wrapper("desk"), "typeChanged", {"tv"}, &Wrapper::typeChangedProxy);
    verifyRelay(Wrapper("desk"), "hasPairingRequestsChanged", {true},
                &Wrapper::hasPairingRequestsChangedProxy);
    verifyRelay(Wrapper("desk"), "waitsForPairingChanged", {true},
                &Wrapper::waitsForPairingChangedProxy);

    using Keyboard = RemoteKeyboardDbusInterface;
    verifyRelay(Keyboard("desk"), "remoteStateChanged", {true}, &Keyboard::remoteStateChanged);
    verifyRelay(Keyboard("desk"), "remoteStateChanged", {true},
                &OrgZebTethraDeviceRemotekeyboardInterface::remoteStateChanged);

    verifyRelay(BatteryDbusInterface("desk"), "refreshed", {true, 80},
                &BatteryDbusInterface::refreshedProxy);
    verifyRelay(ConnectivityReportDbusInterface("desk"), "refreshed", {"LTE", 3},
                &ConnectivityReportDbusInterface::refreshedProxy);
    verifyRelay(MprisDbusInterface("desk"), "propertiesChanged", {},
                &MprisDbusInterface::propertiesChangedProxy);
    verifyRelay(LockDeviceDbusInterface("desk"), "lockedChanged", {true},
                &LockDeviceDbusInterface::lockedChangedProxy);
}

void DbusInterfacesTest::readsTheDevice()
{
    DeviceDbusInterface device("desk");
    QCOMPARE(device.name(), "Desk");
    QCOMPARE(device.type(), daemon().deviceById("desk")->type());
    QVERIFY(device.isReachable());
    QVERIFY(device.awaitIsTrusted());
    QVERIFY(!device.awaitHasPairingRequests());
    QCOMPARE(awaitValue(DaemonDbusInterface().devices()), QStringList("desk"));
}

void DbusInterfacesTest::givesDefaultsForAnUnknownDevice()
{
    DeviceDbusInterface device("nobody");
    QVERIFY(device.isValid());
    QCOMPARE(device.name(), "");
    QVERIFY(!device.awaitIsTrusted());
    QCOMPARE(awaitValue(device.encryptionInfo()), "");
}

template<typename Wrapper, typename Signal>
void DbusInterfacesTest::verifyRelay(Wrapper &&wrapper, const QString &busSignal,
                                     const QVariantList &arguments, Signal signal)
{
    const QSignalSpy spy(&wrapper, signal);
    QDBusMessage message =
        QDBusMessage::createSignal(wrapper.path(), wrapper.interface(), busSignal);
    message.setArguments(arguments);
    QVERIFY(wrapper.connection().send(message));
    syncBus();

    QVERIFY2(spy.size() == 1,
             qPrintable(QString("%1 came %2 times").arg(busSignal).arg(spy.size())));
    QCOMPARE(spy.first(), arguments.mid(0, spy.first().size()));
}

MOORLINE_TEST_MAIN(DbusInterfacesTest)

#include "dbusinterfacestest.moc"
