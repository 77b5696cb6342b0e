/*
 * Checks what becomes of a link while data comes in and when its socket ends, with one peer that
 * is paired and others that are strangers. What the paired peer sent before closing must still be
 * handled, however long its lines are, while a stranger gets refusals and is cut off once too much
 * waits in either direction. The tests act through a peer and look at the effect from the host's
 * side, in its notifications, its log and the device's properties.
 */
#include "tests/support/pairedtest.h"

namespace {

constexpr int MiB = 1024 * 1024;

QStringList bodiesOf(const QList<ShownNotification> &notifications)
{
    QStringList bodies;
    for (const ShownNotification &notification : notifications)
        bodies.append(notification.body);
    return bodies;
}

} // namespace

class LanLinkTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void handlesEveryLineSentBeforeClosing();
    void fetchesPayloadAnnouncedBeforeClosing();
    void survivesReplacementOfItsSocket();
    void takesLinesOfAnyLengthFromPairedPeer();
    void dropsWronglyAnnouncedPayload_data();
    void dropsWronglyAnnouncedPayload();
    void givesStrangerNothingButRefusal();
    void closesStrangerThatPilesUpData_data();
    void closesStrangerThatPilesUpData();
    void closesStrangerThatReadsNoAnswers();
};

void LanLinkTest::handlesEveryLineSentBeforeClosing()
{
    QStringList messages;
    for (int i = 0; i < 20; ++i) {
        messages.append(QString::number(i));
        // After each ping come an empty line and one that is not JSON. Neither may stop the pings
        // behind it, and the bodies must appear in the order sent.
        peer().send("tethra.ping", QJsonObject{{"message", messages.last()}});
        peer().sendRaw("\nnot JSON\n");
    }
    peer().closeLink();

    TRY_COMPARE(bodiesOf(host().notifications().onScreen()), messages);
}

void LanLinkTest::fetchesPayloadAnnouncedBeforeClosing()
{
    // Enough lines ahead of it that the announcement is read only after the socket has closed.
    for (int i = 0; i < 200; ++i)
        peer().send("tethra.sftp.request");
    const PayloadServer *payload =
        peer().announcePayload("tethra.share.request", {{"filename", "late"}}, 10);
    peer().closeLink();

    // The download itself ends with the link, which takes the device's plugins along.
    TRY_VERIFY(payload->wasContacted());
}

void LanLinkTest::survivesReplacementOfItsSocket()
{
    // Set up before the second link, so that even a short change to unreachable and back would be
    // seen.
    BusSpy reachability(device(), "reachableChanged");

    // The same device links once more, and its first socket is closed in favour of the new one.
    ScriptedPeer again;
    QVERIFY(again.linkWith(host()) && again.sync());
    TRY_VERIFY(!peer().isConnected());

    QVERIFY(device().property("isTrusted").toBool());
    QVERIFY(reachability.isEmpty());
}

void LanLinkTest::takesLinesOfAnyLengthFromPairedPeer()
{
    // One line of more than 48 MiB, far beyond the 1 MiB at which a stranger is closed. The answer
    // shows that it was read to its end.
    peer().send("tethra.sftp.request", R"({"padding":")" + QByteArray(48 * MiB, 'x') + "\"}");
    QVERIFY(!peer().takePacket("tethra.sftp").isEmpty());
}

void LanLinkTest::dropsWronglyAnnouncedPayload_data()
{
    QTest::addColumn<QString>("announcement");
    QTest::addColumn<QString>("warning");

    // Each row has one fault only: here the port is given and the size is wrong, below the size is
    // fine and the port is missing.
    QTest::newRow("size below -1") << R"("payloadSize":-2,"payloadTransferInfo":{"port":1739})"
                                   << "impossible payload size -2";
    QTest::newRow("no port") << R"("payloadSize":10)"
                             << "no transfer information";
}

void LanLinkTest::dropsWronglyAnnouncedPayload()
{
    QFETCH(QString, announcement);
    QFETCH(QString, warning);

    // The row's text goes beside the body, at the top level of the packet, where size and transfer
    // information belong.
    peer().sendRaw(R"({"type":"tethra.share.request","body":{"filename":"a"},)"
                   + announcement.toUtf8() + "}\n");
    // The host must have handled the line by now, or the absence of a message in its log would
    // prove nothing.
    QVERIFY(peer().sync());

    QVERIFY(host().log().contains(warning));
    QVERIFY(!host().log().contains("Start receiving file"));
}

void LanLinkTest::givesStrangerNothingButRefusal()
{
    ScriptedPeer stranger("stranger");
    QVERIFY(stranger.linkWith(host()));

    const PayloadServer *payload =
        stranger.announcePayload("tethra.share.request", {{"filename", "a"}}, 10);
    stranger.send("tethra.ping");
    // One refusal for the announcement and one for the ping.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(stranger.takeBody("tethra.pair"), json(R"({"pair":false})"));

    QVERIFY(peer().sync());
    QVERIFY(!payload->wasContacted());
    QVERIFY(host().notifications().onScreen().isEmpty());
}

void LanLinkTest::closesStrangerThatPilesUpData_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // One byte over 1 MiB without a line end. The other row has lines of three bytes, 3 MiB in
    // all, so short lines must count together.
    QTest::newRow("endless line") << QByteArray(MiB + 1, 'x');
    QTest::newRow("waiting lines") << QByteArray("{}\n").repeated(MiB);
}

void LanLinkTest::closesStrangerThatPilesUpData()
{
    QFETCH(QByteArray, bytes);

    ScriptedPeer stranger("stranger");
    QVERIFY(stranger.linkWith(host()));
    stranger.sendRaw(bytes);

    TRY_VERIFY(!stranger.isConnected());
    QVERIFY(host().log().contains("is not paired and piles up data"));
    // The paired peer's link must have outlived the stranger's.
    QVERIFY(peer().sync());
}

void LanLinkTest::closesStrangerThatReadsNoAnswers()
{
    // With the usual buffers, the kernels would swallow answers for minutes.
    const auto shrink =
        host().launch("sh", {"-c", "echo 4096 4096 4096 >/proc/sys/net/ipv4/tcp_wmem"});
    // Has to be done before the stranger links, since a socket takes its buffer sizes from this
    // setting when it is made.
    QCOMPARE(shrink->awaitExit(), 0);

    ScriptedPeer stranger("stranger");
    QVERIFY(stranger.linkWith(host()));
    // With the blocked signals, these keep the stranger from reading: the system holds little for
    // it, Qt takes one byte at most, and nothing reacts to that byte. So the answers pile up at
    // the host.
    stranger.socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    stranger.socket()->setReadBufferSize(1);
    stranger.socket()->blockSignals(true);

    // A tenth of the limit, and each line is answered with more than twenty times its size.
    stranger.sendRaw(QByteArray("{}\n").repeated(MiB / 30));
    // Asks the host, because a stranger that reads nothing may not notice that its link has ended.
    QVERIFY(waitUntil(
        [this] {
            return !host().device("stranger").exists()
                && host().log().contains("is not paired and piles up data");
        },
        6 * PatienceMs));
}

MOORLINE_TEST_MAIN(LanLinkTest)

#include "lanlinktest.moc"
