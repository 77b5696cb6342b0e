#include "tests/support/rig.h"
#include "tests/support/smalldisk.h"

#include <QDir>
#include <QTcpSocket>

#include <memory>

namespace {

constexpr quint16 LinkPort = 1716;
constexpr char KeyFile[] = "privateKey.pem";
constexpr char CertificateFile[] = "certificate.pem";

/// Each file below the configuration folder, with its permissions and contents.
QStringList describeConfiguration(const Host &host)
{
    QStringList entries;
    for (const QString &file : filesBelow(host.configPath())) {
        const QString path = host.configPath(file);
        entries.append(QString("%1 %2 %3")
                           .arg(file)
                           .arg(int(QFile::permissions(path)), 0, 16)
                           .arg(QString::fromLatin1(readFile(path).toHex())));
    }
    return entries;
}

/// Waits for the error notification whose text begins so. Fails the test if none comes.
QString awaitErrorText(Host &host, const QString &beginning)
{
    QString text;
    const bool isShown = waitUntil([&] {
        for (const ShownNotification &shown : host.notifications().onScreen()) {
            if (shown.summary == "Moorline" && shown.body.startsWith(beginning))
                text = shown.body;
        }
        return !text.isEmpty();
    });
    if (!isShown)
        failTest("No notification begins with " + beginning);
    return text;
}

} // namespace

class IdentitySystemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leavesUnreadableIdentityAlone_data();
    void leavesUnreadableIdentityAlone();
    void linksInRunWhoseIdentityCannotBeStored();
};

void IdentitySystemTest::leavesUnreadableIdentityAlone_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("isFolder");

    QTest::newRow("key without permission") << KeyFile << false;
    QTest::newRow("certificate without permission") << CertificateFile << false;
    QTest::newRow("folder in place of key") << KeyFile << true;
    QTest::newRow("folder in place of certificate") << CertificateFile << true;
}

void IdentitySystemTest::leavesUnreadableIdentityAlone()
{
    QFETCH(QString, file);
    QFETCH(bool, isFolder);

    Host host;
    QVERIFY(host.start());
    const QString id = host.id();
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    QCOMPARE(host.quit(), 0);
    host.notifications().dismissAll();

    // Root reads a file without permissions, unless it runs without the capabilities for it. No one
    // reads a folder.
    const QString path = host.configPath(file);
    const QByteArray contents = readFile(path);
    if (isFolder) {
        QVERIFY(QFile::remove(path));
        writeFile(path + "/kept", contents);
    } else {
        QVERIFY(QFile::setPermissions(path, {}));
    }
    const QStringList before = describeConfiguration(host);

    const QString executable = isFolder ? MOORLINE_EXECUTABLE : host.unprivilegedExecutable();
    const auto moorline = host.launch(executable, {"--daemon"});
    const QString text = awaitErrorText(host, "Cannot read " + path + ": ");
    QVERIFY2(text.endsWith(". It is left as it is, and no device can connect until it can be read "
                           "and the app starts again."),
             qPrintable(text));
    QCOMPARE(host.notifications().onScreen().size(), 1);

    // The providers have started by the time the store has spoken, and no one listens.
    QTcpSocket caller;
    caller.connectToHost(host.address(), LinkPort);
    TRY_COMPARE(caller.error(), QAbstractSocket::ConnectionRefusedError);
    host.ui().tryCall("quit");
    QCOMPARE(moorline->awaitExit(), 0);
    QVERIFY(moorline->readAll().contains("Linking with no device, for want of an own identity"));
    QCOMPARE(describeConfiguration(host), before);

    if (isFolder)
        QVERIFY(QDir(path).removeRecursively() && writeFile(path, contents) == path);
    else
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    host.setExecutable(executable);
    QVERIFY(host.start());
    QCOMPARE(host.id(), id);
    QVERIFY(peer.linkWith(host) && peer.sync());
}

void IdentitySystemTest::linksInRunWhoseIdentityCannotBeStored()
{
    Host host;
    auto disk = std::make_unique<SmallDisk>(host.configPath());
    disk->fill();

    QVERIFY(host.start());
    const QString text = awaitErrorText(
        host, "Could not store private key file: " + host.configPath(KeyFile) + " (");
    QVERIFY2(text.endsWith("). This run uses the new key, but the identity will change at the next "
                           "start, and paired devices will have to pair again."),
             qPrintable(text));
    QCOMPARE(QDir(host.configPath()).entryList({"privateKey*", "certificate*"}), QStringList{});

    // Once there is room for the pairing, a new device pairs with the key that could not be
    // stored, and is served on a link that Moorline opens and on a payload port.
    disk->makeRoom();
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    peer.closeLink();
    QVERIFY(peer.linkWith(host) && peer.sync());
    writeFile(host.homePath("shared"), "contents");
    host.plugin(peer.id(), "share")
        .call("shareUrl", QUrl::fromLocalFile(host.homePath("shared")).toString());
    QCOMPARE(peer.fetchPayload(peer.takePacket("tethra.share.request")), "contents");

    const QString id = host.id();
    QCOMPARE(host.quit(), 0);
    disk.reset();
    QVERIFY(host.start());
    QVERIFY(host.id() != id);
}

MOORLINE_TEST_MAIN(IdentitySystemTest)

#include "identitysystemtest.moc"
