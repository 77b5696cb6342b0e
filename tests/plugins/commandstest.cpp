#include "tests/support/pairedtest.h"

namespace {

constexpr char List[] = "tethra.runcommand";
constexpr char Request[] = "tethra.runcommand.request";

} // namespace

/// Both sides of the same exchange: the peer's commands and the phone's own.
class CommandsTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void asksPeerToListRunAndEdit();
    void keepsPeersList();
    void sendsOwnListWhenAskedOrChanged();
    void runsOnlyConfiguredCommands();
    void opensSettingsWhenAsked();

private:
    void configure(const QString &commands);
};

void CommandsTest::configure(const QString &commands)
{
    host().setPluginSetting("desk", "tethra_runcommand", "commands", commands);
}

void CommandsTest::asksPeerToListRunAndEdit()
{
    const BusObject commands = plugin("remotecommands");
    QCOMPARE(commands.members(),
             QStringList({"method editCommands()", "method triggerCommand(s)",
                          "property canAddCommand: b read", "property commands: ay read",
                          "property deviceId: s read", "signal commandsChanged(ay)"}));

    commands.call("triggerCommand", "lock");
    commands.call("editCommands");
    QCOMPARE(peer().takeBody(Request), json(R"({"requestCommandList":true})"));
    QCOMPARE(peer().takeBody(Request), json(R"({"key":"lock"})"));
    QCOMPARE(peer().takeBody(Request), json(R"({"setup":true})"));
}

void CommandsTest::keepsPeersList()
{
    const BusObject commands = plugin("remotecommands");
    BusSpy changes(commands, "commandsChanged");
    QCOMPARE(commands.property("commands").toByteArray(), "{}");

    peer().send(List, R"({"commandList":"{ \"ä\": 1 }"})");
    peer().send(List, R"({"commandList":"{ \"ä\": 1 }"})");
    peer().send(List, R"({"commandList":{"k": {"name": "N"}}})");
    peer().send(List, R"({"commandList":[1],"canAddCommand":true})");
    peer().send(List, R"({"canAddCommand":false})");
    QVERIFY(peer().sync());

    QCOMPARE(changes.next().value(0).toByteArray(), R"({ "ä": 1 })");
    QCOMPARE(changes.next().value(0).toByteArray(), R"({"k":{"name":"N"}})");
    QCOMPARE(changes.next().value(0).toByteArray(), "{}");
    QVERIFY(commands.property("canAddCommand").toBool());
}

void CommandsTest::sendsOwnListWhenAskedOrChanged()
{
    QCOMPARE(peer().takeBody(List), json(R"({"commandList":"{}"})"));

    const QString commands = R"({"k": {"name": "Größe, bitte", "command": "touch ran"}})";
    configure(commands);
    QCOMPARE(peer().takeBody(List), QJsonObject({{"commandList", commands}}));

    peer().send(Request, R"({"requestCommandList":true,"key":"k"})");
    QCOMPARE(peer().takeBody(List), QJsonObject({{"commandList", commands}}));
    QVERIFY(!host().log().contains("Running:"));
}

void CommandsTest::runsOnlyConfiguredCommands()
{
    configure(R"({"k":{"name":"Greet","command":"echo Grüße $0 | tr -d e >> ran"},"odd":5})");

    ScriptedPeer stranger("stranger");
    QVERIFY(stranger.linkWith(host()));
    host().setPluginSetting("stranger", "tethra_runcommand", "commands",
                            R"({"k":{"command":"touch injected"}})");
    stranger.send(Request, R"({"key":"k"})");
    stranger.takePacket("tethra.pair");

    peer().send(Request, R"({"key":"touch injected"})");
    peer().send(Request, R"({"key":"odd"})");
    peer().send(Request, R"({"key":"k","command":"touch injected","setup":true})");

    TRY_COMPARE(readFile(host().homePath("ran")), "Grüß /bin/sh\n");
    QVERIFY(host().log().contains(R"("touch injected" is not a configured command)"));
    QVERIFY(!host().log().contains(R"(-c "touch injected")"));
}

void CommandsTest::opensSettingsWhenAsked()
{
    host().addProgram("tethra-settings", R"(echo "$*" >> calls)");
    peer().send(Request, R"({"setup":null})");
    TRY_COMPARE(readFile(host().homePath("calls")), "--args desk:tethra_runcommand\n");
}

MOORLINE_TEST_MAIN(CommandsTest)

#include "commandstest.moc"
