#include "tests/support/pairedtest.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

constexpr char Share[] = "tethra.share.request";

} // namespace

class ShareTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void sendsEachForm();
    void reportsFileThatCannotBeSent_data();
    void reportsFileThatCannotBeSent();
    void namesOddUrlAsChosen_data();
    void namesOddUrlAsChosen();
    void givesStrangerOnPayloadPortNothing_data();
    void givesStrangerOnPayloadPortNothing();
    void countsBeyondFourGibibytes();

    void storesFileInsideIncomingFolder_data();
    void storesFileInsideIncomingFolder();
    void showsProgressThenOutcome();
    void choosesFormByPrecedence();
    void reportsBrokenDownload_data();
    void reportsBrokenDownload();
    void reportsFullDisk();
    void isNotHeldUpByStuckNotificationServer();

private:
    void shareFile(const QString &path);
    /// Whether a file goes each way, as it should after any failure.
    [[nodiscard]] bool transfersStillWork();
};

void ShareTest::shareFile(const QString &path)
{
    plugin("share").call("shareUrl", QUrl::fromLocalFile(path).toString());
}

bool ShareTest::transfersStillWork()
{
    host().notifications().dismissAll();
    peer().sendWithPayload(Share, {{"filename", "next"}}, "contents");
    host().notifications().await("Download succeeded");

    shareFile(host().downloadPath("next"));
    return peer().fetchPayload(peer().takePacket(Share)) == "contents"
        && host().notifications().await("Upload succeeded").id != 0;
}

void ShareTest::sendsEachForm()
{
    const BusObject share = plugin("share");
    QCOMPARE(share.members(), QStringList({"method openFile(s)", "method shareText(s)",
                                           "method shareUrl(s)", "method shareUrls(as)"}));

    const QString path = writeFile(host().homePath("a b.txt"), "four");
    share.call("shareText", "");
    share.call("shareUrls", QStringList{"https://example.org/1", "mailto:someone@example.org"});
    share.call("openFile", path);
    share.call("openFile", QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));

    QCOMPARE(peer().takeBody(Share), json(R"({"text":""})"));
    QCOMPARE(peer().takeBody(Share), QJsonObject({{"url", "https://example.org/1"}}));
    QCOMPARE(peer().takeBody(Share), QJsonObject({{"url", "mailto:someone@example.org"}}));
    QCOMPARE(peer().takeBody(Share), QJsonObject({{"url", path}}));
    QCOMPARE(peer().takeBody(Share),
             json(R"({"filename":"a b.txt","open":true,"numberOfFiles":1,"totalPayloadSize":4})"));
}

void ShareTest::reportsFileThatCannotBeSent_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing") << "missing"
                             << "Moorline"
                             << "does not exist";
    QTest::newRow("folder") << "folder"
                            << "Upload failed"
                            << "Not a regular file";
    QTest::newRow("named pipe") << "pipe"
                                << "Upload failed"
                                << "Not a regular file";
    QTest::newRow("not readable") << "forbidden"
                                  << "Upload failed"
                                  << "Access is not permitted";
}

void ShareTest::reportsFileThatCannotBeSent()
{
    QFETCH(QString, name);
    QFETCH(QString, summary);
    QFETCH(QString, reason);

    QVERIFY(QDir().mkdir(host().homePath("folder")));
    QCOMPARE(::mkfifo(qPrintable(host().homePath("pipe")), 0600), 0);
    // One of the few files that not even root may read.
    QVERIFY(QFile::link("/proc/sys/net/ipv4/route/flush", host().homePath("forbidden")));

    shareFile(host().homePath(name));
    QVERIFY(host().notifications().await(summary).body.endsWith(reason));
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());
    QVERIFY(transfersStillWork());
}

void ShareTest::namesOddUrlAsChosen_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("notices");

    // "{home}" stands for the URL of the home folder. The file "sm" is there, and a name cut at
    // the NUL would be its name.
    QTest::newRow("NUL") << "{home}/sm%00all.txt"
                         << QStringList{"Moorline: {home}/sm%00all.txt is not a valid file name"};
    QTest::newRow("no text") << "{home}/%FF.txt"
                             << QStringList{"Moorline: {home}/%FF.txt is not a valid file name"};
    QTest::newRow("no path") << "file:" << QStringList{"Moorline: file: names no file"};
    QTest::newRow("root") << "file:///"
                          << QStringList{"Uploading ...: / to Desk",
                                         "Upload failed: Could not send / to Desk: Could not read "
                                         "/: Not a regular file"};
}

void ShareTest::namesOddUrlAsChosen()
{
    QFETCH(QString, url);
    QFETCH(QStringList, notices);
    const QString home = QUrl::fromLocalFile(host().homePath()).toString();
    writeFile(host().homePath("sm"), "small");

    const int before = int(host().notifications().history().size());
    plugin("share").call("shareUrl", url.replace("{home}", home));
    host().notifications().await(notices.constLast().section(": ", 0, 0));
    QVERIFY(peer().sync() && peer().takeBodies(Share).isEmpty());

    QStringList shown;
    for (const ShownNotification &notice : host().notifications().history().mid(before)) {
        const QString text = notice.summary + ": " + notice.body;
        if (shown.isEmpty() || shown.constLast() != text)
            shown.append(text);
    }
    QCOMPARE(shown.join('\n'), notices.join('\n').replace("{home}", home));
    QVERIFY(transfersStillWork());
}

void ShareTest::givesStrangerOnPayloadPortNothing_data()
{
    QTest::addColumn<bool>("hasCertificate");

    QTest::newRow("other certificate") << true;
    QTest::newRow("no certificate") << false;
}

void ShareTest::givesStrangerOnPayloadPortNothing()
{
    QFETCH(bool, hasCertificate);

    ScriptedPeer stranger("stranger",
                          hasCertificate ? Credentials::generate("desk") : Credentials());
    QVERIFY(stranger.linkWith(host()));

    shareFile(writeFile(host().homePath("secret"), "secret"));
    const QJsonObject announcement = peer().takePacket(Share);
    QCOMPARE(stranger.fetchPayload(announcement), "");
    QCOMPARE(peer().fetchPayload(announcement), "secret");
    host().notifications().await("Upload succeeded");
    QVERIFY(transfersStillWork());
}

void ShareTest::countsBeyondFourGibibytes()
{
    constexpr qint64 Size = (4LL << 30) + 1000;
    const auto progressOf = [this](const QString &summary) {
        return host().notifications().await(summary).hints.value("x-nemo-progress").toDouble();
    };

    QVERIFY(QFile::resize(writeFile(host().homePath("sparse"), {}), Size));
    shareFile(host().homePath("sparse"));
    const QJsonObject announcement = peer().takePacket(Share);
    QCOMPARE(announcement["payloadSize"].toDouble(), double(Size));
    QCOMPARE(announcement["body"]["totalPayloadSize"].toDouble(), double(Size));

    // Cut to 32 bits, the size would be reached by these bytes.
    peer().announcePayload(Share, {{"filename", "big"}}, Size)->write(randomBytes(1000));
    TRY_COMPARE(progressOf("Downloading ..."), 1000.0 / Size);
}

void ShareTest::storesFileInsideIncomingFolder_data()
{
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<QString>("incomingPath");
    QTest::addColumn<QJsonValue>("filename");
    QTest::addColumn<QString>("stored");

    const QJsonValue absent(QJsonValue::Undefined);
    QTest::newRow("upwards") << "Desk"
                             << "" << QJsonValue("../../a") << "Downloads/....a";
    QTest::newRow("absolute") << "Desk"
                              << "" << QJsonValue("/etc/a") << "Downloads/etca";
    QTest::newRow("points") << "Desk"
                            << "" << QJsonValue("..") << "Downloads/_";
    QTest::newRow("no text") << "Desk"
                             << "" << QJsonValue(QJsonObject()) << "Downloads/_";
    QTest::newRow("no name") << "../Desk"
                             << "" << absent << "Downloads/..Desk";
    QTest::newRow("relative folder") << "Desk"
                                     << "Inbox" << QJsonValue("a") << "Downloads/Inbox/a";
    QTest::newRow("folder per device") << "Desk"
                                       << "~/from/%1" << QJsonValue("a") << "from/Desk/a";
    QTest::newRow("hostile device name") << "../../x"
                                         << "~/from/%1" << QJsonValue("a") << "from/....x/a";
}

void ShareTest::storesFileInsideIncomingFolder()
{
    QFETCH(QString, deviceName);
    QFETCH(QString, incomingPath);
    QFETCH(QJsonValue, filename);
    QFETCH(QString, stored);

    if (!incomingPath.isEmpty()) {
        host().setPluginSetting("desk", "moorline_share", "incoming_path",
                                incomingPath.replace("~", host().homePath()));
    }
    peer().setIdentityValue("deviceName", deviceName);
    QVERIFY(peer().linkWith(host()) && peer().sync());

    QJsonObject body;
    body.insert("filename", filename);
    peer().sendWithPayload(Share, body, "contents");
    host().notifications().await("Download succeeded");

    QCOMPARE(filesBelow(host().homePath()).filter(QRegularExpression("^[^.]")),
             QStringList{stored});
    QCOMPARE(readFile(host().homePath(stored)), "contents");
}

void ShareTest::showsProgressThenOutcome()
{
    NotificationServer &screen = host().notifications();
    PayloadServer *payload =
        peer().announcePayload(Share, {{"filename", "a"}, {"open", true}}, 200);
    payload->write(randomBytes(50));

    TRY_COMPARE(screen.await("Downloading ...").hints.value("x-nemo-progress").toDouble(), 0.25);
    const ShownNotification progress = screen.await("Downloading ...");
    QCOMPARE(progress.body, "a from Desk");
    QCOMPARE(progress.hints.value("x-nemo-preview-summary").toString(), "Download started");
    QCOMPARE(progress.actions.value(0), "default");
    QVERIFY(!host().log().contains("openDocument()"));

    payload->write(randomBytes(150));
    const ShownNotification outcome = screen.await("Download succeeded");
    QCOMPARE(outcome.id, progress.id);
    QCOMPARE(outcome.hints.value("x-nemo-preview-body").toString(), "a from Desk");
    QVERIFY(outcome.actions.isEmpty());
    QVERIFY(host().awaitLog("openDocument() for 'file://" + host().downloadPath("a")));
}

void ShareTest::choosesFormByPrecedence()
{
    peer().send(Share, R"({"open":true})");
    peer().send(Share, R"({"url":"--option"})");
    peer().send(Share, R"({"filename":"none","text":"words","url":"tel:1"})");
    peer().send(Share, R"({"filename":"none","url":"tel:2"})");
    peer().sendWithPayload(Share, {{"filename", "file"}, {"text", "other words"}}, "contents");
    host().notifications().await("Download succeeded");

    const QString log = host().log();
    QCOMPARE(log.count("Empty share received"), 1);
    QCOMPARE(log.count("openDocument()"), 1);
    QCOMPARE(log.count("openUrl()"), 1);
    QVERIFY(log.contains("openUrl() for 'tel:2'"));
    QCOMPARE(filesBelow(host().downloadPath()), QStringList{"file"});
}

void ShareTest::reportsBrokenDownload_data()
{
    QTest::addColumn<QString>("mishap");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    QTest::newRow("cut") << "cut"
                         << "Download failed"
                         << "Could not receive a from Desk: Early end of input stream";
    QTest::newRow("refused") << "refused"
                             << "Download failed"
                             << "Could not receive a from Desk: Read error";
    QTest::newRow("no port") << "no port"
                             << "Download failed"
                             << "Could not receive a from Desk: Read error";
    QTest::newRow("impostor") << "impostor"
                              << "Download failed"
                              << "Could not receive a from Desk: Read error";
    // The download goes on without the link, and ends by what becomes of its own connection.
    QTest::newRow("link lost") << "link lost"
                               << "Download failed"
                               << "Could not receive a from Desk: Early end of input stream";
}

void ShareTest::reportsBrokenDownload()
{
    QFETCH(QString, mishap);
    QFETCH(QString, summary);
    QFETCH(QString, body);

    PayloadServer payload(mishap == "impostor" ? Credentials::generate("desk")
                                               : peer().credentials());
    const int port = payload.serverPort() + (mishap == "no port" ? 65536 : 0);
    if (mishap == "refused")
        payload.close();
    payload.write("beginning");
    peer().sendAnnouncement(Share, {{"filename", "a"}}, 100, port);

    if (mishap == "link lost") {
        TRY_COMPARE(readFile(host().downloadPath("a.part")), "beginning");
        peer().closeLink();
        TRY_VERIFY(!device().property("isReachable").toBool());
    }
    const bool isCut = mishap == "cut" || mishap == "link lost";
    if (isCut)
        payload.finish();

    QCOMPARE(host().notifications().await(summary).body.section(": ", 0, 1), body);
    QCOMPARE(host().notifications().onScreen().size(), 1);
    // A fetch that brought nothing leaves nothing.
    QCOMPARE(filesBelow(host().downloadPath()), isCut ? QStringList{"a.part"} : QStringList());
    QCOMPARE(readFile(host().downloadPath("a.part")), isCut ? "beginning" : "");

    QVERIFY(peer().isConnected() || peer().linkWith(host()));
    QVERIFY(transfersStillWork());
}

void ShareTest::reportsFullDisk()
{
    const QByteArray folder = host().downloadPath().toUtf8();
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(::mount("none", folder, "tmpfs", 0, "size=64k"), 0);
    auto unmount = qScopeGuard([&folder] { ::umount2(folder, MNT_DETACH); });

    peer().sendWithPayload(Share, {{"filename", "a"}}, randomBytes(70'000));
    QCOMPARE(host().notifications().await("Download failed").body,
             "Could not receive a from Desk: There is not enough space on the storage: the file "
             "needs 68.36 KiB, and 64.00 KiB are free");

    QVERIFY(!QFile::exists(host().downloadPath("a.part")));
    QVERIFY(transfersStillWork());
}

void ShareTest::isNotHeldUpByStuckNotificationServer()
{
    host().notifications().hang();
    for (int i = 0; i < 20; ++i)
        peer().sendWithPayload(Share, {{"filename", "a"}}, "contents");
    QVERIFY(host().awaitLog("Share succeeded", 20));
}

MOORLINE_TEST_MAIN(ShareTest)

#include "sharetest.moc"
