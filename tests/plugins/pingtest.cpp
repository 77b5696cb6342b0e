#include "tests/support/rig.h"

class PingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void exportsBothForms();
    void sendsMessageOnlyWhenThereIsOne();
    void showsPing_data();
    void showsPing();

private:
    std::unique_ptr<Host> m_host;
    ScriptedPeer m_peer;
};

void PingTest::initTestCase()
{
    m_host = std::make_unique<Host>();
    QVERIFY(m_host->start());
    QVERIFY(m_peer.pairWith(*m_host));
}

void PingTest::cleanupTestCase()
{
    m_host.reset();
}

void PingTest::exportsBothForms()
{
    QCOMPARE(m_host->plugin(m_peer.id(), "ping").members(),
             QStringList({"method sendPing()", "method sendPing(s)"}));
}

void PingTest::sendsMessageOnlyWhenThereIsOne()
{
    const BusObject ping = m_host->plugin(m_peer.id(), "ping");
    ping.call("sendPing");
    ping.call("sendPing", "");
    ping.call("sendPing", "Grüße");

    QCOMPARE(m_peer.takeBody("tethra.ping"), json("{}"));
    QCOMPARE(m_peer.takeBody("tethra.ping"), json("{}"));
    QCOMPARE(m_peer.takeBody("tethra.ping"), json(R"({"message":"Grüße"})"));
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

    m_host->notifications().dismissAll();
    m_peer.send("tethra.ping", body);

    const ShownNotification shown = m_host->notifications().await("Desk");
    QCOMPARE(shown.body, text);
    QCOMPARE(shown.icon, "image://theme/icon-lock-information");
    QCOMPARE(shown.hints.value("x-nemo-preview-body").toString(), text);
}

MOORLINE_TEST_MAIN(PingTest)

#include "pingtest.moc"
