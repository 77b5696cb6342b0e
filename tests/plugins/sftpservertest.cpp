#include "tests/support/pairedtest.h"

class SftpServerTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void answersEachRequestOnceWithNothing();
};

void SftpServerTest::answersEachRequestOnceWithNothing()
{
    const QByteArrayList requests{R"({"startBrowsing":true})", R"({"startBrowsing":false})",
                                  R"({"startBrowsing":[]})", "{}"};
    for (const QByteArray &body : requests)
        peer().send("tethra.sftp.request", body);

    // ScriptedPeer::sync() relies on this very plugin, so another one marks the end.
    peer().send("tethra.ping");
    host().notifications().await("Desk");
    plugin("ping").call("sendPing");
    peer().takePacket("tethra.ping");

    QCOMPARE(peer().takeBodies("tethra.sftp"),
             QVector<QJsonObject>(requests.size(), json("{}")).toList());
}

MOORLINE_TEST_MAIN(SftpServerTest)

#include "sftpservertest.moc"
