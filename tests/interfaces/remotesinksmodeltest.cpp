#include "interfaces/remotesinksmodel.h"
#include "tests/support/clienttest.h"
#include "tests/support/modeltools.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

constexpr char RequestPacket[] = "tethra.systemvolume.request";
constexpr char TwoSinks[] = R"({"sinkList":[
    {"name":"tv","description":"Television","maxVolume":100,"volume":20,"muted":true},
    {"name":"desk","volume":5}]})";

QStringList rows(const RemoteSinksModel &model)
{
    return rowsOf(model, {"name", "description", "maxVolume", "volume", "muted"});
}

} // namespace

class RemoteSinksModelTest : public ClientTest
{
    Q_OBJECT

    void report(const QByteArray &body)
    {
        peer().send("tethra.systemvolume", json(body));
        QVERIFY(peer().sync());
        syncBus();
    }

private Q_SLOTS:
    void readsTheList();
    void changesARowOnlyWhenThePeerReports_data();
    void changesARowOnlyWhenThePeerReports();
    void keepsBlankRowsWhileTheWrapperIsNotValid();
};

void RemoteSinksModelTest::readsTheList()
{
    report(TwoSinks);
    RemoteSinksModel model;
    const QAbstractItemModelTester tester(&model);
    model.setDeviceId("desk");
    QCOMPARE(rows(model), QStringList({"tv|Television|100|20|true", "desk||0|5|false"}));

    report(R"({"sinkList":[7,{"name":"x","volume":"loud"}]})");
    QCOMPARE(rows(model), QStringList({"||0|0|false", "x||0|0|false"}));
    report(R"({"sinkList":{"name":"x"}})");
    QCOMPARE(model.rowCount(), 0);

    report(TwoSinks);
    model.setDeviceId("nobody");
    QCOMPARE(model.rowCount(), 0);
}

void RemoteSinksModelTest::changesARowOnlyWhenThePeerReports_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("volume") << 3 << QVariant(40) << QByteArray(R"({"name":"desk","volume":40})");
    QTest::newRow("muted") << 4 << QVariant(true) << QByteArray(R"({"name":"desk","muted":true})");
}

void RemoteSinksModelTest::changesARowOnlyWhenThePeerReports()
{
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, body);

    RemoteSinksModel model;
    const QAbstractItemModelTester tester(&model);
    model.setDeviceId("desk");
    report(TwoSinks);
    peer().takeBodies(RequestPacket);
    const QSignalSpy changes(&model, &RemoteSinksModel::dataChanged);
    const QModelIndex desk = model.index(1);

    QVERIFY(!model.setData(desk, value, RemoteSinksModel::MaxVolumeRole));
    QVERIFY(!model.setData({}, value, role));
    QVERIFY(model.setData(desk, value, role));
    QCOMPARE(peer().takeBody(RequestPacket), json(body));
    report(R"({"name":"unknown","volume":40,"muted":true})");
    QVERIFY(desk.data(role) != value);

    report(body);
    QCOMPARE(desk.data(role), value);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().at(0), desk);
    QCOMPARE(changes.first().at(2).value<QVector<int>>(), QVector<int>{role});
}

void RemoteSinksModelTest::keepsBlankRowsWhileTheWrapperIsNotValid()
{
    report(TwoSinks);
    RemoteSinksModel model;
    const QAbstractItemModelTester tester(&model);
    model.setDeviceId("desk");

    QTest::ignoreMessage(QtWarningMsg, "dbus interface not valid");
    setServiceRegistered(false);
    QCOMPARE(rows(model), QStringList({"||||", "||||"}));
    QVERIFY(!model.setData(model.index(0), 1, RemoteSinksModel::VolumeRole));

    report(R"({"sinkList":[{"name":"new"}]})");
    setServiceRegistered(true);
    QCOMPARE(rows(model), QStringList("new||0|0|false"));
    report(R"({"name":"new","volume":7})");
    QCOMPARE(rows(model), QStringList("new||0|7|false"));

    // An id that makes no object path gives a wrapper that never reaches the daemon.
    QTest::ignoreMessage(QtWarningMsg, "dbus interface not valid");
    model.setDeviceId("no-path");
    QCOMPARE(rows(model), QStringList("||||"));
    QVERIFY(!model.setData(model.index(0), 1, RemoteSinksModel::VolumeRole));
}

MOORLINE_TEST_MAIN(RemoteSinksModelTest)

#include "remotesinksmodeltest.moc"
