#include "tests/support/contactsdatabase.h"
#include "tests/support/delayedlink.h"
#include "tests/support/pairedtest.h"

#include <QJsonArray>

namespace {

constexpr int MB = 1000 * 1000;
constexpr char Share[] = "tethra.share.request";
constexpr char Clipboard[] = "tethra.clipboard";
constexpr char Notification[] = "tethra.notification";
constexpr char VCards[] = "tethra.contacts.response_vcards";
/// 100 Mbit/s, a good wireless network.
constexpr qint64 LinkBandwidth = 12'500'000;
constexpr int FileSize = 50 * MB;
constexpr int Contacts = 20'000;
constexpr int Notifications = 1000;
constexpr int TextSize = 10 * MB;
constexpr int ClipboardSize = 20 * MB;
/// Logged for the bus's answer to the request to become a monitor of notifications.
constexpr char Monitoring[] = "DBUS_MESSAGE_TYPE_METHOD_RETURN";

} // namespace

/// A phone that is busy for a second, with a peer that reads all of it at once.
class BusyLinkTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void deliversBusySecondWhole();

private:
    void prepareHost() override;
    void notify(int number);
};

void BusyLinkTest::prepareHost()
{
    ContactsDatabase(host()).add(ContactsDatabase::generate(Contacts));
    writeFile(host().configPath("desk/config"),
              "[Plugins]\nmoorline_sendnotificationsEnabled=true\n");
}

/// From a connection of its own, as another application's.
void BusyLinkTest::notify(int number)
{
    const QString address = host().environment().value("DBUS_SESSION_BUS_ADDRESS");
    BusObject{QDBusConnection::connectToBus(address, "application"),
              "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
              "org.freedesktop.Notifications"}
        .call("Notify", "Mail", 0U, "", QString("Mail %1").arg(number), "Lunch at noon?",
              QStringList{"default", "Open"}, QVariantMap{}, -1);
}

void BusyLinkTest::deliversBusySecondWhole()
{
    QVERIFY(host().awaitLog(Monitoring));
    const QByteArray file = randomBytes(FileSize);
    const QString filePath = writeFile(host().homePath("large"), file);
    const QString emptyPath = writeFile(host().homePath("empty"), {});
    const QString text(TextSize, u't');
    const QString clipboard(ClipboardSize, u'c');
    peer().send(Clipboard, QJsonObject{{"content", clipboard}});
    peer().send("tethra.contacts.request_all_uids_timestamps");
    const QJsonObject timestamps = peer().takeBody("tethra.contacts.response_uids_timestamps");
    QCOMPARE(timestamps["uids"].toArray().size(), Contacts);
    DelayedLink link(host(), std::chrono::milliseconds(1));
    link.limitBandwidth(LinkBandwidth);

    QElapsedTimer asking;
    asking.start();
    plugin("share").call("shareUrl", QUrl::fromLocalFile(filePath).toString());
    peer().send("tethra.contacts.request_vcards_by_uid", QJsonObject{{"uids", timestamps["uids"]}});
    for (int i = 0; i < Notifications; ++i)
        notify(i);
    plugin("share").call("shareText", text);
    plugin("share").call("shareUrl", QUrl::fromLocalFile(emptyPath).toString());
    plugin("moorline_clipboard").call("pushClipboard");
    qInfo("Asked for all in %lld ms", asking.elapsed());

    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), file);
    QCOMPARE(peer().takeBody(VCards)["uids"].toArray().size(), Contacts);
    for (int i = 0; i < Notifications; ++i)
        QCOMPARE(peer().takeBody(Notification)["title"].toString(), QString("Mail %1").arg(i));
    QCOMPARE(peer().takeBody(Share)["text"].toString(), text);
    QCOMPARE(peer().takeBody(Share)["filename"].toString(), "empty");
    QCOMPARE(peer().takeBody(Clipboard)["content"].toString(), clipboard);
    qInfo("All arrived in %lld ms", asking.elapsed());
    QVERIFY(peer().sync());
    QVERIFY(device().property("isReachable").toBool());
    QVERIFY(!host().log().contains("Closing the link"));
}

MOORLINE_TEST_MAIN(BusyLinkTest)

#include "busylinktest.moc"
