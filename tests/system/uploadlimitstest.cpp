#include "tests/support/pairedtest.h"

#include <QElapsedTimer>

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr int MiB = 1024 * 1024;
/// More than the buffers of both kernels hold, so that a peer that stops reading stops the upload.
constexpr int LargeSize = 32'000'000;
/// The limits of an upload whose peer takes nothing, and of one that is never fetched.
constexpr int SilenceLimitMs = 30'000;
constexpr int FetchLimitMs = 120'000;

} // namespace

/// Peers that leave an upload hanging. The limits take half a minute and two minutes, so one
/// function waits for both at once.
class UploadLimitsTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void failsUploadsLeftHangingAndSendsNext();

private:
    void shareTo(const ScriptedPeer &receiver, const QString &name, int size);
};

void UploadLimitsTest::shareTo(const ScriptedPeer &receiver, const QString &name, int size)
{
    const QString file = writeFile(host().homePath(name), randomBytes(size));
    host().plugin(receiver.id(), "share").call("shareUrl", QUrl::fromLocalFile(file).toString());
}

void UploadLimitsTest::failsUploadsLeftHangingAndSendsNext()
{
    NotificationServer &screen = host().notifications();
    ScriptedPeer laptop("laptop", Credentials::named("laptop"));
    QVERIFY(laptop.pairWith(host()));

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
