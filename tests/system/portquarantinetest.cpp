#include "core/protocol.h"
#include "tests/support/pairedtest.h"

#include <QTcpSocket>

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr char Notification[] = "tethra.notification";
/// That of an icon that the device does not fetch.
constexpr int AttachmentFetchLimitMs = 10'000;
constexpr auto QuarantineMs = std::chrono::milliseconds(Protocol::DoubtfulPortQuarantine).count();
/// Fewer than attachments may keep closed to a device.
constexpr int Icons = 8;

/// A paired peer on a Moorline of its own, on whose host another program holds every payload
/// port but the first.
struct Crowded
{
    explicit Crowded(const QString &peerId)
        : peer(peerId, Credentials::named(peerId))
    {
        if (!host.start() || !peer.pairWith(host))
            failTest("The host does not start, or does not pair");
        holders = host.holdPorts(Protocol::FirstPayloadPort + 1, Protocol::LastPayloadPort);
    }

    Host host;
    ScriptedPeer peer;
    std::list<std::unique_ptr<Process>> holders;
};

QString createFile(const Host &host, const QString &name, int size)
{
    return QUrl::fromLocalFile(writeFile(host.homePath(name), randomBytes(size))).toString();
}

void shareFile(const Host &host, const ScriptedPeer &receiver, const QString &name, int size)
{
    host.plugin(receiver.id(), "share").call("shareUrl", createFile(host, name, size));
}

/// The body of each outcome of an upload on screen, with its summary.
QMap<QString, QString> uploadOutcomes(Host &host)
{
    QMap<QString, QString> outcomes;
    for (const ShownNotification &shown : host.notifications().onScreen()) {
        if (shown.summary.startsWith("Upload") && shown.summary != "Uploading ...")
            outcomes.insert(shown.body, shown.summary);
    }
    return outcomes;
}

void notifyWithIcon(Host &host, const QString &summary, const QString &icon)
{
    // From a connection other than the server's, or the call would not pass through the bus.
    const QString address = host.environment().value("DBUS_SESSION_BUS_ADDRESS");
    BusObject{QDBusConnection::connectToBus(address, "application " + address),
              "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "org.freedesktop.Notifications"}
        .call("Notify", "Mail", 0U, icon, summary, "Lunch at noon?", QStringList(), QVariantMap(),
              -1);
}

bool isClosed(const Host &host, quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(host.address(), port);
    return !probe.waitForConnected(PatienceMs);
}

} // namespace

/// The one port that another program leaves free stays closed to a device for a while after an
/// offer that it may still act on. Its shares wait for that, since the port is sure to come.
class PortQuarantineTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void sendsEveryShareOnceQuarantineHasEnded();
};

/// The quarantines take two minutes, so one function waits for all of them at once.
void PortQuarantineTest::sendsEveryShareOnceQuarantineHasEnded()
{
    Crowded repeated("repeated");
    Crowded expired("expired");
    Crowded iconic("iconic");
    ScriptedPeer laptop("laptop", Credentials::named("laptop"));
    QVERIFY(laptop.pairWith(iconic.host));
    // Another program holds every port, and the device is away when the limit ends.
    Crowded away("away");
    auto lastHolder = away.host.holdPorts(Protocol::FirstPayloadPort, Protocol::FirstPayloadPort);

    // A file announced again on a new link and then fetched whole: the next waits for its port.
    repeated.host.plugin("repeated", "share")
        .call("shareUrls", QStringList({createFile(repeated.host, "one", 100),
                                        createFile(repeated.host, "two", 200)}));
    const QJsonObject first = repeated.peer.takePacket(Share);
    ScriptedPeer again("repeated", Credentials::named("repeated"));
    QVERIFY(again.linkWith(repeated.host));
    QCOMPARE(again.takePacket(Share), first);
    QCOMPARE(again.fetchPayload(first), randomBytes(100));

    // A share left to expire, and one behind it.
    shareFile(expired.host, expired.peer, "ignored", 10);
    expired.peer.takePacket(Share);
    shareFile(expired.host, expired.peer, "after ignored", 20);

    // Icons that the device does not fetch: the first takes the free port, the rest go without.
    iconic.host.device("iconic").call("setPluginEnabled", "moorline_sendnotifications", true);
    QVERIFY(iconic.host.awaitLog("DBUS_MESSAGE_TYPE_METHOD_RETURN"));
    const QString icon = writeFile(iconic.host.homePath("mail.png"), "bytes");
    int withIcon = 0;
    for (int i = 0; i < Icons; ++i) {
        notifyWithIcon(iconic.host, QString::number(i), icon);
        withIcon += iconic.peer.takePacket(Notification).contains("payloadTransferInfo");
    }
    QCOMPARE(withIcon, 1);
    QVERIFY(waitUntil([&] { return isClosed(iconic.host, Protocol::FirstPayloadPort); },
                      AttachmentFetchLimitMs + PatienceMs));
    QElapsedTimer sinceIcon;
    sinceIcon.start();
    shareFile(iconic.host, iconic.peer, "after icons", 30);
    // The port is free, and closed only to the device that may still fetch its icon.
    shareFile(iconic.host, laptop, "to laptop", 40);
    QCOMPARE(laptop.fetchPayload(laptop.takePacket(Share)), randomBytes(40));

    shareFile(away.host, away.peer, "portless", 50);
    QVERIFY(away.peer.sync());
    away.peer.closeLink();

    // Each waits for the end of its port's quarantine, and then has the whole limit to be
    // fetched in.
    const QJsonObject second = again.takePacket(Share, int(QuarantineMs) + PatienceMs);
    QCOMPARE(second["body"]["filename"].toString(), "two");
    QCOMPARE(second["payloadTransferInfo"]["port"].toInt(), Protocol::FirstPayloadPort);
    QCOMPARE(again.fetchPayload(second), randomBytes(200));

    const QJsonObject afterIcons = iconic.peer.takePacket(Share, int(QuarantineMs) + PatienceMs);
    QVERIFY(sinceIcon.elapsed() >= QuarantineMs - PatienceMs);
    QCOMPARE(iconic.peer.fetchPayload(afterIcons), randomBytes(30));

    QVERIFY(waitUntil([&] { return !uploadOutcomes(expired.host).isEmpty(); }, PatienceMs));
    QCOMPARE(uploadOutcomes(expired.host),
             (QMap<QString, QString>{{"Could not send ignored to Desk: The device did not fetch "
                                      "the file within 120 seconds",
                                      "Upload failed"}}));
    const QJsonObject afterIgnored = expired.peer.takePacket(Share, int(QuarantineMs) + PatienceMs);
    QCOMPARE(afterIgnored["body"]["filename"].toString(), "after ignored");
    QCOMPARE(expired.peer.fetchPayload(afterIgnored), randomBytes(20));

    const QMap<QString, QString> repeatedOutcomes{{"2 files to Desk", "Upload succeeded"}};
    TRY_COMPARE(uploadOutcomes(repeated.host), repeatedOutcomes);
    const QMap<QString, QString> iconicOutcomes{{"after icons to Desk", "Upload succeeded"},
                                                {"to laptop to Desk", "Upload succeeded"}};
    TRY_COMPARE(uploadOutcomes(iconic.host), iconicOutcomes);
    TRY_COMPARE(uploadOutcomes(expired.host).value("after ignored to Desk"), "Upload succeeded");
    const QMap<QString, QString> awayOutcomes{
        {"Could not send portless to Desk: The device went away before the file was sent",
         "Upload failed"}};
    TRY_COMPARE(uploadOutcomes(away.host), awayOutcomes);
}

MOORLINE_TEST_MAIN(PortQuarantineTest)

#include "portquarantinetest.moc"
