/*
 * Works the interface as a user would: a WindowDriver clicks, types and drags in the window that
 * the UI shows, while a ScriptedPeer plays the device at the other end. What a click does is
 * checked by the packets that reach the peer or by asking the daemon over the bus; what a packet
 * does is checked by the texts in the window, mostly with retries, as it arrives later. init()
 * sets up a new UI and a newly paired peer, and cleanup() unpairs everything again. It also fails
 * the function if Qt has logged a QML warning meanwhile.
 */
#include "app/src/qmltypes.h"
#include "app/src/ui.h"
#include "tests/support/httpserver.h"
#include "tests/support/rig.h"
#include "windowdriver.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPainter>
#include <QRegularExpression>

namespace {

constexpr char PairPacket[] = "tethra.pair";
constexpr char MediaPacket[] = "tethra.mpris";
constexpr char MediaRequestPacket[] = "tethra.mpris.request";
constexpr char InputPacket[] = "tethra.mousepad.request";
constexpr char SharePacket[] = "tethra.share.request";
constexpr char VolumePacket[] = "tethra.systemvolume";
constexpr char VolumeRequestPacket[] = "tethra.systemvolume.request";
constexpr char CommandsPacket[] = "tethra.runcommand";

constexpr char LayoutsFolder[] = "/usr/share/maliit/plugins/com/jolla/layouts/";
// The text that a page shows in place of its contents while the device cannot be reached.
constexpr char Unavailable[] = "Not available right now";

// These are the texts to click on the device's page and, in
// pagesOutliveConnectionAndDevice_data(), the names of the data rows as well.
const QStringList PluginPages{"File",     "Text or link", "Media players", "Volume",
                              "Touchpad", "Keyboard",     "Commands"};

// Filled by recordQmlWarning(). cleanup() compares it with nothing and empties it.
QStringList qmlWarnings;
// The handler that was in place before ours. It is null until initTestCase() has run.
QtMessageHandler testMessageHandler = nullptr;

/// The engine's own signal would miss those of bindings, layouts and Controls that log directly.
void recordQmlWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Anything above debug level counts if "qml" or "quick" occurs in it in any case, as in the
    // name of a .qml file.
    if (type != QtDebugMsg
        && message.contains(
            QRegularExpression("qml|quick", QRegularExpression::CaseInsensitiveOption)))
        qmlWarnings.append(message);
    // Passed on in any case, so QtTest still prints the message and still sees those that a test
    // expects.
    testMessageHandler(type, context, message);
}

QByteArray coverImage()
{
    QLinearGradient sky(0, 0, 0, 200);
    // The last two stops lie so close together that they make an edge: on 200 pixels the colour
    // changes within about two lines, at 130 to 132.
    sky.setStops({{0, QColor(0x27408b)}, {0.65, QColor(0xf4a261)}, {0.66, QColor(0x14304a)}});
    QImage image(200, 200, QImage::Format_RGB32);
    // The painter is a temporary and ends with this statement, so the image is no longer being
    // painted on when it is saved.
    QPainter(&image).fillRect(image.rect(), sky);

    QBuffer buffer;
    // The buffer need not be opened first, as Qt's image writer opens a closed device for writing.
    image.save(&buffer, "PNG");
    return buffer.data();
}

QByteArray layoutFile(const QStringList &rows)
{
    QString text;
    for (const QString &row : rows) {
        // Compares contents and not positions, so rows must differ: one equal to the last would
        // get the shift and backspace keys too.
        const bool isLast = row == rows.last();
        text += isLast ? "KeyboardRow {\nShiftKey {}\n" : "KeyboardRow {\n";
        for (const QChar letter : row) {
            // The symbol is as far from "!" as the letter is from "a". For q that is 16 places,
            // which gives "1", the key that typesKeys() looks for.
            text += QString("Key { caption: \"%1\"; captionShifted: \"%2\"; symView: \"%3\" }\n")
                        .arg(letter, letter.toUpper(), QChar(letter.unicode() - 'a' + '!'));
        }
        text += isLast ? "BackspaceKey {}\n  }\n" : "  }\n";
    }
    return text.toUtf8();
}

} // namespace

/// Works the interface against a paired peer. Every function also fails on any QML warning.
class PagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void listsDevicesWithTheirState();
    void pairsRejectsAndUnpairs();
    void sendsPingAndClipboard();
    void sharesTextAndLinks();
    void sharesFile();
    void switchesPlugins();
    void controlsPlayers();
    void showsNoBrokenAlbumArt();
    void setsVolumes();
    void movesPointer();
    void saysThatThereAreNoLayouts();
    void typesKeys();
    void runsCommands();
    void changesSettings();
    void pagesOutliveConnectionAndDevice_data();
    void pagesOutliveConnectionAndDevice();
    void showsMarkupOfPeerAsPlainText();

private:
    static Machine &machine() { return Sandbox::machine(); }
    BusObject device() const { return machine().device(m_peer->id()); }
    void start();
    void open(const QString &feature);
    void describePeer(const QString &text);
    void forgetRequests();
    QQuickItem *cover() const;
    bool showsAlbumArt() const { return cover() && cover()->isVisible(); }

    std::unique_ptr<Moorline::UI> m_ui;
    std::unique_ptr<WindowDriver> m_window;
    std::unique_ptr<ScriptedPeer> m_peer;
};

void PagesTest::initTestCase()
{
    Moorline::registerQmlTypes();
    // Installed once for all functions. QtTest has set its own handler by now, and that is the one
    // kept for passing messages on.
    testMessageHandler = qInstallMessageHandler(recordQmlWarning);
    machine().addProgram("systemctl", "");
    // sharesFile() expects the file page to open on this folder.
    QVERIFY(QDir::setCurrent(machine().homePath()));
}

void PagesTest::init()
{
    // Comes first, as it waits for the daemon that the peer then pairs with.
    start();
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_peer->pairWith(machine()));
}

void PagesTest::cleanup()
{
    // Covers every device that the daemon lists and not just the peer, as
    // listsDevicesWithTheirState() brings some of its own.
    for (const QString &id : machine().daemon().call("devices", false, true).toStringList())
        machine().device(id).call("unpair");
    m_ui.reset();
    m_peer.reset();
    QDir(machine().configPath("desk")).removeRecursively();
    QDir(machine().platformPath(LayoutsFolder)).removeRecursively();
    // std::exchange() empties the list even if the comparison fails, so the warnings of one
    // function are not held against the next.
    QCOMPARE(std::exchange(qmlWarnings, {}).join('\n'), "");
}

void PagesTest::start()
{
    // The old interface is gone before the new one is created, so there are never two at once.
    // typesKeys() calls this again to get one that finds its layout.
    m_ui.reset();
    m_ui = std::make_unique<Moorline::UI>(false);
    m_ui->showMainWindow();
    m_window = std::make_unique<WindowDriver>();
    // Both pairing and the bus calls need the daemon, which may appear some time after the window.
    TRY_VERIFY(machine().daemon().exists());
}

void PagesTest::open(const QString &feature)
{
    // Goes by the name that the daemon knows, so this also works for a peer that has another name
    // than usual.
    m_window->click(device().property("name").toString());
    m_window->click(feature);
}

/// Gives the peer a player, an output and a command, with this text wherever one is shown.
void PagesTest::describePeer(const QString &text)
{
    // The player is announced before its details, which refer to it by name.
    m_peer->send(MediaPacket, QJsonObject{{"playerList", QJsonArray{text}}});
    m_peer->send(MediaPacket, QJsonObject{{"player", text},
                                          {"title", text},
                                          {"artist", text},
                                          {"album", text},
                                          {"isPlaying", true},
                                          {"pos", 0},
                                          {"length", 9000}});
    m_peer->send(VolumePacket,
                 QJsonObject{{"sinkList", QJsonArray{QJsonObject{{"description", text}}}}});
    const QJsonObject command{{"name", text}, {"command", text}};
    m_peer->send(CommandsPacket, QJsonObject{{"commandList", QJsonObject{{"key", command}}}});
    QVERIFY(m_peer->sync());
}

/// Those that the plugins make by themselves.
void PagesTest::forgetRequests()
{
    // Lets requests that are still under way arrive, so they are dropped too. One left over would
    // be taken by a later takeBody() in place of the one that a click has sent.
    QVERIFY(m_peer->sync());
    for (const char *type : {MediaRequestPacket, VolumeRequestPacket, "tethra.runcommand.request"})
        m_peer->takeBodies(type);
}

/// The image of the first player, shown or not.
QQuickItem *PagesTest::cover() const
{
    // The frame around the image is known by its property "hasCover". The image must be its last
    // child, so an item added behind it in QML would be taken instead.
    for (const QQuickItem *item : m_window->items("QQuickRectangle")) {
        if (item->property("hasCover").isValid())
            return item->childItems().last();
    }
    return nullptr;
}

void PagesTest::listsDevicesWithTheirState()
{
    // Three devices for three states: the peer of init() is connected, the laptop is paired but
    // has left, and the tablet is linked but not paired.
    ScriptedPeer laptop("laptop", Credentials::named("laptop"));
    laptop.setIdentityValue("deviceName", "Laptop");
    QVERIFY(laptop.pairWith(machine()));
    laptop.closeLink();
    ScriptedPeer tablet("tablet", Credentials::named("tablet"));
    tablet.setIdentityValue("deviceName", "Kitchen tablet");
    tablet.setIdentityValue("deviceType", "tablet");
    QVERIFY(tablet.linkWith(machine()));

    TRY_VERIFY(m_window->shows("Connected") && m_window->shows("Not connected")
               && m_window->shows("Not paired"));
    QVERIFY(!m_window->shows("No devices found"));
    m_window->saveScreenshots("devices");

    tablet.send(PairPacket, R"({"pair":true})");
    TRY_VERIFY(m_window->shows("Wants to pair"));

    m_window->click("Laptop");
    // Without a connection the page still opens, but it must not offer what needs one.
    QVERIFY(m_window->shows("Not connected") && !m_window->shows("Ping"));
    m_window->saveScreenshots("device-offline");
    m_window->click("Unpair");
    // Unpairing a device that is not connected leaves nothing to show, so the window returns to
    // the list by itself.
    TRY_COMPARE(m_window->title(), "Moorline");

    // The tablet was never paired and goes with its link, while the peer has to be unpaired as
    // well before it leaves the list.
    tablet.closeLink();
    device().call("unpair");
    m_peer->closeLink();
    TRY_VERIFY(m_window->shows("No devices found"));
    m_window->saveScreenshots("devices-empty");
}

void PagesTest::pairsRejectsAndUnpairs()
{
    const auto showsFingerprints = [this] {
        // All white space is removed on both sides, so it does not matter how the page groups the
        // digits or breaks the lines.
        const QString info = device().call("encryptionInfo").toString().simplified().remove(' ');
        const QList<QQuickItem *> labels = m_window->items("QQuickText");
        return std::any_of(labels.cbegin(), labels.cend(), [&info](const QQuickItem *label) {
            return label->property("text").toString().simplified().remove(' ') == info;
        });
    };
    m_window->click("Desk");
    QVERIFY(showsFingerprints());
    m_window->saveScreenshots("device");

    m_window->click("Unpair");
    QCOMPARE(m_peer->takeBody(PairPacket), json(R"({"pair":false})"));
    // The link is still up, so the page stays and now offers pairing in place of the plugins.
    TRY_VERIFY(m_window->shows("Not paired") && !m_window->shows("Ping"));
    QVERIFY(!m_window->shows("Encryption"));
    m_window->saveScreenshots("pair");

    m_peer->send(PairPacket, R"({"pair":true})");
    TRY_VERIFY(m_window->shows("Wants to pair"));
    m_window->saveScreenshots("pair-request");
    m_window->click("Reject");
    // A rejection is sent to the peer with the same body as unpairing.
    QCOMPARE(m_peer->takeBody(PairPacket), json(R"({"pair":false})"));

    m_window->click("Pair");
    QCOMPARE(m_peer->takeBody(PairPacket), json(R"({"pair":true})"));
    // Our own request is not enough. The features come back only when the peer has answered it
    // below.
    TRY_VERIFY(m_window->shows("Waiting for an answer"));
    m_peer->send(PairPacket, R"({"pair":true})");
    TRY_VERIFY(m_window->shows("Ping"));
    TRY_VERIFY(showsFingerprints());
}

void PagesTest::sendsPingAndClipboard()
{
    // Ping opens no page but is sent at once, so "Clipboard" can be clicked right after it on the
    // same page.
    open("Ping");
    QCOMPARE(m_peer->takePacket("tethra.ping")["body"], QJsonObject());

    QGuiApplication::clipboard()->setText("copied");
    m_window->click("Clipboard");
    QCOMPARE(m_peer->takeBody("tethra.clipboard")["content"], "copied");
}

void PagesTest::sharesTextAndLinks()
{
    open("Text or link");
    m_window->clickItem("QQuickTextArea");
    m_window->type("https://example.org/a");
    m_window->saveScreenshots("text");
    m_window->click("Send as link");
    QCOMPARE(m_peer->takeBody(SharePacket), QJsonObject({{"url", "https://example.org/a"}}));

    // The field must have been emptied by sending, as the packet below may contain only the second
    // text.
    m_window->clickItem("QQuickTextArea");
    m_window->type("file:/etc/passwd");
    // A file address may be sent as text but not as a link, so that one button has to be disabled
    // and the others must not be.
    for (const QQuickItem *button : m_window->items("QQuickButton"))
        QCOMPARE(button->isEnabled(), button->property("text") != "Send as link");
    m_window->click("Send as text");
    QCOMPARE(m_peer->takeBody(SharePacket), json(R"({"text":"file:/etc/passwd"})"));
}

void PagesTest::sharesFile()
{
    // Both names break if a path is treated as an address without encoding it. "%41" would turn
    // into "A" and "%25" into "%", and whatever follows a "#" or "?" would be cut off.
    const QString folder = "C# at 100%25?";
    const QString name = "50%41 #1 ü?.txt";
    writeFile(machine().homePath(folder + '/' + name), "contents");
    writeFile(machine().homePath("Timetable.pdf"), randomBytes(48'000));

    open("File");
    m_window->click("Timetable.pdf");
    m_window->saveScreenshots("file");
    // A file is already chosen at this point. Opening a folder must still work, and in the end
    // only the file chosen last is sent.
    m_window->click(folder);
    TRY_VERIFY(m_window->shows(name));
    // Up and down once more, as the way back has to get the special characters right too.
    m_window->click("Parent folder");
    m_window->click(folder);
    m_window->click(name);
    m_window->click("Send");

    const QJsonObject packet = m_peer->takePacket(SharePacket);
    QCOMPARE(packet["body"]["filename"], name);
    // The contents show that this very file was opened and that its name was not merely passed
    // along.
    QCOMPARE(m_peer->fetchPayload(packet), "contents");
}

void PagesTest::switchesPlugins()
{
    open("Plugins");
    m_window->saveScreenshots("plugins");
    // The plugin is on at first, so three clicks turn it off, on and off again. Off at the end,
    // its entry must be missing from the device's page below.
    for (const bool isOn : {false, true, false}) {
        m_window->click("Ping");
        // Asks the daemon and not the switch, which could change without any effect.
        TRY_COMPARE(device().call("hasPlugin", "tethra_ping").toBool(), isOn);
    }

    // Escape leads back to the device's page, as "Back" does in other functions.
    QTest::keyClick(m_window->view(), Qt::Key_Escape);
    TRY_VERIFY(m_window->shows("Touchpad") && !m_window->shows("Ping"));
}

void PagesTest::controlsPlayers()
{
    // Takes one request and picks one entry. If the request is of another kind, the entry is
    // missing and the comparison fails.
    const auto request = [this](const char *key) {
        return m_peer->takeBody(MediaRequestPacket)[key].toVariant();
    };
    HttpServer server;
    server.serve("/cover.png", HttpServer::ok(coverImage()));
    open("Media players");
    QVERIFY(m_window->shows("No media players"));

    m_peer->send(MediaPacket, R"({"playerList":["Music","Video"],"supportAlbumArtPayload":true})");
    m_peer->send(MediaPacket,
                 json(R"({"player":"Music","title":"Slack Water","artist":"The Bollards",
        "album":"Evening Harbour","pos":83000,"length":200000,"canPlay":true,"canPause":true,
        "canGoNext":true,"canGoPrevious":true,"canSeek":true})"));
    m_peer->send(MediaPacket,
                 QJsonObject{{"player", "Music"}, {"albumArtUrl", server.url("/cover.png")}});
    TRY_VERIFY(showsAlbumArt());
    // Times are given in milliseconds: 83000 is 1:23 and 200000 is 3:20.
    QVERIFY(m_window->shows("1:23") && m_window->shows("3:20"));
    // Opening the page and receiving the reports has made the plugin send requests of its own,
    // which must not be mistaken for those of the clicks below.
    forgetRequests();

    // Slider 1 is the volume and slider 0, used below, is the position. A click in the middle
    // gives 50 for the one and about 100,000 of 200,000 ms for the other.
    m_window->clickItem("QQuickSlider", 1);
    QCOMPARE(request("setVolume"), 50);
    m_window->saveScreenshots("media");
    m_window->click("Previous");
    QCOMPARE(request("action"), "Previous");
    m_window->click("Next");
    QCOMPARE(request("action"), "Next");
    m_window->clickItem("QQuickSlider", 0);
    QVERIFY(qAbs(request("SetPosition").toInt() - 100'000) < 1000);

    // The time runs on without further reports.
    m_peer->send(MediaPacket,
                 R"({"player":"Music","isPlaying":true,"pos":3599000,"length":3600000})");
    // From 3599000 ms, which is 59:59, the clock has to reach the full hour within a second or so
    // and then show hours as well. The earlier times must be gone and not just covered.
    TRY_VERIFY(m_window->shows("1:00:00") && !m_window->shows("59:59") && !m_window->shows("1:23"));
    // The button says "Pause" while the player is playing, but the request is the one that
    // toggles.
    m_window->click("Pause");
    QCOMPARE(request("action"), "PlayPause");

    m_peer->send(MediaPacket, R"({"playerList":[]})");
    TRY_VERIFY(m_window->shows("No media players"));
}

void PagesTest::showsNoBrokenAlbumArt()
{
    // The value of Image.Loading in QML, as the status is read here as a plain number.
    constexpr int Loading = 2;
    HttpServer server;
    server.serve("/good.png", HttpServer::ok(coverImage()));
    server.serve("/missing.png", HttpServer::response("404 Not Found", {}));
    // Served as a success, so the failure shows only when the contents are decoded.
    server.serve("/garbage.png", HttpServer::ok("no picture"));
    open("Media players");
    m_peer->send(MediaPacket, R"({"playerList":["A"],"supportAlbumArtPayload":true})");

    for (const QString path : {"/missing.png", "/garbage.png"}) {
        // Starts each round from a cover that is visible, so that the broken one has something to
        // replace.
        m_peer->send(MediaPacket,
                     QJsonObject{{"player", "A"}, {"albumArtUrl", server.url("/good.png")}});
        TRY_VERIFY(showsAlbumArt());

        m_peer->send(MediaPacket, QJsonObject{{"player", "A"}, {"albumArtUrl", server.url(path)}});
        // Waiting for the request comes first. Until then the status could still be that of the
        // good image, and the next check would pass too early.
        TRY_VERIFY(server.requests().contains(path));
        TRY_VERIFY(cover()->property("status").toInt() != Loading);
        QVERIFY(!showsAlbumArt());
    }

    // An Image reports by itself what it could not load.
    qmlWarnings.erase(
        std::remove_if(qmlWarnings.begin(), qmlWarnings.end(),
                       [](const QString &text) { return text.contains("QML Image: status code"); }),
        qmlWarnings.end());
}

void PagesTest::setsVolumes()
{
    m_peer->send(VolumePacket, json(R"({"sinkList":[
        {"name":"a","description":"Speakers","maxVolume":1000,"volume":700},
        {"name":"b","description":"Headphones","maxVolume":1000,"volume":300,"muted":true}]})"));
    // Reporting the outputs may set off requests too, and the first one taken below has to be that
    // of the click.
    forgetRequests();
    open("Volume");
    // The percentage is relative to the output's own maximum: 700 of 1000 is 70%.
    TRY_VERIFY(m_window->shows("70%"));
    m_window->saveScreenshots("volume");

    // Only the headphones are muted, so there is one button with this text, and it must name
    // output "b".
    m_window->click("Unmute");
    QCOMPARE(m_peer->takeBody(VolumeRequestPacket), json(R"({"name":"b","muted":false})"));
    m_window->clickItem("QQuickSlider");
    const QJsonObject request = m_peer->takeBody(VolumeRequestPacket);
    QCOMPARE(request["name"], "a");
    // The middle of a slider that goes up to 1000, give or take the pixel that is hit.
    QVERIFY(qAbs(request["volume"].toInt() - 500) < 10);

    // Has no maximum, so the one from the list must be kept: 120 of 1000 makes 12%.
    m_peer->send(VolumePacket, R"({"name":"a","volume":120})");
    TRY_VERIFY(m_window->shows("12%"));
    m_window->click("Back");
    // The page is built anew and must show the last report, not the volume from the list.
    m_window->click("Volume");
    QVERIFY(m_window->shows("12%"));
}

void PagesTest::movesPointer()
{
    open("Touchpad");
    m_window->saveScreenshots("touchpad");

    // Area 0 moves the pointer and area 1 scrolls. Both send the distance in the same entries, and
    // "scroll" tells them apart.
    m_window->drag("QQuickMouseArea", 0, {30, -20});
    QCOMPARE(m_peer->takeBody(InputPacket), json(R"({"dx":30,"dy":-20})"));
    m_window->drag("QQuickMouseArea", 1, {0, 40});
    QCOMPARE(m_peer->takeBody(InputPacket), json(R"({"dx":0,"dy":40,"scroll":true})"));
    // A movement this small is taken for a click, so no distance may be sent.
    m_window->drag("QQuickMouseArea", 0, {2, 1});
    QCOMPARE(m_peer->takeBody(InputPacket), json(R"({"singleclick":true})"));
    m_window->click("Right");
    QCOMPARE(m_peer->takeBody(InputPacket), json(R"({"rightclick":true})"));
}

void PagesTest::saysThatThereAreNoLayouts()
{
    open("Keyboard");
    // Even without a layout the provider has a top row with "esc", so the page has to hide the
    // keys by itself.
    QVERIFY(m_window->shows("No keyboard layouts") && !m_window->shows("esc"));
    m_window->saveScreenshots("keyboard-none");
}

void PagesTest::typesKeys()
{
    const QString folder = machine().platformPath(LayoutsFolder) + '/';
    writeFile(folder + "de.qml", layoutFile({"qwertzuiop", "asdfghjkl", "yxcvbnm"}));
    writeFile(folder + "layouts.conf", "[de.qml]\nname=Deutsch\n");
    // The interface from init() started when there was no layout yet, so a new one is needed to
    // find the files.
    start();
    // The link has to be made again for the new interface. Pairing is not repeated, as it outlasts
    // the restart.
    QVERIFY(m_peer->linkWith(machine()) && m_peer->sync());
    open("Keyboard");
    QCOMPARE(m_window->items("QQuickComboBox").size(), 1);
    m_window->clickItem("QQuickComboBox");
    // The preset layout "en" has no file here, so the one entry in the list still has to be chosen
    // by hand.
    QTest::keyClick(m_window->view(), Qt::Key_Down);
    QTest::keyClick(m_window->view(), Qt::Key_Return);
    TRY_VERIFY(m_window->shows("q"));
    m_window->saveScreenshots("keyboard");

    // Clicks the keys and describes the one packet that must result: the text, the number of the
    // special key, or 0 without one, and the modifiers. Clicking a modifier must send nothing by
    // itself, or that packet would be taken instead.
    const auto typed = [this](const QStringList &keys) {
        for (const QString &key : keys)
            m_window->click(key);
        const QJsonObject body = m_peer->takeBody(InputPacket);
        QStringList parts{body["key"].toString(), QString::number(body["specialKey"].toInt())};
        for (const char *modifier : {"shift", "ctrl", "alt"}) {
            if (body[modifier].toBool())
                parts.append(modifier);
        }
        return parts.join(' ');
    };
    QCOMPARE(typed({"⇧", "Q"}), "Q 0 shift");
    // Shift holds for one key only, so the next letter is small again without another click.
    QCOMPARE(typed({"q"}), "q 0");
    // Shift turned F1 into F7 and is used up by that, so it must not be sent along. Ctrl and alt
    // are.
    QCOMPARE(typed({"ctrl", "alt", "⇧", "F7"}), " 27 ctrl alt");
    // Enter has no shifted caption, so here shift does go out as a modifier.
    QCOMPARE(typed({"⇧", "↵"}), " 12 shift");
    // In the symbol view the key of the letter q shows "1", and the view stays on until "ABC" is
    // clicked.
    QCOMPARE(typed({"?123", "1"}), "1 0");
    QCOMPARE(typed({"↑"}), " 5");
    QCOMPARE(typed({"ABC", "⌫"}), " 1");

    // Fast typing must not lose a letter: the second press of a double click counts as a key as
    // well.
    m_window->doubleClick("l");
    QVERIFY(m_peer->sync());
    QCOMPARE(m_peer->takeBodies(InputPacket).size(), 2);
}

void PagesTest::runsCommands()
{
    open("Commands");
    QVERIFY(m_window->shows("No commands"));
    // Arrives while the page is open, which has to replace its "No commands" with the list.
    m_peer->send(CommandsPacket, json(R"({"commandList":{
        "a":{"name":"Lock the screen","command":"loginctl lock-session"},
        "b":{"name":"Suspend","command":"systemctl suspend"}}})"));
    forgetRequests();
    TRY_VERIFY(m_window->shows("Suspend"));
    m_window->saveScreenshots("commands");

    m_window->click("Suspend");
    // Only the key of the command goes out. The peer knows what to run.
    QCOMPARE(m_peer->takeBody("tethra.runcommand.request"), json(R"({"key":"b"})"));
}

void PagesTest::changesSettings()
{
    // Reads the list from the daemon, so the checks do not depend on what the page shows.
    const auto addresses = [] {
        return machine().daemon().property("customDevices").toStringList();
    };
    m_window->click("Settings");

    // The last address is entered twice and must be kept once. Field 1 takes addresses and field 0
    // the name.
    for (const QString address : {"192.0.2.7", "192.0.2.8", "192.0.2.8"}) {
        m_window->clickItem("QQuickTextField", 1);
        m_window->type(address);
        m_window->click("Add");
    }
    TRY_VERIFY(m_window->shows("192.0.2.8"));
    QCOMPARE(addresses(), QStringList({"192.0.2.7", "192.0.2.8"}));
    // There is one such button for each address, and the first belongs to 192.0.2.7.
    m_window->click("Remove");
    TRY_VERIFY(!m_window->shows("192.0.2.7"));
    QCOMPARE(addresses(), QStringList{"192.0.2.8"});

    m_window->clickItem("QQuickTextField", 0);
    // Selects the old name, so that typing replaces it and does not add to it.
    QTest::keyClick(m_window->view(), Qt::Key_A, Qt::ControlModifier);
    m_window->type("My phone");
    m_window->saveScreenshots("settings");
    m_window->click("Remove");
    TRY_VERIFY(addresses().isEmpty());

    // Off at first, so the first click switches it on and the second off again.
    for (const bool isOn : {true, false}) {
        m_window->click("Run in background");
        QCOMPARE(m_ui->runInBackground(), isOn);
        // Waits until the process started by the switch has ended, so the next click does not meet
        // it halfway.
        TRY_VERIFY(m_ui->findChildren<QProcess *>().isEmpty());
    }

    // Leaving the page is enough to have a name accepted.
    m_window->clickItem("QQuickTextField", 0);
    // The click may have put the cursor in the middle of the name, and the mark has to go behind
    // it.
    QTest::keyClick(m_window->view(), Qt::Key_End);
    m_window->type("!");
    m_window->click("Back");
    TRY_COMPARE(machine().daemon().call("announcedName").toString(), "My phone!");
}

void PagesTest::pagesOutliveConnectionAndDevice_data()
{
    QTest::addColumn<QString>("feature");

    for (const QString &feature : PluginPages)
        QTest::newRow(qPrintable(feature)) << feature;
}

void PagesTest::pagesOutliveConnectionAndDevice()
{
    QFETCH(QString, feature);
    // Gives the media, volume and command pages an entry each, so the loss of the device also hits
    // delegates that are in use.
    describePeer("Something");
    open(feature);
    QVERIFY(!m_window->shows(Unavailable));

    m_peer->closeLink();
    TRY_VERIFY(m_window->shows(Unavailable));
    m_window->saveScreenshots("unavailable");
    // The page has stayed open and must work again without being left.
    QVERIFY(m_peer->linkWith(machine()));
    TRY_VERIFY(!m_window->shows(Unavailable));
    // Replaces the entries while the page is shown, which also tests that the connection is
    // followed again.
    describePeer("Something else");

    // Unpaired by the peer and then without a link, the device vanishes with one of its pages
    // open.
    m_peer->send(PairPacket, R"({"pair":false})");
    m_peer->closeLink();
    TRY_VERIFY(m_window->shows("No devices found"));
    // Lets the change of pages come to its end, so a warning raised on the way is recorded before
    // cleanup() checks for any.
    TRY_VERIFY(!m_window->view()->rootObject()->property("busy").toBool());
}

void PagesTest::showsMarkupOfPeerAsPlainText()
{
    const QString markup = "<img src='http://127.0.0.1/spy.png'><b>x</b>";
    // Counts the labels that show the markup as it is. A single one in another format gives -1,
    // which no expected count matches. The default format of a Text guesses from the contents and
    // would render the tags.
    const auto countPlainLabels = [&] {
        int count = 0;
        for (const QQuickItem *label : m_window->items("QQuickText")) {
            if (!label->property("text").toString().contains("<img"))
                continue;
            if (label->property("textFormat").toInt() != Qt::PlainText)
                return -1;
            ++count;
        }
        return count;
    };
    // The name is part of the identity that the peer presents when it links, so it takes a new
    // link to make it known.
    m_peer->setIdentityValue("deviceName", markup);
    m_peer->closeLink();
    QVERIFY(m_peer->linkWith(machine()));
    describePeer(markup);
    // File names can hold tags as well. This one has no slash, which a name cannot contain.
    writeFile(machine().homePath("<img src=spy.png>"), "received");

    TRY_COMPARE(countPlainLabels(), 1);
    m_window->click(markup);
    QCOMPARE(countPlainLabels(), 1);

    // The player shows its name, title, artist and album, the output its description, the command
    // its name and its text, and the file page the file written above.
    const QMap<QString, int> labels{
        {"Media players", 4}, {"Volume", 1}, {"Commands", 2}, {"File", 1}};
    for (const QString &feature : labels.keys()) {
        m_window->click(feature);
        TRY_COMPARE(countPlainLabels(), labels[feature]);
        m_window->click("Back");
    }
}

MOORLINE_TEST_MAIN(PagesTest)

#include "pagestest.moc"
