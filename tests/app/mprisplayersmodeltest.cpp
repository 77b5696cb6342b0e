/*
 * Runs the list model of a device's media players against a daemon with a scripted peer, paired as
 * "desk". What the peer reports goes through the daemon's plugin to the model, which must keep its
 * rows sorted, offer the player through its roles and signal just what has changed. Each test
 * begins with the one player "b", and each report is synced so that the model can be checked right
 * after it. The model looks the device up by id and has to cope when the plugin or the device goes
 * away.
 */
#include "app/src/models/mprisplayersmodel.h"

#include "core/device.h"
#include "plugins/mprisremote/mprisplayer.h"
#include "plugins/mprisremote/mprisremoteplugin.h"
#include "tests/support/rig.h"
#include "tests/support/testdaemon.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using Moorline::MprisPlayersModel;

namespace {

constexpr char PluginId[] = "moorline_mprisremote";
// The same value as Qt::UserRole. The roles are written as numbers here, so a role that moves is
// noticed.
constexpr int PlayerRole = 256;
constexpr int NameRole = 257;

// A failed QVERIFY returns from this function only. The test that called it is marked as failed
// but goes on.
void report(ScriptedPeer &peer, const QByteArray &body)
{
    peer.send("tethra.mpris", body);
    QVERIFY(peer.sync());
}

} // namespace

class MprisPlayersModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void keepsRowsSorted();
    void offersPlayerAsRoles();
    void marksChangedRow();
    void followsPluginLoading();
    void switchesDevice();
    void outlivesItsDevice();

private:
    Device *device() const { return m_daemon->deviceById("desk"); }
    // Dereferences the device without a check, so this may be called only while the daemon still
    // knows "desk".
    MprisRemotePlugin *plugin() const { return MprisRemotePlugin::of(*device()); }
    QStringList names() const;

    std::unique_ptr<TestDaemon> m_daemon;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<MprisPlayersModel> m_model;
};

void MprisPlayersModelTest::init()
{
    m_daemon = std::make_unique<TestDaemon>();
    m_peer = std::make_unique<ScriptedPeer>();
    QVERIFY(m_peer->pairWith(Sandbox::machine()));
    // Comes before the model is created, which therefore has to pick up a player that is already
    // there.
    report(*m_peer, R"({"playerList":["b"]})");

    m_model = std::make_unique<MprisPlayersModel>();
    // A child of the model and deleted with it. It checks on each change that signals and rows
    // agree, and fails the test if they do not.
    new QAbstractItemModelTester(m_model.get(), m_model.get());
    m_model->setProperty("deviceId", "desk");
}

void MprisPlayersModelTest::cleanup()
{
    // The model goes first, as it follows objects that belong to the daemon.
    m_model.reset();
    m_daemon.reset();
    m_peer.reset();
}

QStringList MprisPlayersModelTest::names() const
{
    QStringList names;
    for (int row = 0; row < m_model->rowCount(); ++row)
        names.append(m_model->index(row).data(NameRole).toString());
    return names;
}

void MprisPlayersModelTest::keepsRowsSorted()
{
    const QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);

    report(*m_peer, R"({"playerList":["b","A","c","a"]})");
    // Ordered by character code, in which capitals come before small letters. That is also why "B"
    // precedes "a" below.
    QCOMPARE(names(), QStringList({"A", "a", "b", "c"}));

    report(*m_peer, R"({"playerList":["B","c","a"]})");
    // Neither signal brings news: "a" is listed already and "unknown" never was. A doubled or lost
    // row would show in names().
    Q_EMIT plugin()->playerAdded("a");
    Q_EMIT plugin()->playerRemoved("unknown");
    QCOMPARE(names(), QStringList({"B", "a", "c"}));
    // Rows must come and go singly. A reset would make a view build all its delegates anew.
    QCOMPARE(resets.size(), 0);
}

void MprisPlayersModelTest::offersPlayerAsRoles()
{
    report(*m_peer, R"({"player":"b","nowPlaying":"S","title":"T","artist":"Ar","album":"Al",)"
                    R"("albumArtUrl":"file:a","supportAlbumArtPayload":true,"length":9,"pos":4})");
    MprisPlayer *player = plugin()->player("b");
    // Set on the player itself and not reported by the peer, yet the volume role must show it.
    player->setVolume(40);
    const QModelIndex row = m_model->index(0);

    // Entry i belongs to role PlayerRole + i, so "playerName" is 257 and "setVolumeAllowed" is
    // 272. A new role has to be put at the matching place.
    const QList<QPair<QByteArray, QVariant>> roles{
        {"player", QVariant::fromValue<QObject *>(player)},
        {"playerName", "b"},
        {"isPlaying", false},
        {"song", "S"},
        {"title", "T"},
        {"artist", "Ar"},
        {"album", "Al"},
        {"albumArtUrl", player->albumArtUrl()},
        {"volume", 40},
        {"length", 9LL},
        {"position", 4LL},
        {"playAllowed", false},
        {"pauseAllowed", false},
        {"goNextAllowed", false},
        {"goPreviousAllowed", false},
        {"seekAllowed", false},
        {"setVolumeAllowed", true},
    };
    QCOMPARE(m_model->roleNames().size(), roles.size());
    for (int i = 0; i < roles.size(); ++i) {
        QCOMPARE(m_model->roleNames().value(PlayerRole + i), roles[i].first);
        QCOMPARE(row.data(PlayerRole + i), roles[i].second);
    }
    // 273 is the first number after the last role. Below it, row 1 is the first after the only
    // player, and reading either must give an invalid value.
    QVERIFY(!row.data(273).isValid());
    QVERIFY(!row.data(Qt::DisplayRole).isValid());
    QVERIFY(!m_model->data(m_model->index(1), NameRole).isValid());

    // One at a time, so that no switch can stand in for another.
    for (const auto &[key, role] : {std::pair{"isPlaying", 258},
                                    {"canPlay", 267},
                                    {"canPause", 268},
                                    {"canGoNext", 269},
                                    {"canGoPrevious", 270},
                                    {"canSeek", 271}}) {
        // Still being off here shows that none of the reports before has switched this role on as
        // well.
        QVERIFY2(!row.data(role).toBool(), key);
        report(*m_peer, R"({"player":"b",")" + QByteArray(key) + R"(":true})");
        QVERIFY2(row.data(role).toBool(), key);
    }
}

void MprisPlayersModelTest::marksChangedRow()
{
    report(*m_peer, R"({"playerList":["a","b"]})");
    const QSignalSpy changes(m_model.get(), &QAbstractItemModel::dataChanged);

    report(*m_peer, R"({"player":"b"})");
    report(*m_peer, R"({"player":"a"})");

    // Builds the arguments of one dataChanged signal. An empty list of roles means in Qt that any
    // of them may have changed.
    const auto change = [this](int row) {
        return QVariantList{m_model->index(row), m_model->index(row),
                            QVariant::fromValue(QVector<int>())};
    };
    // Sorted, "a" is row 0 and "b" is row 1, so the report about "b" comes first, as row 1. Each
    // report must mark its own row and no other.
    QCOMPARE(QList<QVariantList>(changes), QList({change(1), change(0)}));
}

void MprisPlayersModelTest::followsPluginLoading()
{
    // A delegate that is being torn down may still read its row and use its player.
    MprisPlayer *player = plugin()->player("b");
    // While the reset is announced, the row must no longer hand out the player, but the object
    // must still exist for stop(). As the player is the context, the connection ends with it.
    connect(m_model.get(), &QAbstractItemModel::modelAboutToBeReset, player, [this, player] {
        QVERIFY(!m_model->index(0).data(PlayerRole).isValid());
        player->stop();
    });
    const QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);

    // Unloading some other plugin must leave the model alone.
    device()->setPluginEnabled("tethra_ping", false);
    QCOMPARE(resets.size(), 0);

    device()->setPluginEnabled(PluginId, false);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(names(), QStringList());

    // The plugin starts afresh, so "b" must not come back beside the newly reported "c".
    device()->setPluginEnabled(PluginId, true);
    report(*m_peer, R"({"playerList":["c"]})");
    QCOMPARE(names(), QStringList("c"));
}

void MprisPlayersModelTest::switchesDevice()
{
    ScriptedPeer other("other", Credentials::named("other"));
    QVERIFY(other.pairWith(Sandbox::machine()));
    report(other, R"({"playerList":["c","b"]})");
    const QSignalSpy resets(m_model.get(), &QAbstractItemModel::modelReset);
    const QSignalSpy changes(m_model.get(), &QAbstractItemModel::dataChanged);

    m_model->setDeviceId("other");
    // The device is selected already, so this must not reset the model a second time.
    m_model->setDeviceId("other");
    // From here on the old device must have no effect, neither by its reports nor by losing its
    // plugin.
    report(*m_peer, R"({"player":"b","playerList":["d"]})");
    device()->setPluginEnabled(PluginId, false);

    QCOMPARE(names(), QStringList({"b", "c"}));
    QCOMPARE(resets.size(), 1);
    QCOMPARE(changes.size(), 0);

    m_model->setDeviceId("unknown");
    // An id that no device has is not kept but reads back as empty.
    QCOMPARE(m_model->deviceId(), "");
    QCOMPARE(names(), QStringList());
}

void MprisPlayersModelTest::outlivesItsDevice()
{
    const QPointer<Device> bound = device();
    // Neither paired nor linked, the device is given up by the daemon. That happens later, so the
    // pointer is polled.
    bound->unpair();
    m_peer->closeLink();
    TRY_VERIFY(!bound);

    QCOMPARE(names(), QStringList());
    // The rows are gone but the id stays, as it was valid when it was set.
    QCOMPARE(m_model->deviceId(), "desk");
    m_model->setDeviceId("unknown");
    QCOMPARE(m_model->deviceId(), "");
}

MOORLINE_TEST_MAIN(MprisPlayersModelTest)

#include "mprisplayersmodeltest.moc"
