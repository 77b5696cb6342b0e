/*
 * Checks the player objects behind a user interface by reading them directly through the plugin,
 * while a peer feeds them packets. A test first announces a player with addPlayer(), then sends
 * its state with update(), and finally compares the properties of the object or the requests that
 * reached the peer. Both helpers sync, so a test can look at the result without waiting itself.
 */
#include "plugins/mprisremote/mprisplayer.h"

#include "plugins/mprisremote/mprisremoteplugin.h"
#include "tests/support/clienttest.h"

#include <QJsonArray>
#include <QMetaProperty>
#include <QSignalSpy>

#include <limits>

namespace {

constexpr char Mpris[] = "tethra.mpris";
constexpr char Request[] = "tethra.mpris.request";

// Starts at propertyOffset() to skip inherited properties such as objectName. A property added to
// the class therefore shows up here, and the expected lists must name it too.
QJsonObject propertiesOf(const QObject *object)
{
    QJsonObject values;
    const QMetaObject *type = object->metaObject();
    for (int i = type->propertyOffset(); i < type->propertyCount(); ++i)
        values[type->property(i).name()] = QJsonValue::fromVariant(type->property(i).read(object));
    return values;
}

} // namespace

class MprisPlayerTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void keepsWhatUpdateLeavesOut();
    void livesAsLongAsItIsListed();
    void sendsOnlyAllowedCommands_data();
    void sendsOnlyAllowedCommands();
    void showsOwnChangesAtOnce();
    void extrapolatesPositionWhilePlaying();
    void namesAlbumArt_data();
    void namesAlbumArt();

private:
    // The result of the lookup is dereferenced at once, so the device "desk" has to exist by the
    // time this is called.
    MprisRemotePlugin *plugin() { return MprisRemotePlugin::of(*daemon().deviceById("desk")); }
    MprisPlayer *addPlayer(const QString &name);
    void update(const MprisPlayer *player, QJsonObject body);
};

// Sends a list with this name alone, so a player announced by an earlier call is dropped.
MprisPlayer *MprisPlayerTest::addPlayer(const QString &name)
{
    peer().send(Mpris, QJsonObject{{"playerList", QJsonArray{name}}});
    // Takes away the requests that the announcement itself causes, so that tests later find only
    // those they provoke.
    if (peer().sync())
        peer().takeBodies(Request);
    return plugin()->player(name);
}

void MprisPlayerTest::update(const MprisPlayer *player, QJsonObject body)
{
    // The name is added to the caller's body, so even an empty body addresses this player.
    body["player"] = player->name();
    peer().send(Mpris, body);
    // Callers read the player right after this call, so the packet has to be handled by now.
    QVERIFY(peer().sync());
}

void MprisPlayerTest::keepsWhatUpdateLeavesOut()
{
    const MprisPlayer *player = addPlayer("A");
    const QSignalSpy changes(player, &MprisPlayer::propertiesChanged);
    // In a new player -1 stands for an unknown volume, length or position. Setting the volume is
    // allowed from the start, while the other permissions wait for the peer.
    QCOMPARE(propertiesOf(player), json(R"({
        "name":"A","isPlaying":false,"currentSong":"","title":"","artist":"","album":"",
        "albumArtUrl":"","volume":-1,"length":-1,"position":-1,"hasPosition":false,
        "playAllowed":false,"pauseAllowed":false,"goNextAllowed":false,"goPreviousAllowed":false,
        "seekAllowed":false,"setVolumeAllowed":true})"));

    // Length and position are above 4294967295, so they would not survive a 32-bit integer.
    update(player, json(R"({
        "nowPlaying":"Song","title":"Title","artist":"Artist","album":"Album","volume":30,
        "albumArtUrl":"file:a.png","length":5000000000,"pos":4000000000,"canPlay":true,
        "canPause":true,"canGoNext":true,"canGoPrevious":true,"canSeek":true})"));
    update(player, {});

    // The empty update changes no value but is still signalled, hence two signals for two updates.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(propertiesOf(player), json(R"({
        "name":"A","isPlaying":false,"currentSong":"Song","title":"Title","artist":"Artist",
        "album":"Album","albumArtUrl":"","volume":-1,"length":5000000000,"position":4000000000,
        "hasPosition":true,"playAllowed":true,"pauseAllowed":true,"goNextAllowed":true,
        "goPreviousAllowed":true,"seekAllowed":true,"setVolumeAllowed":true})"));
    // The address is kept as the peer gave it, although albumArtUrl is still empty in this test,
    // which never sends supportAlbumArtPayload.
    QCOMPARE(player->remoteAlbumArtUrl(), "file:a.png");
}

void MprisPlayerTest::livesAsLongAsItIsListed()
{
    peer().send(Mpris, R"({"playerList":["A","B"]})");
    QVERIFY(peer().sync());
    // A QPointer turns null when its object is destroyed, which makes the end of a player visible
    // without touching freed memory.
    const QPointer<MprisPlayer> a = plugin()->player("A");
    const QPointer<MprisPlayer> b = plugin()->player("B");
    QStringList events;
    // Declared after events and so destroyed before it, which cuts the connections while the list
    // their lambdas write to still exists.
    const QObject context;
    connect(plugin(), &MprisRemotePlugin::playerAdded, &context,
            [&events](const QString &name) { events.append('+' + name); });
    connect(plugin(), &MprisRemotePlugin::playerRemoved, &context,
            [&events](const QString &name) { events.append('-' + name); });

    // One packet changes the list and also carries state for the new player C. The list takes
    // effect, but the title is not applied.
    peer().send(Mpris, R"({"playerList":["B","C"],"player":"C","title":"Too early"})");

    // Waits, as the object may outlive the signal of its removal.
    TRY_VERIFY(!a);
    // Additions are reported before removals. B is in both lists, so it causes no event and keeps
    // its object.
    QCOMPARE(events, QStringList({"+C", "-A"}));
    QVERIFY(b && b == plugin()->player("B"));
    QCOMPARE(plugin()->player("C")->title(), "");
}

void MprisPlayerTest::sendsOnlyAllowedCommands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("sent");

    const auto row = [](const char *tag, const char *name, const QByteArray &state,
                        const char *sent) { QTest::newRow(tag) << name << state << sent; };
    // Stop and the volume need no permission, so they go out even for a player that has announced
    // nothing.
    row("nothing", "A", "{}", "Stop setVolume=40");
    row("play", "A", R"({"canPlay":true})", "PlayPause Play Stop setVolume=40");
    row("pause", "A", R"({"canPause":true})", "PlayPause Pause Stop setVolume=40");
    row("previous", "A", R"({"canGoPrevious":true})", "Stop Previous setVolume=40");
    row("next", "A", R"({"canGoNext":true})", "Stop Next setVolume=40");
    // Zero is a known length and position, unlike -1, so seeking is possible. The three rows after
    // this one each lack one of the conditions.
    row("seek", "A", R"({"canSeek":true,"length":0,"pos":0})",
        "Stop seek=-500 setVolume=40 SetPosition=2000");
    row("cannot seek", "A", R"({"length":9,"pos":0})", "Stop setVolume=40");
    row("no length", "A", R"({"canSeek":true,"pos":0})", "Stop setVolume=40");
    row("no position", "A", R"({"canSeek":true,"length":9})", "Stop setVolume=40");
    // The name is matched without regard to case. For this player neither seeking nor the volume
    // goes out, although the state would allow both.
    row("spotify", "SpotiFy", R"({"canSeek":true,"length":9,"pos":0})", "Stop");
}

void MprisPlayerTest::sendsOnlyAllowedCommands()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, state);
    QFETCH(QString, sent);
    MprisPlayer *player = addPlayer(name);
    update(player, json(state));

    // Calls by name, as QML does, so this also fails when one of them can no longer be invoked
    // through the meta-object.
    for (const char *slot : {"playPause", "play", "pause", "stop", "previous", "next"})
        QVERIFY(QMetaObject::invokeMethod(player, slot));
    // The order of these three calls is the order in which the rows list the expected requests.
    player->seek(-500);
    player->setProperty("volume", 40);
    player->setProperty("position", 2000);

    QList<QJsonObject> expected;
    // A word without '=' is an action, so "Stop" gives {"action":"Stop"}, while "seek=-500" gives
    // {"seek":-500}. Both also get the name of the player.
    for (const QString &command : sent.split(' ')) {
        const QStringList parts = command.split('=');
        if (parts.size() == 1)
            expected.append({{"player", name}, {"action", command}});
        else
            expected.append({{"player", name}, {parts[0], parts[1].toInt()}});
    }
    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies(Request), expected);
}

void MprisPlayerTest::showsOwnChangesAtOnce()
{
    for (const bool isSpotify : {false, true}) {
        MprisPlayer *player = addPlayer(isSpotify ? "spotify" : "A");
        update(player, json(R"({"canSeek":true,"length":9000,"pos":1000})"));
        // Created after the update, so it counts only the changes made by the two setters.
        const QSignalSpy changes(player, &MprisPlayer::propertiesChanged);

        player->setVolume(40);
        player->setPosition(2000);

        // No sync comes before these checks: the new values must show before the peer has
        // confirmed anything. For spotify the setters change nothing, and the position is -1 even
        // though the peer reported 1000.
        QCOMPARE(player->volume(), isSpotify ? -1 : 40);
        QCOMPARE(player->position(), isSpotify ? -1 : 2000);
        QCOMPARE(changes.size(), isSpotify ? 0 : 2);
    }
}

void MprisPlayerTest::extrapolatesPositionWhilePlaying()
{
    const MprisPlayer *player = addPlayer("A");
    update(player, {{"isPlaying", true}});
    // Playing alone does not start the clock: without a reported position there is nothing to
    // count from.
    QCOMPARE(player->position(), -1);

    // Taken before the packet leaves, so the time since then is at least the time the player has
    // counted. That makes it an upper bound which a slow machine cannot break.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    update(player, {{"pos", 1000}});
    TRY_VERIFY(player->position() >= 1050);
    const qint64 position = player->position();
    QVERIFY(position <= 1000 + QDateTime::currentMSecsSinceEpoch() - before);

    update(player, {{"isPlaying", false}});
    // The pause came without a position, so the value falls back to the last one reported and
    // drops the time counted since.
    QCOMPARE(player->position(), 1000);

    constexpr qint64 Largest = std::numeric_limits<qint64>::max();
    // Sent as text because a double cannot hold 2^63 - 1 and would round it to 2^63.
    update(player, {{"isPlaying", true}, {"pos", QString::number(Largest)}});
    const qint64 reported = QDateTime::currentMSecsSinceEpoch();
    // At least a millisecond has to pass, or nothing would be added and the sum could not
    // overflow. The position must stop at the largest value instead of turning negative.
    TRY_VERIFY(QDateTime::currentMSecsSinceEpoch() > reported);
    QCOMPARE(player->position(), Largest);
}

void MprisPlayerTest::namesAlbumArt_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("fileName");

    // The host is replaced and the rest of the path kept. With no extension in the address, the
    // file name is the bare 32 hex digits.
    QTest::newRow("spotify") << "https://open.spotify.com/image/ab"
                             << "https://i.scdn.co/image/ab"
                             << "7cf00c42ec3ccfc10f92883d5bd7d02d";
    // The host name inside a path must not trigger the replacement. The extension is the last one
    // of the path, jpg, and not the "d" of the query.
    QTest::newRow("other host") << "http://localhost/open.spotify.com/a.b.jpg?c.d"
                                << "http://localhost/open.spotify.com/a.b.jpg?c.d"
                                << "469ca88517a655c9c0db354d85a62fdb.jpg";
    QTest::newRow("key of encoded form") << "file:///a b.png"
                                         << "file:///a b.png"
                                         << "3e714ab90f726bb6c4249a039036445c.png";
}

void MprisPlayerTest::namesAlbumArt()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    QFETCH(QString, fileName);
    const MprisPlayer *player = addPlayer("A");

    update(player, {{"supportAlbumArtPayload", true}, {"albumArtUrl", given}});
    // An empty address does not erase the one from the update before.
    update(player, {{"albumArtUrl", ""}});

    QCOMPARE(player->remoteAlbumArtUrl(), stored);
    QCOMPARE(player->albumArtUrl(), QUrl("image://albumart/desk/" + fileName));
}

MOORLINE_TEST_MAIN(MprisPlayerTest)

#include "mprisplayertest.moc"
