/*
 * Starts Moorline against configuration folders that hold an unreadable, half-missing, unstorable,
 * damaged or outdated identity, and checks what the user is told, what remains on disk and whether
 * a scripted peer can still link. Most tests pair a peer first, quit Moorline, tamper with the
 * files while nothing runs, and then start it again. The helpers supply the evidence: a snapshot
 * of the configuration folder to compare before and after a run, a wait for an error notification
 * by how it begins, and a small DER walker that finds the byte of a certificate to flip. Linking
 * without pairing again is the sign that identity and trust survived.
 */
#include "tests/support/rig.h"
#include "tests/support/smalldisk.h"

#include <QDir>
#include <QSettings>
#include <QTcpSocket>

#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// What keeps an identity file from being read: its permissions are cleared, or a folder or a fifo
// stands at its path. The test switches on this twice, once to set the obstacle up and once to
// undo it, so a new value needs a branch in both.
enum class Obstacle { NoPermission, Folder, Fifo };
/// Where a stored certificate is changed by one byte.
enum class Alteration { Signature, SignedPart, Algorithm, KeyKind };

constexpr quint16 LinkPort = 1716;
constexpr char KeyFile[] = "privateKey.pem";
constexpr char CertificateFile[] = "certificate.pem";

/// Each file below the configuration folder, with its permissions and contents.
QStringList describeConfiguration(const Host &host)
{
    // Permissions are written in hexadecimal and contents as hex digits, so two snapshots are
    // equal only if no listed file was added, removed, rewritten or given another mode in between.
    // Tests compare them as whole lists.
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
    // Stays empty until a body matches, which is what ends the wait. The summary must match too,
    // so notifications under another title are passed over. Callers get the whole body and can
    // check how it ends.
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

/// Where the contents of the element of DER that begins at the offset begin.
int contentStart(const QByteArray &der, int offset)
{
    // The byte after the tag is either the length itself, below 0x80, or 0x80 plus the number of
    // length bytes that follow. For 30 82 03 0a at offset 0 that is two more bytes, so the
    // contents begin at 0 + 2 + 2 = 4. Tags are taken to be one byte long, and offsets are not
    // checked against the size of the array.
    const int first = quint8(der.at(offset + 1));
    return offset + 2 + (first < 0x80 ? 0 : first & 0x7f);
}

/// Where the element of DER that begins at the offset ends.
int elementEnd(const QByteArray &der, int offset)
{
    // In the long form the length bytes are joined with the highest first: 30 82 03 0a gives
    // 0x030a = 778, and with contents starting at 4 the element ends at 782. That end is also
    // where the next sibling begins, which is how altered() steps from field to field.
    const int first = quint8(der.at(offset + 1));
    if (first < 0x80)
        return offset + 2 + first;
    int size = 0;
    for (int i = offset + 2; i < contentStart(der, offset); ++i)
        size = (size << 8) | quint8(der.at(i));
    return contentStart(der, offset) + size;
}

/// The first byte of the identifier of an algorithm, in the sequence of that and perhaps
/// parameters that begins at the offset.
int algorithmIdentifier(const QByteArray &der, int offset)
{
    // The inner call enters the sequence and lands on the identifier element; the outer call skips
    // that element's tag and length. In 30 0d 06 09 2a at offset 0 these give 2 and then 4, the
    // byte 2a.
    return contentStart(der, contentStart(der, offset));
}

/// A certificate is a sequence of its signed part, the algorithm of its signature and the
/// signature itself, which ends it. The kind of its key is named in the seventh element of the
/// signed part.
QByteArray altered(QByteArray der, Alteration alteration)
{
    // Version, serial number, signature algorithm, issuer, validity and subject. The count holds
    // only for certificates that state their version, since that field is left out for version 1.
    constexpr int FieldsBeforeKey = 6;
    const int signedPart = contentStart(der, 0);
    // The last byte of the certificate belongs to the signature, so that case has no more to find.
    int offset = der.size() - 1;
    switch (alteration) {
    case Alteration::Signature:
        break;
    case Alteration::SignedPart:
        // Within the issuer's name, which comes first of the names.
        offset = der.indexOf("Scripted");
        break;
    case Alteration::Algorithm:
        // The end of the signed part is where the algorithm of the signature begins.
        offset = algorithmIdentifier(der, elementEnd(der, signedPart));
        break;
    case Alteration::KeyKind: {
        int field = contentStart(der, signedPart);
        for (int i = 0; i < FieldsBeforeKey; ++i)
            field = elementEnd(der, field);
        // The key's element opens with the sequence naming its algorithm, so its contents start is
        // the offset to hand on.
        offset = algorithmIdentifier(der, contentStart(der, field));
        break;
    }
    }
    // Flipping the lowest bit always changes the byte but never a length, so the structure around
    // it still parses. In the signed part, "Scripted" becomes "Rcripted".
    der[offset] = char(der.at(offset) ^ 1);
    return der;
}

} // namespace

// The test tables carry these types through QVariant, so addColumn and QFETCH need them declared.
// The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Obstacle)
Q_DECLARE_METATYPE(Alteration)
Q_DECLARE_METATYPE(Credentials::KeyKind)

class IdentitySystemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot once for each row that its _data twin adds. The one slot without a twin
    // runs once.
    void leavesUnreadableIdentityAlone_data();
    void leavesUnreadableIdentityAlone();
    void linksInRunWhoseIdentityCannotBeStored();
    void movesHalfIdentityAside_data();
    void movesHalfIdentityAside();
    void losesPairingWithUnsoundCertificate_data();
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
    // Clears what the first run showed, so that the count of one further down covers the second
    // run alone.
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
        // The contents go into a file inside the folder, so the snapshot also shows whether
        // Moorline emptied or replaced the folder.
        writeFile(path + "/kept", contents);
        break;
    case Obstacle::Fifo:
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path), 0600), 0);
        break;
    }
    // Taken with the obstacle already in place, as that is the state Moorline has to leave
    // untouched.
    const QStringList before = describeConfiguration(host);

    const QString executable =
        obstacle == Obstacle::NoPermission ? host.unprivilegedExecutable() : MOORLINE_EXECUTABLE;
    const auto moorline = host.launch(executable, {"--daemon"});
    const QString text = awaitErrorText(host, "Cannot read " + path + ": ");
    QVERIFY2(text.endsWith(". It is left as it is, and no device can connect until it can be read "
                           "and the app starts again."),
             qPrintable(text));
    // Only the fifo's reason is fixed word for word; for the other obstacles any reason may stand
    // between the path and the closing sentence.
    QVERIFY(obstacle != Obstacle::Fifo
            || text.startsWith("Cannot read " + path + ": Not a regular file. "));
    QCOMPARE(host.notifications().onScreen().size(), 1);

    // The providers have started by the time the store has spoken, and no one listens.
    QTcpSocket caller;
    caller.connectToHost(host.address(), LinkPort);
    // Connecting is asynchronous, so the error is polled for. A refusal, unlike a timeout, shows
    // that the host was reached and nothing listens on the port.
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
        // Checks first that no regular file took the fifo's place, then removes it so that writing
        // the contents back does not open the fifo.
        QVERIFY(QFileInfo(path).isFile() == false && QFile::remove(path));
        writeFile(path, contents);
        break;
    }
    // The restart uses the same executable as the failed run, so the restored file is read with
    // the same rights. The old id and a link without new pairing then show that nothing was lost.
    host.setExecutable(executable);
    QVERIFY(host.start());
    QCOMPARE(host.id(), id);
    QVERIFY(peer.linkWith(host) && peer.sync());
}

void IdentitySystemTest::linksInRunWhoseIdentityCannotBeStored()
{
    Host host;
    auto disk = std::make_unique<SmallDisk>(host.configPath());
    // The disk has to be full before the first start, because that is when the key is made and
    // stored.
    disk->fill();

    QVERIFY(host.start());
    const QString text = awaitErrorText(
        host, "Could not store private key file: " + host.configPath(KeyFile) + " (");
    QVERIFY2(text.endsWith("). This run uses the new key, but the identity will change at the next "
                           "start, and paired devices will have to pair again."),
             qPrintable(text));
    // The wildcards also catch partly written files whose names merely begin like those of the
    // identity.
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

    // Asked while the run still holds its unstored key. The next start finds no key on disk and
    // has to come up with another id.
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
    // One half of the pair is now gone. The contents of the other were kept above, to be compared
    // with the file that is moved aside.
    QVERIFY(QFile::remove(missingPath));

    // Where the half that is left cannot be moved aside, nothing new is stored over it.
    const QStringList before = describeConfiguration(host);
    const QByteArray folder = host.configPath().toLocal8Bit();
    // Making the folder read-only takes two calls: a bind mount ignores the read-only flag when it
    // is created, and only a remount applies it. Binding the folder onto itself confines the
    // effect to this path. Unlike cleared permissions, a read-only mount stops root as well.
    QCOMPARE(::mount(folder, folder, nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    const auto moorline = host.launch(MOORLINE_EXECUTABLE, {"--daemon"});
    awaitErrorText(host, "Could not store private key file: " + host.configPath(KeyFile)
                             + " (The storage can only be read). This run uses the new key");
    // A reply that is not an error shows that Moorline is up and answering although it could store
    // nothing.
    QVERIFY(host.ui().tryCall("quit").type() != QDBusMessage::ErrorMessage);
    QCOMPARE(moorline->awaitExit(), 0);
    ::umount2(folder, MNT_DETACH);
    QCOMPARE(describeConfiguration(host), before);
    host.notifications().dismissAll();

    QVERIFY(host.start());
    const QString aside = leftPath + ".unused";
    // The reason's %1 is filled with the path of the missing half, while the sentence begins with
    // the path of the half that was left.
    awaitErrorText(host, leftPath + " was moved aside to " + aside + ", since "
                             + because.arg(missingPath)
                             + ". A new identity was made, so paired devices must pair again.");
    QCOMPARE(readFile(aside), contents);
    QVERIFY(host.id() != id);
    // The peer has to pair anew here, as its earlier pairing was with the identity that is gone.
    QVERIFY(peer.pairWith(host) && peer.sync());
}

void IdentitySystemTest::losesPairingWithUnsoundCertificate_data()
{
    QTest::addColumn<Credentials::KeyKind>("kind");
    QTest::addColumn<Alteration>("alteration");
    QTest::addColumn<QString>("reason");

    const QList<QPair<const char *, Credentials::KeyKind>> kinds{
        {"RSA", Credentials::KeyKind::Rsa},
        {"EC", Credentials::KeyKind::Ec},
        {"Ed25519", Credentials::KeyKind::Ed25519},
    };
    const QString mismatch = "its signature does not match it";
    const QList<std::tuple<const char *, Alteration, QString>> alterations{
        {"signature", Alteration::Signature, mismatch},
        {"signed part", Alteration::SignedPart, mismatch},
        {"algorithm", Alteration::Algorithm, mismatch},
        // An unknown kind of key, whose signature no one here could check.
        {"kind of key", Alteration::KeyKind, "its signature cannot be checked"},
    };
    // Three kinds of key times four alterations give twelve rows, named like "RSA, signature".
    for (const auto &[kindName, kind] : kinds) {
        for (const auto &[alterationName, alteration, reason] : alterations)
            QTest::addRow("%s, %s", kindName, alterationName) << kind << alteration << reason;
    }
}

void IdentitySystemTest::losesPairingWithUnsoundCertificate()
{
    QFETCH(Credentials::KeyKind, kind);
    QFETCH(Alteration, alteration);
    QFETCH(QString, reason);

    Host host;
    QVERIFY(host.start());
    ScriptedPeer peer("desk", Credentials::named("desk", kind));
    QVERIFY(peer.pairWith(host));
    QCOMPARE(host.quit(), 0);

    const QString trustedPath = host.configPath("trusted_devices");
    const QByteArray sound = readFile(trustedPath);
    const QByteArray der = altered(peer.credentials().certificate.toDer(), alteration);
    // The QSettings object is a temporary, so it is destroyed at the end of this statement and
    // writes the file then. A named object could still hold the change when the file is read
    // below.
    QSettings(trustedPath, QSettings::IniFormat)
        .setValue("desk/certificate", QString::fromLatin1(QSslCertificate(der, QSsl::Der).toPem()));
    const QByteArray damaged = readFile(trustedPath);
    QVERIFY(damaged != sound);

    QVERIFY(host.start());
    awaitErrorText(host, "The pairing with Desk was lost: its stored certificate is damaged ("
                             + reason + "). Desk can pair again.");
    QCOMPARE(host.daemon().call("devices", false, true).toStringList(), QStringList());
    QCOMPARE(host.quit(), 0);
    // The damaged entry is ignored but not erased or rewritten, so the file is byte for byte what
    // the test stored.
    QCOMPARE(readFile(trustedPath), damaged);

    // With the sound file back, the peer links without pairing, so losing the pairing left no
    // trace elsewhere. The damaged file is then put back to show that pairing anew works over it.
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
    // The unreadable file only stops a process without root's rights, so that row runs
    // unprivileged from the first start. The full disk stops any process.
    if (!isDiskFull)
        host.setExecutable(host.unprivilegedExecutable());
    QVERIFY(host.start());
    const QString id = host.id();
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    // Leaves a setting that differs from the one a working link needs no change for, to be looked
    // for both before and after the move.
    host.device(peer.id()).call("setPluginEnabled", "moorline_share", false);
    QCOMPARE(host.quit(), 0);

    host.makeOlderInstallation();
    const QString older = host.configPath("harbour-moorline");
    const QString switches = older + "/desk/config";
    std::unique_ptr<SmallDisk> disk;
    if (isDiskFull) {
        // Set up after the older installation is made and Moorline has quit, so only the move
        // meets the lack of room.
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
    // While its switches cannot be read, the device's plugins are off, and cannot answer.
    QVERIFY(peer.linkWith(host));
    const BusObject device = host.device(peer.id());
    TRY_VERIFY(device.property("isReachable").toBool());
    QVERIFY(device.call("isTrusted").toBool());
    // Both rows expect false, for different reasons: on the full disk the stored switch is read
    // from the older folder, while in the other row no switch can be read. Only the first can
    // therefore go on to sync.
    QCOMPARE(device.call("isPluginEnabled", "moorline_share").toBool(), false);
    if (isDiskFull)
        QVERIFY(peer.sync());
    QCOMPARE(host.quit(), 0);
    // A failed move leaves neither an identity in the new place nor a half-filled folder beside
    // it, so the next start again finds only the older installation.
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
    // The older folder goes only once everything has arrived: by now the id, the pairing and the
    // disabled plugin have all been found again.
    QVERIFY(!QFile::exists(older));
}

MOORLINE_TEST_MAIN(IdentitySystemTest)

#include "identitysystemtest.moc"
