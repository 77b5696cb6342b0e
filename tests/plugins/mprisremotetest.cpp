/*
 * Runs the program as a process of its own and watches it from three sides: the requests that
 * reach the peer, the object on the bus, and the album art folder on disk. Most tests begin with
 * offerPlayer(), which announces player A and clears the opening requests, so that whatever
 * arrives later was caused by the test. The last ones stop or kill the process in the middle of a
 * transfer to see what stays in the folder.
 */
#include "tests/support/httpserver.h"
#include "tests/support/pairedtest.h"

#include <QCryptographicHash>
#include <QDir>

namespace {

constexpr char Mpris[] = "tethra.mpris";
constexpr char Request[] = "tethra.mpris.request";

// The file name expected in the cache is the MD5 of the address in hex. Callers append the
// extension, if there is one.
QString key(const QString &url)
{
    return QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex();
}

// The question the plugin puts to the peer once for each player that is new to it.
QJsonObject statusRequest(const QString &player)
{
    return {{"player", player}, {"requestNowPlaying", true}, {"requestVolume", true}};
}

} // namespace

class MprisRemoteTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void sendsCommandsFromBus();
    void followsPlayerList();
    void survivesWrongTypes();
    void fetchesArtOnlyWhilePeerSupportsIt();
    void asksPeerForItsOwnFiles();
    void indexesFolderAtStart();
    void quitsDuringDownload();
    void forgetsFragmentOfKilledProcess();

private:
    BusObject remote();
    QString cachePath(const QString &name = {});
    QStringList cacheFiles();
    void offerPlayer();
    void sendArtUrl(const QString &url);
};

BusObject MprisRemoteTest::remote()
{
    BusObject object = plugin("moorline_mprisremote");
    // The plugin's object sits below that of the device, so the path is built from the device's
    // own.
    object.path = device().path + "/moor_mprisremote";
    return object;
}

// Without a name this gives the folder itself, with a slash at the end.
QString MprisRemoteTest::cachePath(const QString &name)
{
    return host().homePath(".cache/harbour-moorline/harbour-moorline/desk/albumart/" + name);
}

QStringList MprisRemoteTest::cacheFiles()
{
    // Hidden files count as well, so a partial download under a dotted name would not go
    // unnoticed.
    return QDir(cachePath()).entryList(QDir::Files | QDir::Hidden);
}

void MprisRemoteTest::offerPlayer()
{
    peer().send(Mpris, R"({"playerList":["A"],"supportAlbumArtPayload":true})");
    // Takes both opening requests in their order. This works once per start of the plugin, as it
    // asks for the list again only after it has been enabled or linked anew.
    QCOMPARE(peer().takeBody(Request), json(R"({"requestPlayerList":true})"));
    QCOMPARE(peer().takeBody(Request), statusRequest("A"));
}

void MprisRemoteTest::sendArtUrl(const QString &url)
{
    peer().send(Mpris, QJsonObject{{"player", "A"}, {"albumArtUrl", url}});
}

void MprisRemoteTest::sendsCommandsFromBus()
{
    QCOMPARE(remote().members(),
             QStringList({"method players() -> as", "method sendCommand(ssi)",
                          "method sendCommand(sss)", "property players: as read"}));

    // The list is asked for just once below, directly followed by Play, so reloading must not
    // cause a second request for it.
    device().call("reloadPlugins");
    // No player has been announced at this point: commands from the bus are passed on without a
    // look at the list.
    remote().call("sendCommand", "A", "action", "Play");
    remote().call("sendCommand", "A", "setVolume", 40);

    QCOMPARE(peer().takeBody(Request), json(R"({"requestPlayerList":true})"));
    QCOMPARE(peer().takeBody(Request), json(R"({"player":"A","action":"Play"})"));
    QCOMPARE(peer().takeBody(Request), json(R"({"player":"A","setVolume":40})"));
}

void MprisRemoteTest::followsPlayerList()
{
    offerPlayer();

    // A is known already and b appears twice, so only one question, for b, may follow. The next
    // list drops A and adds C, which leads to a question for C alone.
    peer().send(Mpris, R"({"playerList":["b","A","b"]})");
    peer().send(Mpris, R"({"playerList":["b","C"]})");
    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies(Request), QList({statusRequest("b"), statusRequest("C")}));
    // The names come sorted by character code, which puts the capital C before b.
    QCOMPARE(remote().property("players").toStringList(), QStringList({"C", "b"}));

    peer().send(Mpris, R"({"playerList":[]})");
    QVERIFY(peer().sync());
    QCOMPARE(remote().call("players").toStringList(), QStringList());
}

void MprisRemoteTest::survivesWrongTypes()
{
    offerPlayer();

    // The bodies range from missing and unknown players to values of the wrong type, a broken
    // address and a number beyond any 64-bit integer. The last one announces a transfer without a
    // payload, and its empty player list must not remove A.
    for (const char *body : {
             "{}",
             R"({"player":null})",
             R"({"player":"unknown","albumArtUrl":"file:a.png"})",
             R"({"player":"A","title":{},"length":"long","pos":[],"isPlaying":[1]})",
             R"({"player":"A","albumArtUrl":{}})",
             R"({"player":"A","albumArtUrl":"http:[","pos":1e300})",
             R"({"transferringAlbumArt":true,"albumArtUrl":7,"playerList":[]})",
         }) {
        peer().send(Mpris, body);
    }

    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies(Request).size(), 0);
    QCOMPARE(remote().call("players").toStringList(), QStringList("A"));
    // The bad transfer ends in a log line, and waiting for it makes sure that the packet has been
    // dealt with before the folder is checked.
    QVERIFY(host().awaitLog("Never started a job for"));
    TRY_VERIFY(cacheFiles().isEmpty());
}

void MprisRemoteTest::fetchesArtOnlyWhilePeerSupportsIt()
{
    HttpServer server(Sandbox::machine().address());
    server.serve("/moved.png", HttpServer::redirect("/cover"));
    server.serve("/cover", HttpServer::ok("art"));
    offerPlayer();

    // While this is off, an address must lead neither to a download nor to a question to the peer,
    // so one of each kind is sent.
    peer().send(Mpris, R"({"supportAlbumArtPayload":false})");
    sendArtUrl(server.url("/unwanted.png"));
    sendArtUrl("file:///unwanted.png");
    peer().send(Mpris, R"({"supportAlbumArtPayload":true})");
    sendArtUrl(server.url("/moved.png"));

    // The name comes from the address the peer gave, not from the target of the redirect, which
    // has no extension.
    const QString name = key(server.url("/moved.png")) + ".png";
    TRY_COMPARE(cacheFiles(), QStringList(name));
    QCOMPARE(readFile(cachePath(name)), "art");
    QCOMPARE(server.requests(), QStringList({"/moved.png", "/cover"}));
    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies(Request).size(), 0);
}

void MprisRemoteTest::asksPeerForItsOwnFiles()
{
    // The phone has a file of that name too, which is not the one that is meant.
    const QString url = "file://" + writeFile(host().homePath("cover.jpg"), "private");
    // Differs from the text in the phone's own file, so the final comparison shows which of the
    // two ended up in the cache.
    const QByteArray art = randomBytes(700'000);
    offerPlayer();

    sendArtUrl(url);
    // The repeated address comes while the first question is still open, and must not cause
    // another one.
    sendArtUrl(url);
    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies(Request),
             QList({QJsonObject{{"player", "A"}, {"albumArtUrl", url}}}));

    peer().sendWithPayload(Mpris, {{"transferringAlbumArt", true}, {"albumArtUrl", url}}, art);
    TRY_COMPARE(cacheFiles(), QStringList(key(url) + ".jpg"));
    QVERIFY(readFile(cachePath(key(url) + ".jpg")) == art);
}

void MprisRemoteTest::indexesFolderAtStart()
{
    offerPlayer();
    // The plugin is off while the files are written, so it can learn of them only by reading the
    // folder when it starts again.
    device().call("setPluginEnabled", "moorline_mprisremote", false);
    // Together the files take 3.5 MiB, which the log gives as a whole 3. Of "a.tar.png" only the
    // last extension counts, and "b" has none.
    writeFile(cachePath(key("file:///a.tar.png") + ".png"), QByteArray(3 * 1024 * 1024, 'a'));
    writeFile(cachePath(key("file:///b")), QByteArray(512 * 1024, 'b'));
    device().call("setPluginEnabled", "moorline_mprisremote", true);
    QVERIFY(host().awaitLog("Using 3 MB of album art cache"));

    offerPlayer();
    sendArtUrl("file:///a.tar.png");
    sendArtUrl("file:///b");
    QVERIFY(peer().sync());
    // Both addresses are found in the cache, so the peer is not asked for either file.
    QCOMPARE(peer().takeBodies(Request).size(), 0);
}

void MprisRemoteTest::quitsDuringDownload()
{
    HttpServer server(Sandbox::machine().address());
    offerPlayer();
    sendArtUrl(server.url("/cover.png"));
    QTcpSocket *socket = server.takeWaiting();
    QVERIFY(socket);
    // Holds back the last four bytes of the response, so the download is still running when the
    // program is told to quit.
    socket->write(HttpServer::ok("fragment").chopped(4));

    QCOMPARE(host().quit(), 0);
    QCOMPARE(cacheFiles(), QStringList());
}

void MprisRemoteTest::forgetsFragmentOfKilledProcess()
{
    const QString url = "file:///cover.jpg";
    offerPlayer();
    sendArtUrl(url);
    QCOMPARE(peer().takeBody(Request)["albumArtUrl"].toString(), url);
    // Announces 100 bytes but writes 4, which leaves the transfer open.
    peer()
        .announcePayload(Mpris, {{"transferringAlbumArt", true}, {"albumArtUrl", url}}, 100)
        ->write("frag");
    TRY_COMPARE(readFile(cachePath(cacheFiles().value(0))), QByteArray("frag"));

    // A killed process cannot tidy up, so the fragment is still on disk at the next start.
    host().kill();
    QVERIFY(host().start());
    QVERIFY(peer().linkWith(host()));

    offerPlayer();
    QCOMPARE(cacheFiles(), QStringList());
    sendArtUrl(url);
    // The fragment must not pass for the finished picture, so the peer is asked for the file
    // again.
    QCOMPARE(peer().takeBody(Request)["albumArtUrl"].toString(), url);
}

MOORLINE_TEST_MAIN(MprisRemoteTest)

#include "mprisremotetest.moc"
