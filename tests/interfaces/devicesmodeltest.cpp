/*
 * Follows DevicesModel and its two proxies while peers link, pair, rename themselves and leave,
 * and while the service itself goes and comes back. The fixture provides one device, "desk",
 * already paired and linked, and linkPeer() adds others. A status is a sum of 1 for paired and 2
 * for reachable, so "Desk|3" is both, 2 is a stranger within reach and 1 a paired device that is
 * away. The model learns of changes over the bus, so the tests poll with TRY_COMPARE, or call
 * syncBus() where they must show that nothing more came.
 */
#include "interfaces/devicesmodel.h"
#include "core/device.h"
#include "interfaces/devicespluginfilterproxymodel.h"
#include "tests/support/clienttest.h"
#include "tests/support/modeltools.h"

#include <QAbstractItemModelTester>
#include <QJSEngine>
#include <QSignalSpy>
#include <QStandardItemModel>

namespace {

QStringList rows(const QAbstractItemModel &model)
{
    return rowsOf(model, {"display", "status"});
}

// Returns once the daemon knows the device, though a model may hear of it later. The caller owns
// the peer.
std::unique_ptr<ScriptedPeer> linkPeer(const QString &id, const QString &name)
{
    auto peer = std::make_unique<ScriptedPeer>(id);
    // The identity is told when the link is made, so the name has to be set before connecting.
    peer->setIdentityValue("deviceName", name);
    if (!peer->connectTo(Sandbox::machine())
        || !waitUntil([&id] { return Daemon::instance()->deviceById(id); }))
        failTest("Cannot link " + id);
    return peer;
}

} // namespace

class DevicesModelTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void describesADevice();
    void followsAPeersLife();
    void announcesANewName();
    void listsADeviceOnce();
    void filtersByStatus();
    void holdsDiscoveryModeWhileShowingReachableDevices();
    void followsTheService();
    void emptiesOnAnErrorAnswer();
    void lendsItsWrappersToScripts();
    void sortsByStatusAndDescendingName();
    void sortsAnotherSourceTheUsualWay();
    void filtersByPlugin();
};

void DevicesModelTest::describesADevice()
{
    DevicesModel model;
    TRY_COMPARE(model.property("count"), 1);

    const QModelIndex desk = model.index(0);
    // Roles are given as numbers here, so a role that changes its number shows up. Those from 256
    // on are the model's own, as Qt::UserRole is 256.
    QCOMPARE(desk.data(0), "Desk");
    QCOMPARE(desk.data(1).userType(), QMetaType::QIcon);
    QCOMPARE(desk.data(3), "Device trusted and connected");
    QCOMPARE(desk.data(13), QSize(0, 32));
    // Status 3 is 1 for paired and 2 for reachable. It has the number of Qt::InitialSortOrderRole,
    // not one of the model's own.
    QCOMPARE(desk.data(14), 3);
    QCOMPARE(desk.data(256), "desk");
    QCOMPARE(desk.data(257), daemon().deviceById("desk")->statusIconName());
    QCOMPARE(desk.data(258).value<QObject *>(), model.getDevice(0));
    QCOMPARE(model.roleNames()[258], "device");
    QCOMPARE(rowsOf(model, {"deviceId", "iconName"}), QStringList("desk|laptopconnected"));

    // With one row, -1 and 1 are the nearest rows outside the range.
    QCOMPARE(model.getDevice(-1), nullptr);
    QCOMPARE(model.getDevice(1), nullptr);
    QCOMPARE(model.rowForDevice("nobody"), -1);
}

void DevicesModelTest::followsAPeersLife()
{
    DevicesModel model;
    const QAbstractItemModelTester tester(&model);
    TRY_COMPARE(rows(model), QStringList("Desk|3"));
    // Made after the first row has come, so that desk is not counted.
    const QSignalSpy counts(&model, &DevicesModel::rowsChanged);
    QSignalSpy changes(&model, &DevicesModel::dataChanged);
    // Gives the row of the latest change since the last call, or -1 if there was none, and forgets
    // the changes so that each step is judged by itself.
    const auto takeChangedRow = [&changes] {
        syncBus();
        const int row = changes.isEmpty() ? -1 : changes.last().first().toModelIndex().row();
        changes.clear();
        return row;
    };

    const auto attic = linkPeer("attic", "Attic");
    TRY_COMPARE(rows(model), QStringList({"Desk|3", "Attic|2"}));
    QCOMPARE(model.index(1).data(Qt::ToolTipRole), "Device not trusted");
    // Becomes null when the wrapper is deleted, which the end of the test expects to happen along
    // with its row.
    const QPointer<QObject> wrapper = model.getDevice(1);

    QVERIFY(attic->pairWith(machine()));
    QCOMPARE(takeChangedRow(), 1);

    attic->setIdentityValue("deviceName", "Loft");
    // Linking anew with another name must change the row in place, and not add a second one for
    // the same id.
    QVERIFY(attic->connectTo(machine()));
    TRY_COMPARE(rows(model), QStringList({"Desk|3", "Loft|3"}));
    QCOMPARE(takeChangedRow(), 1);

    attic->closeLink();
    // The device is paired, so its row outlives the link and falls from 3 to 1.
    TRY_COMPARE(rows(model), QStringList({"Desk|3", "Loft|1"}));
    QCOMPARE(takeChangedRow(), 1);
    QCOMPARE(model.index(1).data(Qt::ToolTipRole), "Device disconnected");

    // Takes away the 1 that was left, and a device neither paired nor reachable has no row.
    model.getDevice(1)->unpair();
    TRY_COMPARE(rows(model), QStringList("Desk|3"));
    QVERIFY(!wrapper);
    // Attic came and Attic went. The changes of name and status in between do not alter the number
    // of rows.
    QCOMPARE(counts.size(), 2);
}

void DevicesModelTest::announcesANewName()
{
    DevicesModel model;
    TRY_COMPARE(model.rowCount(), 1);
    const QSignalSpy changes(&model, &DevicesModel::dataChanged);

    // A peer renames itself by linking anew, which may be announced as a change by itself.
    Q_EMIT daemon().deviceById("desk")->nameChanged("Desk");
    syncBus();
    // The name is the same as before, so the model passes the news on without comparing, and does
    // so once.
    QCOMPARE(changes.size(), 1);
}

void DevicesModelTest::listsADeviceOnce()
{
    DevicesModel model;
    TRY_COMPARE(model.rowCount(), 1);
    // Announces a device that already has its row.
    Q_EMIT daemon().deviceAdded("desk");
    syncBus();
    QCOMPARE(model.rowCount(), 1);
}

void DevicesModelTest::filtersByStatus()
{
    const auto stranger = linkPeer("stranger", "Stranger");
    DevicesModel model;
    const QAbstractItemModelTester tester(&model);

    model.setDisplayFilter(DevicesModel::Reachable);
    syncBus();
    QCOMPARE(rows(model), QStringList({"Desk|3", "Stranger|2"}));
    peer().closeLink();
    TRY_COMPARE(rows(model), QStringList("Stranger|2"));
    QVERIFY(peer().connectTo(machine()));
    // Desk lost its row when it went, so it comes back behind Stranger and not in its old place.
    TRY_COMPARE(rows(model), QStringList({"Stranger|2", "Desk|3"}));

    // With both bits set a device must have both: Stranger with 2 is left out, and Desk with 3
    // stays.
    model.setDisplayFilter(DevicesModel::Reachable | DevicesModel::Paired);
    TRY_COMPARE(rows(model), QStringList("Desk|3"));
    const auto other = linkPeer("other", "Other");
    syncBus();
    QCOMPARE(rows(model), QStringList("Desk|3"));
    QVERIFY(other->pairWith(machine()));
    // Other was already linked and gains its row by pairing alone.
    TRY_COMPARE(rows(model), QStringList({"Desk|3", "Other|3"}));

    peer().closeLink();
    TRY_COMPARE(rows(model), QStringList("Other|3"));
    model.setDisplayFilter(DevicesModel::Paired);
    // Setting a filter fetches the list again, so Desk, which had no row a moment ago, is first
    // once more.
    TRY_COMPARE(rows(model), QStringList({"Desk|1", "Other|3"}));
}

void DevicesModelTest::holdsDiscoveryModeWhileShowingReachableDevices()
{
    {
        DevicesModel model;
        QVERIFY(!daemon().isDiscoveringDevices());
        // 2 and 3 contain the bit for reachable devices and turn discovery on, while 0 and 1 turn
        // it off. The last value leaves it on, so that the model's end has something to let go of.
        for (const int filter : {2, 1, 3, 0, 2}) {
            model.setDisplayFilter(filter);
            QCOMPARE(daemon().isDiscoveringDevices(), filter >= 2);
        }
    }
    QVERIFY(!daemon().isDiscoveringDevices());

    // The claim is the process's, so one model lets go of it for all.
    DevicesModel first;
    DevicesModel second;
    first.setDisplayFilter(DevicesModel::Reachable);
    second.setDisplayFilter(DevicesModel::Reachable);
    second.setDisplayFilter(DevicesModel::NoFilter);
    QVERIFY(!daemon().isDiscoveringDevices());
}

void DevicesModelTest::followsTheService()
{
    setServiceRegistered(false);
    // One message is expected from the constructor and, below, another from setting the filter.
    // Each call of ignoreMessage covers one.
    QTest::ignoreMessage(QtWarningMsg, "dbus interface not valid");
    DevicesModel model;
    const QAbstractItemModelTester tester(&model);
    QTest::ignoreMessage(QtWarningMsg, "dbus interface not valid");
    model.setDisplayFilter(DevicesModel::Reachable);
    syncBus();

    // The second round shows that the model still follows the service after having lost it once.
    for (int round = 0; round < 2; ++round) {
        setServiceRegistered(true);
        TRY_COMPARE(rows(model), QStringList("Desk|3"));
        // The filter was set while there was no service, so the model has to ask for discovery by
        // itself when the service appears.
        QVERIFY(daemon().isDiscoveringDevices());
        const QPointer<QObject> wrapper = model.getDevice(0);

        setServiceRegistered(false);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!wrapper);
    }

    // The daemon's signals reach the model again once the service is back.
    setServiceRegistered(true);
    TRY_COMPARE(model.rowCount(), 1);
    const auto attic = linkPeer("attic", "Attic");
    TRY_COMPARE(rows(model), QStringList({"Desk|3", "Attic|2"}));
}

void DevicesModelTest::emptiesOnAnErrorAnswer()
{
    DevicesModel model;
    TRY_COMPARE(model.rowCount(), 1);

    // The service keeps its name and loses its object, so the call is answered with an error and
    // does not go unanswered.
    QDBusConnection::sessionBus().unregisterObject(machine().daemon().path);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^error while refreshing device list"));
    // The filter is not a new one, but setting it makes the model fetch the list again.
    model.setDisplayFilter(DevicesModel::NoFilter);
    TRY_COMPARE(model.rowCount(), 0);
}

void DevicesModelTest::lendsItsWrappersToScripts()
{
    // The parent matters: a script engine takes ownership of an object without one, and would then
    // delete this model, which lives on the stack.
    DevicesModel model(this);
    TRY_COMPARE(model.rowCount(), 1);
    const QPointer<QObject> wrapper = model.getDevice(0);
    {
        // The engine ends with this block and deletes what it owns. The wrappers that it was
        // handed must not be among that, as the last check shows.
        QJSEngine engine;
        engine.globalObject().setProperty("model", engine.newQObject(&model));
        QCOMPARE(engine.evaluate("model.getDevice(0).name").toString(), "Desk");
        engine.evaluate("model.getDevice(0).pluginCall('ping', 'sendPing')");
    }
    QCOMPARE(peer().takeBody("tethra.ping"), json("{}"));
    QVERIFY(wrapper);
}

void DevicesModelTest::sortsByStatusAndDescendingName()
{
    DevicesModel model;
    // As QML makes it.
    DevicesSortProxyModel sorted;
    sorted.setSourceModel(&model);
    const QAbstractItemModelTester tester(&sorted);

    const auto zed = linkPeer("a", "Zed");
    const auto attic = linkPeer("b", "attic");
    // At equal status the names descend by character code: "a" is 97 and "Z" is 90, so attic
    // precedes Zed. The ids "a" and "b" would give the opposite order.
    TRY_COMPARE(rows(sorted), QStringList({"Desk|3", "attic|2", "Zed|2"}));

    QVERIFY(zed->pairWith(machine()));
    // Pairing lifts Zed from 2 to 3, and there it precedes Desk, again by descending name.
    TRY_COMPARE(rows(sorted), QStringList({"Zed|3", "Desk|3", "attic|2"}));
    zed->closeLink();
    TRY_COMPARE(rows(sorted), QStringList({"Desk|3", "attic|2", "Zed|1"}));
}

void DevicesModelTest::sortsAnotherSourceTheUsualWay()
{
    QStandardItemModel model;
    for (const int status : {2, 1, 3}) {
        auto *item = new QStandardItem(QString::number(status));
        // By status these items would come out as 3, 2, 1. The ascending order expected below
        // shows that the role is not used when the source is no DevicesModel.
        item->setData(status, DevicesModel::StatusModelRole);
        model.appendRow(item);
    }

    DevicesSortProxyModel sorted;
    sorted.setSourceModel(&model);
    QCOMPARE(rowsOf(sorted, {"display"}), QStringList({"1", "2", "3"}));

    DevicesPluginFilterProxyModel filtered;
    filtered.setSourceModel(&model);
    // No plugin filter is set, and still no row of such a source is let through.
    QCOMPARE(filtered.rowCount(), 0);
}

void DevicesModelTest::filtersByPlugin()
{
    const auto stranger = linkPeer("stranger", "Stranger");
    DevicesModel model;
    // The model given here becomes the source, so no call of setSourceModel is needed.
    auto *filtered = new DevicesPluginFilterProxyModel(&model);
    const QAbstractItemModelTester tester(filtered);
    filtered->setPluginFilter("tethra_ping");
    // Stranger is linked but not paired, and has no row until the pairing below.
    TRY_COMPARE(rows(*filtered), QStringList("Desk|3"));

    QVERIFY(stranger->pairWith(machine()));
    // Both have status 3, so Stranger comes before Desk by the descending order of names.
    TRY_COMPARE(rows(*filtered), QStringList({"Stranger|3", "Desk|3"}));
}

MOORLINE_TEST_MAIN(DevicesModelTest)

#include "devicesmodeltest.moc"
