#include "tests/support/pairedtest.h"

class PingTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void exportsBothForms();
    void sendsMessageOnlyWhenThereIsOne();
    void showsPing_data();
    void showsPing();
};

void PingTest::exportsBothForms()
{
    QCOMPARE(plugin("ping").members(), QStringList({"method sendPing()", "method sendPing(s)"}));
}

void PingTest::sendsMessageOnlyWhenThereIsOne()
{
    const BusObject ping = plugin("ping");
    ping.call("sendPing");
    ping.call("sendPing", "");
    ping.call("sendPing", "Grüße");

    QCOMPARE(peer().takeBody("tethra.ping"), json("{}"));
    QCOMPARE(peer().takeBody("tethra.ping"), json("{}"));
    QCOMPARE(peer().takeBody("tethra.ping"), json(R"({"message":"Grüße"})"));
}

void PingTest::showsPing_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << QByteArray("{}") << "Ping!";
    QTest::newRow("text") << QByteArray(R"({"message":"Lunch?"})") << "Lunch?";
    QTest::newRow("number") << QByteArray(R"({"message":42})") << "42";
    QTest::newRow("object") << QByteArray(R"({"message":{}})") << "";
}

void PingTest::showsPing()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);

    peer().send("tethra.ping", body);

    const ShownNotification shown = host().notifications().await("Desk");
    QCOMPARE(shown.body, text);
    QCOMPARE(shown.icon, "image://theme/icon-lock-information");
    QCOMPARE(shown.hints.value("x-nemo-preview-body").toString(), text);
}

MOORLINE_TEST_MAIN(PingTest)

#include "pingtest.moc"
