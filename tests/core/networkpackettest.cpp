/*
 * Checks how a packet is written to and read from one line of JSON, and how a byte stream is cut
 * into such lines. Everything happens in memory: a NetworkPacket is built or parsed, then compared
 * with exact text or values. The slots ending in _data fill the tables from which the slots of the
 * same name draw one case per run.
 */
#include "core/networkpacket.h"
#include "core/backends/linebuffer.h"
#include "tests/support/rig.h"

#include <QBuffer>
#include <QRegularExpression>

class NetworkPacketTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesOneCompactLine();
    void readsPayloadSize_data();
    void readsPayloadSize();
    void keepsWhatLineDoesNotSet();
    void sanitizesDeviceId_data();
    void sanitizesDeviceId();
    void defaultStandsInForAbsentKeyOnly();
    void cutsLinesWhereverPiecesEnd();
};

void NetworkPacketTest::writesOneCompactLine()
{
    // The newline in the value has to come out as a backslash and an n, because a raw one would
    // end the line early.
    NetworkPacket np("tethra.ping", {{"message", "a\nb"}});
    const QByteArray head = R"({"body":{"message":"a\nb"},"id":")" + np.id().toLatin1() + "\",";
    const QByteArray tail = "\"type\":\"tethra.ping\"}\n";

    // A payload of size 0 leaves no trace in the line. Both -1 and a positive size bring
    // payloadSize and payloadTransferInfo, the latter even when it is empty.
    np.setPayload(QSharedPointer<QBuffer>::create(), 0);
    QCOMPARE(np.serialize(), head + tail);

    np.setPayloadSize(-1);
    QCOMPARE(np.serialize(), head + R"("payloadSize":-1,"payloadTransferInfo":{},)" + tail);

    // Too large for 32 bits, and it must be written in full digits, not with an exponent.
    np.setPayloadSize(5'000'000'000);
    np.setPayloadTransferInfo({{"port", 1739}});
    QCOMPARE(np.serialize(),
             head + R"("payloadSize":5000000000,"payloadTransferInfo":{"port":1739},)" + tail);
}

void NetworkPacketTest::readsPayloadSize_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("size");

    // The size in the body counts when payloadSize is -1, not when payloadSize is absent, so the 7
    // is ignored here.
    QTest::newRow("absent") << R"({"body":{"size":7}})" << 0LL;
    QTest::newRow("beyond 4 GiB") << R"({"payloadSize":5000000000})" << 5'000'000'000LL;
    QTest::newRow("as text") << R"({"payloadSize":"12"})" << 12LL;
    QTest::newRow("unknown") << R"({"payloadSize":-1})" << -1LL;
    QTest::newRow("in the body") << R"({"payloadSize":-1,"body":{"size":4096}})" << 4096LL;
    // Once the body has a size it replaces the -1, so text that is no number gives 0 rather than
    // unknown.
    QTest::newRow("no number in the body") << R"({"payloadSize":-1,"body":{"size":"x"}})" << 0LL;
}

void NetworkPacketTest::readsPayloadSize()
{
    QFETCH(QString, line);

    NetworkPacket np;
    QVERIFY(NetworkPacket::unserialize(line.toUtf8(), &np));
    QTEST(np.payloadSize(), "size");
}

void NetworkPacketTest::keepsWhatLineDoesNotSet()
{
    const QVariantMap body{{"kept", true}};
    NetworkPacket np("old", body);
    np.setPayloadTransferInfo({{"port", 1}});

    // An object cut short is refused, while an array is valid JSON and is accepted without setting
    // anything.
    QVERIFY(!NetworkPacket::unserialize(R"({"type":"new")", &np));
    QVERIFY(NetworkPacket::unserialize("[1]", &np));
    QCOMPARE(np.type(), "old");

    // Expected warnings must be announced before the call that logs them, and QTest fails the test
    // if one does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^couldn't set .* body"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^missing property .* \"extra\""));
    QVERIFY(
        NetworkPacket::unserialize(R"({"id":1700000000000,"body":3,"extra":1,"type":"new"})", &np));
    QCOMPARE(np.id(), "1700000000000");
    QCOMPARE(np.type(), "new");
    QCOMPARE(np.body(), body);
    // Unlike the body, the transfer info is not kept when the line has none: the port set above is
    // gone.
    QVERIFY(np.payloadTransferInfo().isEmpty());
}

void NetworkPacketTest::sanitizesDeviceId_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("id");

    // Each character replaced gives one underscore, so "/../" becomes four.
    QTest::newRow("punctuation") << R"("a-b c/../D_9")"
                                 << "a_b_c____D_9";
    // Three underscores for three characters: the surrogate pair counts once.
    QTest::newRow("not ASCII") << R"("\u00e4\u0000\ud83d\ude00z")"
                               << "___z";
    QTest::newRow("half a surrogate pair") << R"("../\ud800/x")"
                                           << "_____x";
    QTest::newRow("no text") << "{}"
                             << "";
}

void NetworkPacketTest::sanitizesDeviceId()
{
    QFETCH(QString, value);

    NetworkPacket np;
    QVERIFY(NetworkPacket::unserialize(R"({"body":{"deviceId":)" + value.toUtf8() + "}}", &np));
    QTEST(np.bodyValue<QString>("deviceId"), "id");
}

void NetworkPacketTest::defaultStandsInForAbsentKeyOnly()
{
    const NetworkPacket np("type", {{"text", "12"}, {"map", QVariantMap()}});
    QCOMPARE(np.bodyValue<int>("absent", 5), 5);
    QCOMPARE(np.bodyValue<int>("text", 5), 12);
    // The key is present, so a value that cannot be converted gives 0 and not the default 5.
    QCOMPARE(np.bodyValue<int>("map", 5), 0);
}

void NetworkPacketTest::cutsLinesWhereverPiecesEnd()
{
    // These are 15 bytes, of which the two empty lines are dropped, leaving 13. Taking two lines
    // of 4 bytes each leaves the 5 of "three", which has no newline yet. Cutting at 0 and at 15
    // also tries an empty piece.
    const QByteArray stream = "one\n\n\ntwo\nthree";
    for (int cut = 0; cut <= stream.size(); ++cut) {
        LineBuffer buffer;
        buffer.append(stream.left(cut));
        buffer.append(stream.mid(cut));

        QCOMPARE(buffer.size(), 13);
        QCOMPARE(buffer.takeLine(), "one\n");
        QCOMPARE(buffer.takeLine(), "two\n");
        QVERIFY(!buffer.hasLines());
        QCOMPARE(buffer.size(), 5);
    }
}

MOORLINE_TEST_MAIN(NetworkPacketTest)

#include "networkpackettest.moc"
