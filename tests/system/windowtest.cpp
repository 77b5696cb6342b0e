/*
 * Runs the real executable on a virtual screen and uses it as a person would: a test starts it on
 * a fresh host, finds what to click by its colour or at a fixed point, and checks what comes out
 * at a scripted peer, in the host's files, in its notifications or in the exit code. init()
 * prepares the host and cleanup() quits what still runs and searches its log, so the tests start
 * the process themselves. As colour is what tells a row apart, the helpers switch plugins off
 * until the wanted row comes first.
 */
#include "tests/support/httpserver.h"
#include "tests/support/rig.h"
#include "tests/support/xvfb.h"

#include <QBuffer>
#include <QDir>

#include <sys/mount.h>

namespace {

// From the interface's theme. A page has at most one button in the accent colour, every row of a
// list starts with a tinted icon, and keys are tinted too. A switch is in the accent colour when it
// is on, and in that of lines when it is off.
constexpr QRgb MainButton = 0x0b6a85;
constexpr QRgb FirstRow = 0xdcedf3;
constexpr QRgb SwitchedOff = 0xd3dde2;
// A fixed position on the screen, like SettingsButton. A change of the layout that moves either
// button needs the new position here.
constexpr QPoint CloseButton(372, 28);
// Colours that the theme does not use.
constexpr QRgb WebArt = 0xc03020;
// Must differ from WebArt, or the picture from the web, still on the screen, would pass for the
// one from the peer.
constexpr QRgb PeerArt = 0x20a040;
constexpr QPoint SettingsButton(324, 28);

constexpr char PairPacket[] = "tethra.pair";
constexpr char MediaPacket[] = "tethra.mpris";
constexpr char MediaRequestPacket[] = "tethra.mpris.request";
constexpr char SharePacket[] = "tethra.share.request";
constexpr char SharePlugin[] = "moorline_share";

// A square of one colour, which stays that colour at whatever size it is drawn. PNG loses nothing,
// so the screen can be searched for the exact value.
QByteArray png(QRgb colour)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    QBuffer buffer;
    image.save(&buffer, "PNG");
    return buffer.data();
}
constexpr char LayoutsFolder[] = "/usr/share/maliit/plugins/com/jolla/layouts/";
/// Enough of a layout of the phone's keyboard for the page to show its keys.
constexpr char Layout[] = "KeyboardRow {\n    Key { caption: \"q\" }\n  }\n";

/// Those that have a row on the page of a device.
const QStringList PagePlugins{SharePlugin,
                              "moorline_clipboard",
                              "tethra_ping",
                              "moorline_mprisremote",
                              "tethra_remotesystemvolume",
                              "tethra_remotecontrol",
                              "tethra_remotekeyboard",
                              "tethra_remotecommands"};

} // namespace

/// The real executable on a real display.
class WindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void secondStartShowsWindowOfDaemon();
    void closingQuits();
    void closingKeepsRunningInBackground();
    void tapOnRequestOpensPageOfThatDevice_data();
    void tapOnRequestOpensPageOfThatDevice();
    void clickOnPairReachesPeer();
    void clickOnPlayReachesPeer();
    void showsAlbumArtFromWebAndPeer();
    void pageOfPluginOpensAndReachesPeer_data();
    void pageOfPluginOpensAndReachesPeer();
    void switchOfPluginReachesDevice();
    void switchOfBackgroundRunningRunsSystemctl();
    void switchOfBackgroundRunningTellsWhenNotSaved();
    void quitsInTheMiddleOfEverything_data();
    void quitsInTheMiddleOfEverything();

private:
    // Launches the executable beside the one that is running and waits for it to end. True means
    // that it ended with 0, having left the work to the first.
    [[nodiscard]] bool startAgain()
    {
        return m_host->launch(MOORLINE_EXECUTABLE)->awaitExit() == 0;
    }
    void openMediaPage(ScriptedPeer &peer);
    void openDevicePageWithOnly(const ScriptedPeer &peer, const QString &plugin);

    // Shared by all test functions, whereas the host is new for each of them and for each row of
    // data. Being declared first, it is also destroyed after the host.
    Xvfb m_display;
    std::unique_ptr<Host> m_host;
};

void WindowTest::init()
{
    m_host = std::make_unique<Host>();
    m_display.attach(*m_host);
    // Each call adds its arguments as one line to a file in the home folder, so the tests can
    // compare the whole file with the calls they expect. If the file does not exist, there was no
    // call.
    m_host->addProgram("systemctl", R"(echo "$@" >> "$HOME/systemctl")");
    // The bare screen is black in this corner and a window is white there. Waiting for black keeps
    // a window of the previous test from being taken for that of the next.
    TRY_VERIFY(m_display.screen().pixelColor(0, 0) == Qt::black);
}

void WindowTest::cleanup()
{
    // Tests that end the process themselves have checked its exit code already.
    if (m_host->isRunning())
        QCOMPARE(m_host->quit(), 0);
    // Messages of the QML engine name the file they come from, so a mention of one counts as a
    // warning. The log has to be read before the host is destroyed.
    if (m_host->log().contains(".qml"))
        failTest("The interface has logged a warning");
    m_host.reset();
}

/// Starts Moorline, and pairs it with a peer that has a player.
void WindowTest::openMediaPage(ScriptedPeer &peer)
{
    QVERIFY(m_host->start());
    QVERIFY(peer.pairWith(*m_host));
    peer.send(MediaPacket, R"({"playerList":["Radio"],"supportAlbumArtPayload":true})");
    peer.send(MediaPacket, R"({"player":"Radio","canPlay":true})");
    // Taking both requests here leaves the queue empty for the tests, whose next takeBody() should
    // get what their own action has caused.
    QVERIFY(peer.takeBody(MediaRequestPacket).contains("requestPlayerList"));
    QVERIFY(peer.takeBody(MediaRequestPacket).contains("requestNowPlaying"));

    // Without these, the players are the first that the device's page offers.
    for (const char *plugin : {SharePlugin, "moorline_clipboard", "tethra_ping"})
        m_host->device(peer.id()).call("setPluginEnabled", plugin, false);
    m_host->ui().call("openDevicePage", peer.id());
    QVERIFY(m_display.clickPatch(FirstRow));
}

/// Leaves only this plugin's row on the device's page, which is then the first, if there is one.
void WindowTest::openDevicePageWithOnly(const ScriptedPeer &peer, const QString &plugin)
{
    // An empty name equals none of these, so all the rows go. Otherwise the one that matches is
    // switched on, even if it was off before.
    for (const QString &other : PagePlugins)
        m_host->device(peer.id()).call("setPluginEnabled", other, other == plugin);
    m_host->ui().call("openDevicePage", peer.id());
}

void WindowTest::secondStartShowsWindowOfDaemon()
{
    QVERIFY(m_host->start({"--daemon"}));
    QCOMPARE(m_host->launch(MOORLINE_EXECUTABLE, {"--daemon"})->awaitExit(), 0);
    // Pairing shows that the first daemon still answers after the second start. It also gives a
    // window that should not be there some time to appear before the check.
    QVERIFY(ScriptedPeer().pairWith(*m_host));
    QVERIFY(!m_display.showsWindow());

    QVERIFY(startAgain());
    TRY_VERIFY(m_display.showsWindow());
}

void WindowTest::closingQuits()
{
    QVERIFY(m_host->start({}));
    // A click before the window is drawn would hit nothing.
    TRY_VERIFY(m_display.screen().pixelColor(0, 0) == Qt::white);

    m_display.click(CloseButton);
    QCOMPARE(m_host->awaitExit(), 0);
    QVERIFY(!QFile::exists(m_host->homePath("systemctl")));
}

void WindowTest::closingKeepsRunningInBackground()
{
    // Has to be there before the start, since it is the start that enables the service here,
    // without a click on the switch.
    writeFile(m_host->configPath("harbour-moorline.conf"), "[UI]\nrunInBackground=true\n");
    QVERIFY(m_host->start({}));
    TRY_COMPARE(readFile(m_host->homePath("systemctl")),
                "--user enable /usr/share/harbour-moorline/harbour-moorline.service\n");
    TRY_VERIFY(m_display.screen().pixelColor(0, 0) == Qt::white);

    m_display.click(CloseButton);
    TRY_VERIFY(!m_display.showsWindow());
    ScriptedPeer peer;
    // The window is gone, so a new pairing is the proof that the process is not.
    QVERIFY(peer.pairWith(*m_host));

    // The window that comes back must work as well.
    QVERIFY(startAgain());
    TRY_VERIFY(m_display.screen().pixelColor(0, 0) == Qt::white);
    m_display.click(CloseButton);
    TRY_VERIFY(!m_display.showsWindow());
    QVERIFY(peer.sync());
}

void WindowTest::tapOnRequestOpensPageOfThatDevice_data()
{
    QTest::addColumn<QStringList>("arguments");

    // Without a window, the tap has to create one and open the page in it. With a window, it has
    // to change the page of the one that is there.
    QTest::newRow("no window yet") << QStringList{"--daemon"};
    QTest::newRow("window open") << QStringList();
}

void WindowTest::tapOnRequestOpensPageOfThatDevice()
{
    QFETCH(QStringList, arguments);
    QVERIFY(m_host->start(arguments));
    ScriptedPeer desk;
    ScriptedPeer laptop("laptop", Credentials::named("laptop"));
    laptop.setIdentityValue("deviceName", "Laptop");
    for (ScriptedPeer *peer : {&desk, &laptop}) {
        QVERIFY(peer->linkWith(*m_host));
        peer->send(PairPacket, R"({"pair":true})");
    }
    // Both requests have to be waiting before the tap. With one alone, a page opened for the wrong
    // device could not be told from the right one.
    m_host->notifications().await("Desk");

    m_host->notifications().tap(m_host->notifications().await("Laptop").id);
    QVERIFY(m_display.clickPatch(MainButton));
    QCOMPARE(laptop.takeBody(PairPacket), json(R"({"pair":true})"));
    // Desk has asked as well, so its absence shows that the click accepted the request of the
    // laptop alone.
    QCOMPARE(m_host->daemon().call("devices", false, true).toStringList(), QStringList{"laptop"});
}

void WindowTest::clickOnPairReachesPeer()
{
    QVERIFY(m_host->start({}));
    ScriptedPeer peer;
    QVERIFY(peer.linkWith(*m_host));

    QVERIFY(m_display.clickPatch(FirstRow));
    QVERIFY(m_display.clickPatch(MainButton));
    QCOMPARE(peer.takeBody(PairPacket), json(R"({"pair":true})"));
}

void WindowTest::clickOnPlayReachesPeer()
{
    ScriptedPeer peer;
    openMediaPage(peer);

    QVERIFY(m_display.clickPatch(MainButton));
    QCOMPARE(peer.takeBody(MediaRequestPacket), json(R"({"player":"Radio","action":"PlayPause"})"));
}

void WindowTest::showsAlbumArtFromWebAndPeer()
{
    HttpServer server(Sandbox::address(1));
    // The target is relative: "cover", seen from "/moved.png", is "/cover". The list of requests
    // below shows that the redirect was followed, with one request for each address.
    server.serve("/moved.png", HttpServer::redirect("cover"));
    server.serve("/cover", HttpServer::ok(png(WebArt)));
    ScriptedPeer peer;
    openMediaPage(peer);

    peer.send(MediaPacket,
              QJsonObject{{"player", "Radio"}, {"albumArtUrl", server.url("/moved.png")}});
    QVERIFY(m_display.showsPatch(WebArt));
    QCOMPARE(server.requests(), QStringList({"/moved.png", "/cover"}));

    const QString peerFile = "file:///music/cover.png";
    peer.send(MediaPacket, QJsonObject{{"player", "Radio"}, {"albumArtUrl", peerFile}});
    // The path is one on the peer, so the host has to ask for the picture, and repeats the
    // address. The payload that answers carries the same address.
    QCOMPARE(peer.takeBody(MediaRequestPacket),
             QJsonObject({{"player", "Radio"}, {"albumArtUrl", peerFile}}));
    peer.sendWithPayload(MediaPacket, {{"transferringAlbumArt", true}, {"albumArtUrl", peerFile}},
                         png(PeerArt));
    QVERIFY(m_display.showsPatch(PeerArt));
}

// An empty newsType means that the peer tells nothing, and an empty requestType ends the test once
// the page has been opened.
void WindowTest::pageOfPluginOpensAndReachesPeer_data()
{
    QTest::addColumn<QString>("plugin");
    // What the peer tells once the page is open.
    QTest::addColumn<QString>("newsType");
    QTest::addColumn<QByteArray>("news");
    // What a click on the first row or key of the page sends, if it sends something.
    QTest::addColumn<QString>("requestType");
    QTest::addColumn<QString>("requestKey");
    QTest::addColumn<QJsonValue>("requestValue");

    const QString input = "tethra.mousepad.request";
    QTest::newRow("touchpad") << "tethra_remotecontrol" << QString() << QByteArray() << input
                              << "singleclick" << QJsonValue(true);
    QTest::newRow("keyboard") << "tethra_remotekeyboard" << QString() << QByteArray() << input
                              << "specialKey" << QJsonValue(14);
    QTest::newRow("commands") << "tethra_remotecommands"
                              << "tethra.runcommand"
                              << QByteArray(
                                     R"({"commandList":{"a":{"name":"Lock","command":"x"}}})")
                              << "tethra.runcommand.request"
                              << "key" << QJsonValue("a");
    // Tells the page something but expects no request, so what is left to judge it is the exit
    // code and the log in cleanup().
    QTest::newRow("volume") << "tethra_remotesystemvolume"
                            << "tethra.systemvolume"
                            << QByteArray(R"({"sinkList":[{"name":"a","volume":5,"maxVolume":9}]})")
                            << QString() << QString() << QJsonValue();
    QTest::newRow("file") << SharePlugin << QString() << QByteArray() << QString() << QString()
                          << QJsonValue();
}

void WindowTest::pageOfPluginOpensAndReachesPeer()
{
    QFETCH(QString, plugin);
    QFETCH(QString, newsType);
    QFETCH(QByteArray, news);
    QFETCH(QString, requestType);
    QFETCH(QString, requestKey);
    QFETCH(QJsonValue, requestValue);
    writeFile(m_host->platformPath(LayoutsFolder) + "/en.qml", Layout);
    QVERIFY(m_host->start());
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(*m_host));

    openDevicePageWithOnly(peer, plugin);
    // The page that opens has a patch of this colour too, and the click further down is meant for
    // that one.
    QVERIFY(m_display.followPatch(FirstRow));
    if (!newsType.isEmpty())
        peer.send(newsType, news);
    if (requestType.isEmpty())
        return;

    // The page may send requests of the same type when it opens. After sync() these have arrived
    // and are dropped, so that takeBody() returns what the click has sent.
    QVERIFY(peer.sync());
    peer.takeBodies(requestType);
    QVERIFY(m_display.clickPatch(FirstRow));
    // Compares one value of the body and ignores the rest. In the row "commands" it is "a", the
    // key under which the peer has listed its command.
    QCOMPARE(peer.takeBody(requestType)[requestKey], requestValue);
}

void WindowTest::switchOfPluginReachesDevice()
{
    QVERIFY(m_host->start());
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(*m_host));
    // With none of the plugins' rows left, the first row is the one that leads to their switches.
    openDevicePageWithOnly(peer, {});
    QVERIFY(m_display.followPatch(FirstRow));

    // The first by name.
    QVERIFY(m_display.clickPatch(MainButton));
    TRY_VERIFY(
        !m_host->device(peer.id()).call("isPluginEnabled", "moorline_batteryreport").toBool());
}

void WindowTest::switchOfBackgroundRunningRunsSystemctl()
{
    QVERIFY(m_host->start({}));
    TRY_VERIFY(m_display.screen().pixelColor(0, 0) == Qt::white);

    // A lock of another host is one whose holder cannot be looked for, which the settings library
    // would wait half a minute for.
    writeFile(m_host->configPath("harbour-moorline.conf.lock"), "1\nsystemd\nelsewhere\n");
    m_display.click(SettingsButton);
    QVERIFY(m_display.clickPatch(SwitchedOff));
    TRY_COMPARE(readFile(m_host->homePath("systemctl")),
                "--user enable /usr/share/harbour-moorline/harbour-moorline.service\n");
    // Read once, without waiting: the setting has to be on the disk by the time systemctl is
    // called.
    QCOMPARE(readFile(m_host->configPath("harbour-moorline.conf")), "[UI]\nrunInBackground=true\n");
}

void WindowTest::switchOfBackgroundRunningTellsWhenNotSaved()
{
    QVERIFY(m_host->start({}));
    TRY_VERIFY(m_display.screen().pixelColor(0, 0) == Qt::white);
    m_display.click(SettingsButton);
    // The page is open before the folder becomes read-only, so saving is what fails and not the
    // way there.
    QVERIFY(m_display.showsPatch(SwitchedOff));

    const QByteArray folder = m_host->configPath().toLocal8Bit();
    // Binding the folder to itself makes it a mount of its own, which can be made read-only
    // without touching what surrounds it. That takes a second call, as the kernel ignores
    // MS_RDONLY when it creates a bind mount.
    QCOMPARE(::mount(folder, folder, nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    QVERIFY(m_display.clickPatch(SwitchedOff));
    // Kept for a comparison after the unmounting, because a failed one returns at once and would
    // leave the folder read-only.
    const QString told = m_host->notifications().await("Not saved").body;
    ::umount2(folder, MNT_DETACH);

    QCOMPARE(told, "Could not save whether the app keeps running in the background: The storage "
                   "can only be read");
    // The switch has to fall back to what is stored, and the service must not have been enabled
    // for a setting that was not saved.
    QVERIFY(m_display.showsPatch(SwitchedOff));
    QVERIFY(!QFile::exists(m_host->homePath("systemctl")));
    QVERIFY(!QFile::exists(m_host->configPath("harbour-moorline.conf")));
}

void WindowTest::quitsInTheMiddleOfEverything_data()
{
    QTest::addColumn<bool>("closesWindow");

    QTest::newRow("close button") << true;
    QTest::newRow("bus call") << false;
}

// Quits with a picture requested, a notification listener running, and a download and an upload
// both halfway. The process must still end with 0, within the time that awaitExit() allows.
void WindowTest::quitsInTheMiddleOfEverything()
{
    QFETCH(bool, closesWindow);
    HttpServer server(Sandbox::address(1));
    ScriptedPeer peer;
    openMediaPage(peer);
    // Once a click has come through, the page is there to ask for the album art.
    QVERIFY(m_display.clickPatch(MainButton));
    QVERIFY(peer.takeBody(MediaRequestPacket).contains("action"));

    peer.send(MediaPacket, QJsonObject{{"player", "Radio"}, {"albumArtUrl", server.url("/a.png")}});
    QVERIFY(server.takeWaiting());

    m_host->device(peer.id()).call("setPluginEnabled", "moorline_sendnotifications", true);
    // That is the bus's answer to the listener, which is a monitor from then on.
    QVERIFY(m_host->awaitLog("DBUS_MESSAGE_TYPE_METHOD_RETURN"));

    // openMediaPage() has switched this off, and both transfers need it.
    m_host->device(peer.id()).call("setPluginEnabled", SharePlugin, true);
    constexpr int Size = 32 << 20;
    // Announces 32 MiB but writes 1000 bytes, so the download cannot finish before the app quits.
    peer.announcePayload(SharePacket, {{"filename", "incoming"}}, Size)->write(randomBytes(1000));
    m_host->notifications().await("Downloading ...");

    const QString file = writeFile(m_host->homePath("outgoing"), randomBytes(Size));
    m_host->plugin(peer.id(), "share").call("shareUrl", QUrl::fromLocalFile(file).toString());
    const auto upload = peer.connectToPayload(peer.takePacket(SharePacket));
    // The reader takes in no more than 1000 bytes and nobody empties it. Once the buffers of the
    // sockets are full, the upload stands still, far from its end.
    upload->setReadBufferSize(1000);
    TRY_VERIFY(upload->bytesAvailable() > 0);

    if (closesWindow)
        m_display.click(CloseButton);
    else
        m_host->ui().call("quit");
    QCOMPARE(m_host->awaitExit(), 0);
    // Hidden files are listed too, so that a partial download under a name with a leading dot
    // would also be found.
    QCOMPARE(QDir(m_host->downloadPath()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

MOORLINE_TEST_MAIN(WindowTest)

#include "windowtest.moc"
