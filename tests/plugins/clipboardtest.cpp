#include "core/device.h"
#include "core/tethraplugin.h"
#include "tests/support/pairedtest.h"
#include "tests/support/testdaemon.h"

#include <QClipboard>
#include <QGuiApplication>

class ClipboardTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void pushesBackWhatItReceived_data();
    void pushesBackWhatItReceived();
    void sendsOnlyWhenPushed();
    void takesOnlyNewerTextFromConnectPacket();
};

void ClipboardTest::pushesBackWhatItReceived_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    const QString type = "tethra.clipboard";
    QTest::newRow("text") << type << QByteArray(R"({"content":"Grüße\n😀"})") << "Grüße\n😀";
    QTest::newRow("no content") << type << QByteArray("{}") << "";
    QTest::newRow("wrong type") << type << QByteArray(R"({"content":{"a":1}})") << "";
    QTest::newRow("peer connects")
        << type + ".connect" << QByteArray(R"({"content":"new","timestamp":9000000000000})")
        << "earlier";
}

void ClipboardTest::pushesBackWhatItReceived()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);

    peer().send("tethra.clipboard", R"({"content":"earlier"})");
    peer().send(type, body);
    QVERIFY(peer().sync());
    QVERIFY(peer().takeBodies("tethra.clipboard").isEmpty());

    plugin("moorline_clipboard").call("pushClipboard");
    QCOMPARE(peer().takeBody("tethra.clipboard"), QJsonObject({{"content", text}}));
}

void ClipboardTest::sendsOnlyWhenPushed()
{
    // Within this process, so that the test can copy as the user would.
    const TestDaemon daemon;
    ScriptedPeer desk;
    QVERIFY(desk.pairWith(Sandbox::machine()));
    const BusObject clipboard = Sandbox::machine().plugin(desk.id(), "moorline_clipboard");
    QCOMPARE(clipboard.members(), QStringList{"method pushClipboard()"});

    for (const char *text : {"one", "two"}) {
        QGuiApplication::clipboard()->setText(text);
        clipboard.call("pushClipboard");
    }
    QGuiApplication::clipboard()->setText("a password");

    QVERIFY(desk.sync());
    QCOMPARE(desk.takeBodies("tethra.clipboard"),
             QList<QJsonObject>({json(R"({"content":"one"})"), json(R"({"content":"two"})")}));
}

void ClipboardTest::takesOnlyNewerTextFromConnectPacket()
{
    const TestDaemon daemon;
    ScriptedPeer desk;
    QVERIFY(desk.pairWith(Sandbox::machine()));
    TethraPlugin *clipboard = daemon.deviceById(desk.id())->plugin("moorline_clipboard");
    const auto textAfter = [clipboard](const QString &content, qint64 timestamp) {
        clipboard->receivePacket(NetworkPacket("tethra.clipboard.connect",
                                               {{"content", content}, {"timestamp", timestamp}}));
        return QGuiApplication::clipboard()->text();
    };

    QCOMPARE(textAfter("first", 1000), "first");
    QCOMPARE(textAfter("as old", 1000), "first");
    QCOMPARE(textAfter("newer", 1001), "newer");
    Sandbox::machine().plugin(desk.id(), "moorline_clipboard").call("pushClipboard");
    QCOMPARE(textAfter("older than the push", 1002), "newer");
}

MOORLINE_TEST_MAIN(ClipboardTest)

#include "clipboardtest.moc"
