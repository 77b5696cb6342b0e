#include "tests/support/pairedtest.h"

#include <QPoint>

namespace {

constexpr char Request[] = "tethra.mousepad.request";

} // namespace

/// The remote control and the remote keyboard, which share their packet type.
class RemoteInputTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void sendsPointerActionsInOrder();
    void sendsKeys();
    void passesOnEchoAndState();
};

void RemoteInputTest::sendsPointerActionsInOrder()
{
    const BusObject control = plugin("remotecontrol");
    QCOMPARE(control.members(), QStringList({"method moveCursor((ii))", "method scroll(ii)",
                                             "method sendCommand(sb)"}));

    control.call("moveCursor", QPoint(0, 0));
    control.call("moveCursor", QPoint(3, -4));
    control.call("scroll", 1, -2);
    control.call("sendCommand", "singleclick", false);

    QVERIFY(peer().sync());
    QCOMPARE(peer().takeBodies(Request),
             QList({json(R"({"dx":0,"dy":0})"), json(R"({"dx":3,"dy":-4})"),
                    json(R"({"dx":1,"dy":-2,"scroll":true})"), json(R"({"singleclick":false})")}));
}

void RemoteInputTest::sendsKeys()
{
    const BusObject keyboard = plugin("remotekeyboard");
    // On the bus, a trailing argument with a default is left out by calling a shorter form.
    QCOMPARE(keyboard.members(),
             QStringList({"method sendKeyPress(s)", "method sendKeyPress(si)",
                          "method sendKeyPress(sib)", "method sendKeyPress(sibb)",
                          "method sendKeyPress(sibbb)", "method sendKeyPress(sibbbb)",
                          "method sendQKeyEvent(a{sv})", "method sendQKeyEvent(a{sv}b)",
                          "method translateQtKey(i) -> i", "property remoteState: b read",
                          "signal keyPressReceived(sibbb)", "signal remoteStateChanged(b)"}));

    keyboard.call("sendQKeyEvent", QVariantMap{{"text", "no key"}});
    keyboard.call("sendKeyPress", "ä");
    keyboard.call("sendKeyPress", "", 14, false, false, true, false);
    keyboard.call(
        "sendQKeyEvent",
        QVariantMap{{"key", Qt::Key_Enter}, {"modifiers", int(Qt::SHIFT | Qt::CTRL | Qt::META)}});
    keyboard.call("sendQKeyEvent", QVariantMap{{"key", Qt::Key_A}, {"text", "a"}}, false);

    for (const char *body : {
             R"({"key":"ä","specialKey":0,"shift":false,"ctrl":false,"alt":false,"sendAck":true})",
             R"({"key":"","specialKey":14,"shift":false,"ctrl":false,"alt":true,"sendAck":false})",
             R"({"key":"","specialKey":12,"shift":true,"ctrl":true,"alt":false,"sendAck":true})",
             R"({"key":"a","specialKey":0,"shift":false,"ctrl":false,"alt":false,"sendAck":false})",
         }) {
        QCOMPARE(peer().takeBody(Request), json(body));
    }
    QCOMPARE(keyboard.call("translateQtKey", Qt::Key_F12).toInt(), 32);
    QCOMPARE(keyboard.call("translateQtKey", Qt::Key_Backtab).toInt(), 0);
}

void RemoteInputTest::passesOnEchoAndState()
{
    const BusObject keyboard = plugin("remotekeyboard");
    BusSpy echoes(keyboard, "keyPressReceived");
    BusSpy states(keyboard, "remoteStateChanged");

    peer().send("tethra.mousepad.echo", R"({"isAck":true})");
    peer().send("tethra.mousepad.echo", R"({"key":"unasked"})");
    peer().send("tethra.mousepad.echo",
                R"({"isAck":false,"key":"a","specialKey":4,"shift":2,"ctrl":true,"alt":[]})");
    for (const char *state : {R"({"state":true})", R"({"state":true})", "{}"})
        peer().send("tethra.mousepad.keyboardstate", state);

    QCOMPARE(states.next(), QVariantList{true});
    QCOMPARE(states.next(), QVariantList{false});
    QCOMPARE(keyboard.property("remoteState"), QVariant(false));
    QCOMPARE(echoes.next(), QVariantList({"a", 4, true, true, false}));
    QVERIFY(echoes.isEmpty());
    QCOMPARE(host().log().count("Invalid packet of type tethra.mousepad.echo"), 2);
}

MOORLINE_TEST_MAIN(RemoteInputTest)

#include "remoteinputtest.moc"
