#include "app/src/dbus/daemonapi.h"
#include "core/device.h"
#include "tests/support/clienttest.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>

using namespace Moorline;

namespace {

/// A QML object with the paired peer as its `device`, and with bindings to that.
class Page
{
public:
    Page()
    {
        m_engine.rootContext()->setContextProperty("daemon", &m_api);
        QQmlComponent component(&m_engine);
        component.setData(
            "import QtQml 2.15\n"
            "QtObject {\n"
            "    property var device: daemon.getDevice('desk')\n"
            "    property var keyboard: device.getRemoteKeyboardApi()\n"
            "    property bool trusted: device.isTrusted\n"
            "    property bool asking: device.hasPairingRequests\n"
            "    property bool canPing: device.loadedPlugins.includes('tethra_ping')\n"
            "    property bool typing: keyboard.remoteState\n"
            "    property string addresses: daemon.customDevices.join()\n"
            "}",
            QUrl());
        m_root.reset(component.create());
        if (!m_root)
            qFatal("%s", qPrintable(component.errorString()));
    }

    QVariant run(const QString &script)
    {
        QQmlExpression expression(qmlContext(m_root.get()), m_root.get(), script);
        QVariant result = expression.evaluate();
        if (expression.hasError())
            failTest(expression.error().toString());
        return result;
    }

private:
    DaemonApi m_api;
    QQmlEngine m_engine;
    std::unique_ptr<QObject> m_root;
};

} // namespace

class ApiTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void callsReachThePeer_data();
    void callsReachThePeer();
    void drivesPairing();
    void changesTheDaemonsSettings();
    void bindsToTheKeyboardState();
    void cachesLoadedPluginsUntilTheyChange();
    void sharesPluginSettings();
    void logsFailedCallsOfObjectsThatAreGone();
    void answersWithDefaultsWithoutTheService();
    void leavesReturnedObjectsToTheEngine();
};

void ApiTest::initTestCase()
{
    qRegisterMetaType<DeviceApi *>();
    qRegisterMetaType<PluginConfigApi *>();
    qRegisterMetaType<RemoteCommandsApi *>();
    qRegisterMetaType<RemoteControlApi *>();
    qRegisterMetaType<RemoteKeyboardApi *>();
    qRegisterMetaType<RemoteSystemVolumeApi *>();
    qRegisterMetaType<ShareApi *>();
}

void ApiTest::callsReachThePeer_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("body");
    const auto row = [](const char *call, const QString &type, const QByteArray &body) {
        QTest::newRow(call) << call << "tethra." + type << body;
    };

    row("pluginCall('ping', 'sendPing')", "ping", "{}");
    row("getRemoteControlApi().moveCursor(Qt.point(3, -4))", "mousepad.request",
        R"({"dx":3,"dy":-4})");
    row("getRemoteControlApi().scroll(1, 2)", "mousepad.request",
        R"({"scroll":true,"dx":1,"dy":2})");
    row("getRemoteControlApi().sendCommand('singleclick', true)", "mousepad.request",
        R"({"singleclick":true})");
    row("getRemoteKeyboardApi().sendKeyPress('a')", "mousepad.request",
        R"({"key":"a","specialKey":0,"shift":false,"ctrl":false,"alt":false,"sendAck":true})");
    row("getRemoteKeyboardApi().sendKeyPress('', 12, false, true, false, false)",
        "mousepad.request",
        R"({"key":"","specialKey":12,"shift":false,"ctrl":true,"alt":false,"sendAck":false})");
    row("getRemoteCommandsApi().triggerCommand('k')", "runcommand.request", R"({"key":"k"})");
    row("getRemoteSystemVolumeApi().sendVolume('out', 7)", "systemvolume.request",
        R"({"name":"out","volume":7})");
    row("getRemoteSystemVolumeApi().sendMuted('out', true)", "systemvolume.request",
        R"({"name":"out","muted":true})");
    row("getShareApi().shareText('hello')", "share.request", R"({"text":"hello"})");
    row("getShareApi().shareUrl('tel:1')", "share.request", R"({"url":"tel:1"})");
    row("getShareApi().shareUrls(['tel:2'])", "share.request", R"({"url":"tel:2"})");
}

void ApiTest::callsReachThePeer()
{
    QFETCH(QString, call);
    QFETCH(QString, type);
    QFETCH(QByteArray, body);
    QVERIFY(peer().sync());
    peer().takeBodies(type);

    Page().run("device." + call);
    QCOMPARE(peer().takeBody(type), json(body));
}

void ApiTest::drivesPairing()
{
    Page page;
    QCOMPARE(page.run("trusted"), true);
    QVERIFY(page.run("device.encryptionInfo()").toString().startsWith("SHA256 fingerprint"));

    page.run("device.unpair()");
    QCOMPARE(peer().takeBody("tethra.pair")["pair"], false);
    TRY_COMPARE(page.run("trusted"), false);

    peer().send("tethra.pair", R"({"pair":true})");
    TRY_COMPARE(page.run("asking"), true);
    page.run("device.rejectPairing()");
    QCOMPARE(peer().takeBody("tethra.pair")["pair"], false);
    TRY_COMPARE(page.run("asking"), false);

    peer().send("tethra.pair", R"({"pair":true})");
    TRY_COMPARE(page.run("asking"), true);
    page.run("device.acceptPairing()");
    QCOMPARE(peer().takeBody("tethra.pair")["pair"], true);
    TRY_COMPARE(page.run("trusted"), true);

    page.run("device.unpair(); device.requestPair()");
    QCOMPARE(peer().takeBody("tethra.pair")["pair"], false);
    QCOMPARE(peer().takeBody("tethra.pair")["pair"], true);
    QCOMPARE(page.run("device.waitsForPairing"), true);
}

void ApiTest::changesTheDaemonsSettings()
{
    Page page;
    page.run("daemon.setAnnouncedName('Pocket')");
    QCOMPARE(daemon().announcedName(), "Pocket");
    QCOMPARE(page.run("daemon.announcedName()"), "Pocket");

    page.run("daemon.customDevices = ['127.0.0.2', '127.0.0.3']");
    TRY_COMPARE(page.run("addresses"), "127.0.0.2,127.0.0.3");
    page.run("daemon.customDevices = []");
    TRY_COMPARE(page.run("addresses"), "");
}

void ApiTest::bindsToTheKeyboardState()
{
    Page page;
    for (const bool state : {true, false}) {
        peer().send("tethra.mousepad.keyboardstate", QJsonObject{{"state", state}});
        TRY_COMPARE(page.run("typing"), state);
    }
}

void ApiTest::cachesLoadedPluginsUntilTheyChange()
{
    Page page;
    QCOMPARE(page.run("canPing"), true);
    QCOMPARE(page.run("device.isPluginLoaded('Tethra_Ping')"), false);

    daemon().deviceById("desk")->setPluginEnabled("tethra_ping", false);
    QCOMPARE(page.run("device.isPluginEnabled('tethra_ping')"), false);
    QCOMPARE(page.run("device.isPluginLoaded('tethra_ping')"), true);

    TRY_COMPARE(page.run("canPing"), false);
    QCOMPARE(page.run("device.isPluginLoaded('tethra_ping')"), false);
}

void ApiTest::sharesPluginSettings()
{
    Page().run("device.getPluginConfig('moorline_share').set('incoming_path', '/srv')");
    QCOMPARE(TethraPluginConfig("desk", "moorline_share").getString("incoming_path", {}), "/srv");
}

void ApiTest::logsFailedCallsOfObjectsThatAreGone()
{
    const QRegularExpression warning("^Internal DBus call failed .*UnknownObject");
    QTest::ignoreMessage(QtWarningMsg, warning);
    QTest::ignoreMessage(QtWarningMsg, warning);
    Page().run("daemon.getDevice('nobody').unpair(); device.pluginCall('nothing', 'go')");
    TRY_VERIFY(qApp->findChildren<QDBusPendingCallWatcher *>().isEmpty());
}

void ApiTest::answersWithDefaultsWithoutTheService()
{
    setServiceRegistered(false);

    // These errors come from the bus, and carry a text that must not pass for an answer.
    Page page;
    QCOMPARE(page.run("daemon.announcedName() + device.encryptionInfo() + device.name"), "");
    QCOMPARE(page.run("trusted || asking || device.isPluginEnabled('tethra_ping')"), false);
    QCOMPARE(page.run("device.loadedPlugins.length"), 0);
}

void ApiTest::leavesReturnedObjectsToTheEngine()
{
    QPointer<QObject> device;
    {
        Page page;
        device = page.run("device").value<QObject *>();
        QVERIFY(device);
        QCOMPARE(QQmlEngine::objectOwnership(device), QQmlEngine::JavaScriptOwnership);
    }
    TRY_VERIFY(!device);
}

MOORLINE_TEST_MAIN(ApiTest)

#include "apitest.moc"
