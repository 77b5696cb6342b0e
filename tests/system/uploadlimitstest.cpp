#include "core/protocol.h"
#include "tests/support/pairedtest.h"

#include <QElapsedTimer>

#include <list>

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr int MiB = 1024 * 1024;
/// More than the buffers of both kernels hold, so that a peer that stops reading stops the upload.
constexpr int LargeSize = 32'000'000;
/// The limits of an upload whose peer takes nothing, and of one that is never fetched.
constexpr int SilenceLimitMs = 30'000;
constexpr int FetchLimitMs = 120'000;

} // namespace

/// Peers that leave an upload hanging, and hosts that leave it nowhere to go. The limits take half
/// a minute and two minutes, so one function waits for all of them at once.
class UploadLimitsTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void failsUploadsLeftHangingAndSendsNext();

private:
    void shareTo(const ScriptedPeer &receiver, const QString &name, int size);
    static void shareTo(const Host &sender, const ScriptedPeer &receiver, const QString &name,
                        int size);
    /// The text of the notice of a failed upload, if there is one.
    static QString failureOn(Host &machine);
};

QString UploadLimitsTest::failureOn(Host &machine)
{
    for (const ShownNotification &shown : machine.notifications().onScreen()) {
        if (shown.summary == "Upload failed")
            return shown.body;
    }
    return {};
}

void UploadLimitsTest::shareTo(const ScriptedPeer &receiver, const QString &name, int size)
{
    shareTo(host(), receiver, name, size);
}

void UploadLimitsTest::shareTo(const Host &sender, const ScriptedPeer &receiver,
                               const QString &name, int size)
{
    const QString file = writeFile(sender.homePath(name), randomBytes(size));
    sender.plugin(receiver.id(), "share").call("shareUrl", QUrl::fromLocalFile(file).toString());
}

void UploadLimitsTest::failsUploadsLeftHangingAndSendsNext()
{
    NotificationServer &screen = host().notifications();
    ScriptedPeer laptop("laptop", Credentials::named("laptop"));
    QVERIFY(laptop.pairWith(host()));

    // A Moorline whose host leaves the network in the middle of an upload.
    Host unplugged;
    ScriptedPeer leftBehind("left", Credentials::named("left"));
    QVERIFY(unplugged.start() && leftBehind.pairWith(unplugged));
    shareTo(unplugged, leftBehind, "cut", LargeSize);
    const auto cutReader = leftBehind.connectToPayload(leftBehind.takePacket(Share));
    cutReader->setReadBufferSize(MiB);
    TRY_VERIFY(cutReader->bytesAvailable() >= MiB);
    unplugged.unplug();

    // A Moorline on whose host another program holds every payload port.
    Host crowded;
    ScriptedPeer tablet("tablet", Credentials::named("tablet"));
    QVERIFY(crowded.start() && tablet.pairWith(crowded));
    auto squatters = crowded.holdPorts(Protocol::FirstPayloadPort, Protocol::LastPayloadPort);
    QElapsedTimer sinceCrowded;
    sinceCrowded.start();
    shareTo(crowded, tablet, "portless", 1000);

    shareTo(peer(), "stalled", LargeSize);
    const auto reader = peer().connectToPayload(peer().takePacket(Share));
    reader->setReadBufferSize(MiB);
    TRY_VERIFY(reader->bytesAvailable() >= MiB);
    shareTo(laptop, "ignored", 1000);
    laptop.takePacket(Share);
    QElapsedTimer sinceOffer;
    sinceOffer.start();
    shareTo(peer(), "after stalled", 10);
    shareTo(laptop, "after ignored", 20);

    const auto failures = [&screen] { return screen.summariesOnScreen().count("Upload failed"); };
    QVERIFY(waitUntil([&] { return failures() == 1; }, SilenceLimitMs + PatienceMs));
    // The device had gone by then, which is what the user can act on.
    TRY_COMPARE(failureOn(unplugged),
                "Could not send cut to Desk: The device went away before the file was sent");
    const QJsonObject next = peer().takePacket(Share);
    QCOMPARE(next["body"]["filename"].toString(), "after stalled");
    QCOMPARE(peer().fetchPayload(next), randomBytes(10));
    QVERIFY(laptop.sync() && laptop.takeBodies(Share).isEmpty());

    // A peer may ask its user first, who has this long to answer.
    QVERIFY(waitUntil([&] { return failures() == 2; }, FetchLimitMs + PatienceMs));
    QVERIFY(sinceOffer.elapsed() > FetchLimitMs - PatienceMs);
    const QJsonObject nextForLaptop = laptop.takePacket(Share);
    QCOMPARE(nextForLaptop["body"]["filename"].toString(), "after ignored");
    QCOMPARE(laptop.fetchPayload(nextForLaptop), randomBytes(20));

    // It ends with its own limit, which counts from the first attempt to get a port.
    TRY_COMPARE(failureOn(crowded), "Could not send portless to Desk: No network port was free to "
                                    "send the file within 120 seconds");
    QVERIFY(sinceCrowded.elapsed() >= FetchLimitMs);
    QVERIFY(tablet.sync() && tablet.takeBodies(Share).isEmpty());
    squatters.clear();
    shareTo(crowded, tablet, "after portless", 30);
    QCOMPARE(tablet.fetchPayload(tablet.takePacket(Share)), randomBytes(30));
    crowded.notifications().await("Upload succeeded");

    TRY_COMPARE(screen.summariesOnScreen().count("Upload succeeded"), 2);
    QMap<QString, QString> outcomes;
    for (const ShownNotification &shown : screen.onScreen()) {
        if (shown.summary.startsWith("Upload"))
            outcomes.insert(shown.body, shown.summary);
    }
    const QMap<QString, QString> expected{
        {"Could not send stalled to Desk: The device took nothing of the file for 30 seconds",
         "Upload failed"},
        {"Could not send ignored to Desk: The device did not fetch the file within 120 seconds",
         "Upload failed"},
        {"after stalled to Desk", "Upload succeeded"},
        {"after ignored to Desk", "Upload succeeded"},
    };
    QCOMPARE(outcomes, expected);
    QVERIFY(peer().sync() && laptop.sync());
}

MOORLINE_TEST_MAIN(UploadLimitsTest)

#include "uploadlimitstest.moc"
