#include "tests/support/rig.h"
#include "tests/support/smalldisk.h"

#include <QDir>
#include <QSettings>
#include <QTcpSocket>

#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

enum class Obstacle { NoPermission, Folder, Fifo };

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

Q_DECLARE_METATYPE(Obstacle)

class IdentitySystemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void leavesUnreadableIdentityAlone_data();
    void leavesUnreadableIdentityAlone();
    void linksInRunWhoseIdentityCannotBeStored();
    void movesHalfIdentityAside_data();
    void movesHalfIdentityAside();
    void losesPairingWithUnsoundCertificate();
    void keepsOlderInstallationUntilMovedWhole_data();
    void keepsOlderInstallationUntilMovedWhole();
};

void IdentitySystemTest::leavesUnreadableIdentityAlone_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<Obstacle>("obstacle");

    QTest::newRow("key without permission") << KeyFile << Obstacle::NoPermission;
    QTest::newRow("certificate without permission") << CertificateFile << Obstacle::NoPermission;
    QTest::newRow("folder in place of key") << KeyFile << Obstacle::Folder;
    QTest::newRow("folder in place of certificate") << CertificateFile << Obstacle::Folder;
    QTest::newRow("fifo in place of key") << KeyFile << Obstacle::Fifo;
    QTest::newRow("fifo in place of certificate") << CertificateFile << Obstacle::Fifo;
}

void IdentitySystemTest::leavesUnreadableIdentityAlone()
{
    QFETCH(QString, file);
    QFETCH(Obstacle, obstacle);

    Host host;
    QVERIFY(host.start());
    const QString id = host.id();
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    QCOMPARE(host.quit(), 0);
    host.notifications().dismissAll();

    // Root reads a file without permissions, unless it runs without the capabilities for it. No one
    // reads a folder, and a fifo would wait for a writer.
    const QString path = host.configPath(file);
    const QByteArray contents = readFile(path);
    switch (obstacle) {
    case Obstacle::NoPermission:
        QVERIFY(QFile::setPermissions(path, {}));
        break;
    case Obstacle::Folder:
        QVERIFY(QFile::remove(path));
        writeFile(path + "/kept", contents);
        break;
    case Obstacle::Fifo:
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path), 0600), 0);
        break;
    }
    const QStringList before = describeConfiguration(host);

    const QString executable =
        obstacle == Obstacle::NoPermission ? host.unprivilegedExecutable() : MOORLINE_EXECUTABLE;
    const auto moorline = host.launch(executable, {"--daemon"});
    const QString text = awaitErrorText(host, "Cannot read " + path + ": ");
    QVERIFY2(text.endsWith(". It is left as it is, and no device can connect until it can be read "
                           "and the app starts again."),
             qPrintable(text));
    QVERIFY(obstacle != Obstacle::Fifo
            || text.startsWith("Cannot read " + path + ": Not a regular file. "));
    QCOMPARE(host.notifications().onScreen().size(), 1);

    // The providers have started by the time the store has spoken, and no one listens.
    QTcpSocket caller;
    caller.connectToHost(host.address(), LinkPort);
    TRY_COMPARE(caller.error(), QAbstractSocket::ConnectionRefusedError);
    host.ui().tryCall("quit");
    QCOMPARE(moorline->awaitExit(), 0);
    QVERIFY(moorline->readAll().contains("Linking with no device, for want of an own identity"));
    QCOMPARE(describeConfiguration(host), before);

    switch (obstacle) {
    case Obstacle::NoPermission:
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        break;
    case Obstacle::Folder:
        QVERIFY(QDir(path).removeRecursively() && writeFile(path, contents) == path);
        break;
    case Obstacle::Fifo:
        QVERIFY(QFileInfo(path).isFile() == false && QFile::remove(path));
        writeFile(path, contents);
        break;
    }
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

void IdentitySystemTest::movesHalfIdentityAside_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("because");

    QTest::newRow("key missing") << KeyFile << CertificateFile << "the private key %1 is missing";
    QTest::newRow("certificate missing")
        << CertificateFile << KeyFile << "the certificate %1 is missing";
}

void IdentitySystemTest::movesHalfIdentityAside()
{
    QFETCH(QString, missing);
    QFETCH(QString, left);
    QFETCH(QString, because);

    Host host;
    QVERIFY(host.start());
    const QString id = host.id();
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    QCOMPARE(host.quit(), 0);
    const QString missingPath = host.configPath(missing);
    const QString leftPath = host.configPath(left);
    const QByteArray contents = readFile(leftPath);
    QVERIFY(QFile::remove(missingPath));

    // Where the half that is left cannot be moved aside, nothing new is stored over it.
    const QStringList before = describeConfiguration(host);
    const QByteArray folder = host.configPath().toLocal8Bit();
    QCOMPARE(::mount(folder, folder, nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    const auto moorline = host.launch(MOORLINE_EXECUTABLE, {"--daemon"});
    awaitErrorText(host, "Could not store private key file: " + host.configPath(KeyFile)
                             + " (The storage can only be read). This run uses the new key");
    QVERIFY(host.ui().tryCall("quit").type() != QDBusMessage::ErrorMessage);
    QCOMPARE(moorline->awaitExit(), 0);
    ::umount2(folder, MNT_DETACH);
    QCOMPARE(describeConfiguration(host), before);
    host.notifications().dismissAll();

    QVERIFY(host.start());
    const QString aside = leftPath + ".unused";
    awaitErrorText(host, leftPath + " was moved aside to " + aside + ", since "
                             + because.arg(missingPath)
                             + ". A new identity was made, so paired devices must pair again.");
    QCOMPARE(readFile(aside), contents);
    QVERIFY(host.id() != id);
    QVERIFY(peer.pairWith(host) && peer.sync());
}

void IdentitySystemTest::losesPairingWithUnsoundCertificate()
{
    Host host;
    QVERIFY(host.start());
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    QCOMPARE(host.quit(), 0);

    // The signature is the end of a certificate.
    const QString trustedPath = host.configPath("trusted_devices");
    const QByteArray sound = readFile(trustedPath);
    QByteArray der = peer.credentials().certificate.toDer();
    der[der.size() - 1] = char(der.at(der.size() - 1) ^ 1);
    QSettings(trustedPath, QSettings::IniFormat)
        .setValue("desk/certificate", QString::fromLatin1(QSslCertificate(der, QSsl::Der).toPem()));
    const QByteArray damaged = readFile(trustedPath);
    QVERIFY(damaged != sound);

    QVERIFY(host.start());
    awaitErrorText(host, "The pairing with Desk was lost: its stored certificate is damaged (its "
                         "signature does not match it). Desk can pair again.");
    QCOMPARE(host.daemon().call("devices", false, true).toStringList(), QStringList());
    QCOMPARE(host.quit(), 0);
    QCOMPARE(readFile(trustedPath), damaged);

    writeFile(trustedPath, sound);
    QVERIFY(host.start());
    QVERIFY(peer.linkWith(host) && peer.sync());
    QCOMPARE(host.quit(), 0);

    writeFile(trustedPath, damaged);
    QVERIFY(host.start());
    QVERIFY(peer.pairWith(host) && peer.sync());
}

void IdentitySystemTest::keepsOlderInstallationUntilMovedWhole_data()
{
    QTest::addColumn<bool>("isDiskFull");

    QTest::newRow("unreadable file") << false;
    QTest::newRow("full disk") << true;
}

void IdentitySystemTest::keepsOlderInstallationUntilMovedWhole()
{
    QFETCH(bool, isDiskFull);

    Host host;
    if (!isDiskFull)
        host.setExecutable(host.unprivilegedExecutable());
    QVERIFY(host.start());
    const QString id = host.id();
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    host.device(peer.id()).call("setPluginEnabled", "moorline_share", false);
    QCOMPARE(host.quit(), 0);

    host.makeOlderInstallation();
    const QString older = host.configPath("harbour-moorline");
    const QString switches = older + "/desk/config";
    std::unique_ptr<SmallDisk> disk;
    if (isDiskFull) {
        disk = std::make_unique<SmallDisk>(host.homePath(".config"));
        disk->fill();
    } else {
        QVERIFY(QFile::setPermissions(switches, {}));
    }

    QVERIFY(host.start());
    const QString text = awaitErrorText(
        host, "The settings of an older version could not be moved up from " + older + ": ");
    QVERIFY2(text.contains(isDiskFull
                               ? " could not be copied: There is no space left on the storage."
                               : switches + " could not be copied: Access is not permitted."),
             qPrintable(text));
    QVERIFY2(text.endsWith(". They are used where they are, and the move is tried again at the "
                           "next start."),
             qPrintable(text));
    QCOMPARE(host.id(), id);
    QVERIFY(peer.linkWith(host) && peer.sync());
    QCOMPARE(host.quit(), 0);
    QVERIFY(!QFile::exists(host.configPath(CertificateFile)));
    QVERIFY(!QFile::exists(host.homePath(".config/harbour-moorline.moving")));

    if (isDiskFull)
        disk->makeRoom();
    else
        QVERIFY(QFile::setPermissions(switches, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(host.start());
    QCOMPARE(host.id(), id);
    QVERIFY(peer.linkWith(host) && peer.sync());
    QVERIFY(!host.device(peer.id()).call("isPluginEnabled", "moorline_share").toBool());
    QVERIFY(!QFile::exists(older));
}

MOORLINE_TEST_MAIN(IdentitySystemTest)

#include "identitysystemtest.moc"
