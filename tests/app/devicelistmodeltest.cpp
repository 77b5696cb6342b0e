#include "app/src/models/devicelistmodel.h"
#include "core/device.h"
#include "core/tethraconfig.h"
#include "tests/support/rig.h"
#include "tests/support/testdaemon.h"

#include <QAbstractItemModelTester>

using Moorline::DeviceListModel;

namespace {

QVariant value(const DeviceListModel &model, int row, const QByteArray &role)
{
    return model.index(row).data(model.roleNames().key(role, -1));
}

QStringList ids(const DeviceListModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(value(model, row, "id").toString());
    return result;
}

/// What a view shows of a row if it reads only the roles that it is told have changed.
class RowView : public QObject
{
public:
    RowView(const DeviceListModel &model, int row)
    {
        const auto read = [this, &model, row](const QVector<int> &roles) {
            for (const int role : roles)
                m_values.insert(model.roleNames().value(role), model.index(row).data(role));
        };
        read(model.roleNames().keys().toVector());
        connect(
            &model, &DeviceListModel::dataChanged, this,
            [read, row](const QModelIndex &first, const QModelIndex &, const QVector<int> &roles) {
                if (first.row() == row)
                    read(roles);
            });
    }

    QVariant operator[](const QByteArray &role) const { return m_values.value(role); }

private:
    QHash<QByteArray, QVariant> m_values;
};

void trust(const QString &id, const QString &type = "desktop")
{
    QVERIFY(TethraConfig::instance().storeTrustedDevice(id, id.toUpper(), type,
                                                        Credentials::named(id).certificate));
}

} // namespace

class DeviceListModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsKnownDevicesById();
    void choosesIconByType_data();
    void choosesIconByType();
    void followsStrangerThatComesAndGoes();
    void announcesChangesOfState();
    void ignoresAnnouncementsThatChangeNothing();
    void discoversWhileAnyModelLives();
    void outlivesDaemon();
};

void DeviceListModelTest::listsKnownDevicesById()
{
    trust("tv");
    trust("attic");
    const TestDaemon daemon;
    DeviceListModel model;
    const QAbstractItemModelTester tester(&model);

    const QHash<int, QByteArray> roles{{256, "name"},           {257, "id"},
                                       {258, "iconUrl"},        {259, "trusted"},
                                       {260, "reachable"},      {261, "hasPairingRequests"},
                                       {262, "waitsForPairing"}};
    QCOMPARE(model.roleNames(), roles);
    QCOMPARE(ids(model), QStringList({"attic", "tv"}));
    QCOMPARE(value(model, 1, "name"), "TV");
    QCOMPARE(value(model, 1, "trusted"), true);
    QCOMPARE(value(model, 1, "reachable"), false);
    QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(model.index(2), DeviceListModel::NameRole).isValid());
}

void DeviceListModelTest::choosesIconByType_data()
{
    QTest::addColumn<QString>("icon");

    QTest::newRow("phone") << "phone";
    QTest::newRow("smartphone") << "phone";
    QTest::newRow("tablet") << "tablet";
    QTest::newRow("laptop") << "computer";
    QTest::newRow("Phone") << "computer";
}

void DeviceListModelTest::choosesIconByType()
{
    QFETCH(QString, icon);
    trust("device", QTest::currentDataTag());
    const TestDaemon daemon;
    const DeviceListModel model;

    QCOMPARE(value(model, 0, "iconUrl"), QUrl("image://theme/icon-m-" + icon));
}

void DeviceListModelTest::followsStrangerThatComesAndGoes()
{
    trust("tv");
    const TestDaemon daemon;
    DeviceListModel model;
    const QAbstractItemModelTester tester(&model);

    for (int visit = 0; visit < 2; ++visit) {
        ScriptedPeer peer;
        QVERIFY(peer.linkWith(Sandbox::machine()));
        TRY_COMPARE(ids(model), QStringList({"tv", "desk"}));

        peer.closeLink();
        TRY_COMPARE(ids(model), QStringList({"tv"}));
    }
}

void DeviceListModelTest::announcesChangesOfState()
{
    trust("attic");
    const TestDaemon daemon;
    DeviceListModel model;
    const QAbstractItemModelTester tester(&model);
    ScriptedPeer peer;
    QVERIFY(peer.linkWith(Sandbox::machine()));
    TRY_COMPARE(model.rowCount(), 2);
    Device *device = daemon.deviceById(peer.id());
    const RowView row(model, 1);

    device->requestPair();
    QCOMPARE(row["waitsForPairing"], true);
    peer.send("tethra.pair", R"({"pair":false})");
    TRY_COMPARE(row["waitsForPairing"], false);

    peer.send("tethra.pair", R"({"pair":true})");
    TRY_COMPARE(row["hasPairingRequests"], true);
    QCOMPARE(row["trusted"], false);
    device->acceptPairing();
    TRY_COMPARE(row["trusted"], true);
    QCOMPARE(row["hasPairingRequests"], false);

    peer.closeLink();
    TRY_COMPARE(row["reachable"], false);

    peer.setIdentityValue("deviceName", "Study");
    QVERIFY(peer.connectTo(Sandbox::machine()));
    TRY_COMPARE(row["reachable"], true);
    QCOMPARE(row["name"], "Study");
}

void DeviceListModelTest::ignoresAnnouncementsThatChangeNothing()
{
    trust("tv");
    TestDaemon daemon;
    DeviceListModel model;
    const QAbstractItemModelTester tester(&model);

    QTest::ignoreMessage(QtDebugMsg, "we have already device with id \"tv\"");
    Q_EMIT daemon.deviceAdded("tv");
    QTest::ignoreMessage(QtDebugMsg, "no device with id \"new\"");
    Q_EMIT daemon.deviceAdded("new");
    QTest::ignoreMessage(QtDebugMsg, "no device with id \"old\"");
    Q_EMIT daemon.deviceRemoved("old");

    QCOMPARE(ids(model), QStringList({"tv"}));
}

void DeviceListModelTest::discoversWhileAnyModelLives()
{
    const TestDaemon daemon;
    auto first = std::make_unique<DeviceListModel>();
    auto second = std::make_unique<DeviceListModel>();

    first.reset();
    QVERIFY(daemon.isDiscoveringDevices());
    second.reset();
    QVERIFY(!daemon.isDiscoveringDevices());
}

void DeviceListModelTest::outlivesDaemon()
{
    trust("attic");
    trust("tv");
    auto daemon = std::make_unique<TestDaemon>();
    DeviceListModel model;
    const QAbstractItemModelTester tester(&model);

    // A view may take a last look at a row whose device is already destroyed.
    QVariantList lastSeen;
    connect(&model, &DeviceListModel::rowsAboutToBeRemoved, this,
            [&](const QModelIndex &, int row) { lastSeen.append(value(model, row, "name")); });
    daemon.reset();

    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(lastSeen, QVariantList({QVariant(), QVariant()}));
}

MOORLINE_TEST_MAIN(DeviceListModelTest)

#include "devicelistmodeltest.moc"
