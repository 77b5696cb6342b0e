/*
 * Tests the two models that list commands as rows of key, name and command: RemoteCommandsModel
 * shows what the peer offers, and CommandsModel edits what this side offers to the peer.
 * offerCommands() plays the peer's part for the first, and takeOwnCommands() shows what the second
 * has caused to be sent. Both lists travel as JSON text inside a packet of the same type, so one
 * set of data serves for both models.
 */
#include "interfaces/commandsmodel.h"
#include "interfaces/remotecommandsmodel.h"
#include "tests/support/clienttest.h"
#include "tests/support/modeltools.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

constexpr char ListPacket[] = "tethra.runcommand";
// Appears in the models as the single row "k|Lock|lock".
constexpr char LockOnly[] = R"({"k":{"name":"Lock","command":"lock"}})";

QStringList rows(const QAbstractItemModel &model)
{
    return rowsOf(model, {"key", "name", "command"});
}

} // namespace

class CommandModelsTest : public ClientTest
{
    Q_OBJECT

    void offerCommands(const QString &list)
    {
        // The list is a string that holds JSON, not a nested object, so text that is not JSON can
        // be sent as well.
        peer().send(ListPacket, QJsonObject{{"commandList", list}});
        // The packet has to arrive before the news of it can cross the bus, so the two are waited
        // for in this order.
        QVERIFY(peer().sync());
        syncBus();
    }

    // Parses the text, so that comparisons do not depend on its spacing or the order of its keys.
    QJsonObject takeOwnCommands()
    {
        return json(peer().takeBody(ListPacket)["commandList"].toString().toUtf8());
    }

private Q_SLOTS:
    void readsAList_data();
    void readsAList();
    void remoteListFollowsTheServiceAndTheDeviceId();
    void editsReachThePeer();
    void editsNothingWithoutADevice();
};

void CommandModelsTest::readsAList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QStringList>("expected");

    // Sent with b1 first and expected with a7 first: rows go by key and not by their place in the
    // text.
    QTest::newRow("in key order")
        << R"({"b1":{"name":"Off","command":"halt"},"a7":{"name":"Tür","command":"lock"}})"
        << QStringList{"a7|Tür|lock", "b1|Off|halt"};
    // A member that is no object still gives a row, with name and command empty, and a name that
    // is a number counts as empty.
    QTest::newRow("odd members") << R"({"a":"text","b":{"name":7,"command":"x"}})"
                                 << QStringList{"a||", "b||x"};
    QTest::newRow("empty") << "{}" << QStringList();
    QTest::newRow("array") << R"([{"name":"x"}])" << QStringList();
    QTest::newRow("not JSON") << "{nonsense" << QStringList();
}

void CommandModelsTest::readsAList()
{
    QFETCH(QString, list);
    QFETCH(QStringList, expected);

    // The model starts with one row, so a list that cannot be read must clear it and not merely
    // add nothing.
    offerCommands(LockOnly);
    RemoteCommandsModel remote;
    const QAbstractItemModelTester tester(&remote);
    remote.setDeviceId("desk");
    QCOMPARE(rows(remote), QStringList("k|Lock|lock"));
    offerCommands(list);
    QCOMPARE(rows(remote), expected);

    TethraPluginConfig("desk", "tethra_runcommand").set("commands", list.toUtf8());
    CommandsModel own;
    own.setDeviceId("desk");
    QCOMPARE(rows(own), expected);
}

void CommandModelsTest::remoteListFollowsTheServiceAndTheDeviceId()
{
    RemoteCommandsModel model;
    const QAbstractItemModelTester tester(&model);
    const QSignalSpy counts(&model, &RemoteCommandsModel::rowsChanged);
    const QSignalSpy ids(&model, &RemoteCommandsModel::deviceIdChanged);
    model.setDeviceId("desk");
    offerCommands(LockOnly);
    // The new list raised no rowsChanged, while the loss of the service below raises one.
    QCOMPARE(counts.size(), 0);

    setServiceRegistered(false);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(counts.size(), 1);
    // Has to come before the call that warns. A message that is announced here and does not come
    // fails the test.
    QTest::ignoreMessage(QtWarningMsg, "dbus interface not valid");
    model.setDeviceId("desk");

    setServiceRegistered(true);
    QCOMPARE(rows(model), QStringList("k|Lock|lock"));

    model.setDeviceId("nobody");
    QCOMPARE(model.rowCount(), 0);
    // Desk, desk again and nobody: setting the same id once more is announced too.
    QCOMPARE(ids.size(), 3);

    model.setDeviceId("desk");
    QCOMPARE(model.rowCount(), 1);
    QTest::ignoreMessage(QtWarningMsg, "dbus interface not valid");
    // A hyphen is not allowed in a D-Bus object path, hence the warning. "nobody" makes a valid
    // path with no object behind it, and passes without one.
    model.setDeviceId("no-path");
    QCOMPARE(model.rowCount(), 0);
}

void CommandModelsTest::editsReachThePeer()
{
    // Takes the empty list that the peer has already been sent, so that the next call finds the
    // one that follows the change.
    QCOMPARE(takeOwnCommands(), json("{}"));
    TethraPluginConfig("desk", "tethra_runcommand").set("commands", QByteArray(LockOnly));
    QCOMPARE(takeOwnCommands(), json(LockOnly));

    CommandsModel model;
    const QAbstractItemModelTester tester(&model);
    model.setDeviceId("desk");
    model.addCommand("Grüße", "echo \"a, b\"");
    // The new command is appended after "k", though its key begins with an underscore and sorts
    // before it.
    const QString key = model.index(1).data(0).toString();
    QVERIFY(QRegularExpression("^_[0-9a-f_]{36}_$").match(key).hasMatch());
    const QJsonObject added{{"name", "Grüße"}, {"command", "echo \"a, b\""}};
    QCOMPARE(takeOwnCommands(), QJsonObject({{"k", json(LockOnly)["k"]}, {key, added}}));

    model.setDeviceId("desk");
    // Setting the id again loads the list in key order, which moves Lock from row 0 to row 1.
    QCOMPARE(rowsOf(model, {"name"}), QStringList({"Grüße", "Lock"}));

    // With two rows, -1 and 2 lie just outside the range and must remove nothing, or the list
    // taken at the end would lack the added command.
    model.removeCommand(-1);
    model.removeCommand(2);
    syncBus();
    model.removeCommand(1);
    QCOMPARE(takeOwnCommands(), QJsonObject({{key, added}}));
}

void CommandModelsTest::editsNothingWithoutADevice()
{
    CommandsModel model;
    model.setDeviceId("desk");
    model.addCommand("Lock", "lock");

    model.setDeviceId({});
    QCOMPARE(model.rowCount(), 0);
    model.addCommand("Off", "halt");

    model.setDeviceId("desk");
    // "Off" was added while no device was set, and must have been neither sent to desk nor kept
    // for later.
    QCOMPARE(rowsOf(model, {"name"}), QStringList("Lock"));
}

MOORLINE_TEST_MAIN(CommandModelsTest)

#include "commandmodelstest.moc"
