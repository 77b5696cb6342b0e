/*
 * Runs the app on files that something else also touches: another program's QSettings, a second
 * copy on the same home, a mount that goes away, and a file that belongs to another user. The
 * tests change state through scripted peers and bus calls, then read the files themselves, so that
 * a pairing counts only once it is on disk. pairingsIn, idsOf and holdsAll compare a file with the
 * peers, and RemovableCard plays the disk that goes away. A host is quit before its files are
 * moved behind links, and started again to see what it makes of them.
 */
#include "tests/support/process.h"
#include "tests/support/rig.h"

#include <QDBusPendingCall>
#include <QDir>
#include <QDirIterator>
#include <QSettings>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// A user who is not the test's.
constexpr uid_t OtherUser = 1000;
constexpr char Card[] = "card";

using Peers = std::vector<std::unique_ptr<ScriptedPeer>>;

/// Peers with keys that are quick to make, since there are many of them.
std::unique_ptr<ScriptedPeer> makePeer(const QString &id)
{
    return std::make_unique<ScriptedPeer>(id, Credentials::named(id, Credentials::KeyKind::Ec));
}

/// The ids of the devices in the file that have a certificate, as the app would take them.
QStringList pairingsIn(const QString &path)
{
    QSettings file(path, QSettings::IniFormat);
    QStringList ids;
    for (const QString &id : file.childGroups()) {
        // A group alone is no pairing: a section [peer0] whose certificate is missing or empty
        // leaves peer0 out.
        if (!file.value(id + "/certificate").toString().isEmpty())
            ids.append(id);
    }
    return ids;
}

QStringList idsOf(const Peers &peers)
{
    QStringList ids;
    for (const auto &peer : peers)
        ids.append(peer->id());
    return ids;
}

/// Whether the file holds every id, and says which not.
bool holdsAll(const QStringList &held, const QStringList &ids)
{
    // Gathers all that are missing before it warns, so that one run shows the whole loss. Other
    // ids in the file do not matter: held {a, b, c} with ids {a, b} passes, and so does an empty
    // list of ids.
    QStringList missing;
    for (const QString &id : ids) {
        if (!held.contains(id))
            missing.append(id);
    }
    if (!missing.isEmpty())
        qWarning("Lost %lld of %lld: %s", qint64(missing.size()), qint64(ids.size()),
                 qPrintable(missing.join(' ')));
    return missing.isEmpty();
}

/// Every entry below the folder, links that lead nowhere too, with their kind and contents.
QStringList describeBelow(const QString &folder)
{
    QStringList entries;
    // QDir::System is what makes Qt list links that lead nowhere, and QDir::Hidden adds the dot
    // files. Without FollowSymlinks the iterator does not descend into linked folders, so what
    // lies behind a link is not described as if it were below this folder.
    QDirIterator entry(folder,
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (entry.hasNext()) {
        const QFileInfo info(entry.next());
        // A link is told by its target and not read, since reading would follow it. Contents are
        // in hex, so that binary data also compares and prints as plain text.
        entries.append(info.filePath() + ' '
                       + (info.isSymLink()
                              ? "-> " + info.symLinkTarget()
                              : QString::fromLatin1(readFile(info.filePath()).toHex())));
    }
    // The iterator promises no order, and two descriptions are compared as lists.
    entries.sort();
    return entries;
}

/// A card that can be taken out and put back: a folder of its own that is mounted where the links
/// lead, in the test's own mount namespace.
class RemovableCard
{
public:
    // The contents lie apart from the mount point, so they outlast takeOut() and are the same ones
    // after the next putIn().
    explicit RemovableCard(const Host &host)
        : m_contents(host.rootPath("card-contents"))
        , m_mountPoint(host.homePath(Card))
    {
        QDir().mkpath(m_contents);
        QDir().mkpath(m_mountPoint);
        // Only now, as a bind mount needs both folders to exist.
        putIn();
    }
    ~RemovableCard()
    {
        // A test may end while the card is out, also by a failed check, and unmounting a folder
        // that is no longer mounted would be an error of its own.
        if (m_isIn)
            takeOut();
    }
    // A copy would unmount the same folder a second time.
    Q_DISABLE_COPY_MOVE(RemovableCard)

    QString path(const QString &relative) const { return m_mountPoint + '/' + relative; }
    /// Where a file is put on the card without crossing into its mount.
    QString contentsPath(const QString &relative) const { return m_contents + '/' + relative; }

    void putIn()
    {
        // A bind mount shows the contents folder at the mount point. It needs no file system type
        // and no data, hence the null pointers.
        if (::mount(QFile::encodeName(m_contents), QFile::encodeName(m_mountPoint), nullptr,
                    MS_BIND, nullptr)
            != 0) {
            failTest("Cannot put the card in");
        }
        m_isIn = true;
    }
    void takeOut()
    {
        // MNT_DETACH takes the mount out of the tree at once, even if the app still has something
        // open on it, where a plain unmount would fail as busy. The bare mount point stays behind
        // as an empty folder, so links into the card then lead nowhere.
        if (::umount2(QFile::encodeName(m_mountPoint), MNT_DETACH) != 0)
            failTest("Cannot take the card out");
        m_isIn = false;
    }

private:
    const QString m_contents;
    const QString m_mountPoint;
    bool m_isIn = false;
};

} // namespace

/// Our files as they are shared with other writers: another program with QSettings, a second copy
/// of the app, a disk that goes away, a file of another user.
class SharedStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepsEveryWriteBesideQSettings();
    void losesNothingOfTwoCopiesOnOneHome();
    void makesOneIdentityForTwoCopiesStartedAtOnce();
    void keepsWhatWasReadWhileDiskIsAway();
    void leavesFolderOnMissingCardAlone();
    void keepsOwnerOfSharedFile_data();
    void keepsOwnerOfSharedFile();
};

// The other program reports its writes as rising numbers, one a line, and number n stands in the
// file as writer/key<n> = n. Pairings are made between those writes, and at the end neither side
// may have overwritten anything of the other's.
void SharedStoreTest::keepsEveryWriteBesideQSettings()
{
    Host host;
    QVERIFY(host.start());
    const QString path = host.configPath("trusted_devices");
    Process writer;
    writer.start(MOORLINE_SETTINGS_WRITER, {path, "writer", "2"});
    QByteArray said;
    int written = 0;
    // So that the other program writes between every two pairings, and not only now and then.
    const auto awaitNextWrite = [&] {
        // Remembered at each call, so that a write reported before the last pairing does not count
        // as the next one.
        const int before = written;
        return waitUntil([&] {
            said += writer.readAllStandardOutput();
            // Only whole lines count. From "1\n2\n3" this takes 2, as the 3 may be the start of
            // 37. With no line break yet, the text is empty and gives 0.
            written = said.left(said.lastIndexOf('\n')).split('\n').constLast().toInt();
            return written > before;
        });
    };

    Peers peers;
    for (int i = 0; i < 100; ++i) {
        QVERIFY(awaitNextWrite());
        peers.push_back(makePeer(QString("peer%1").arg(i)));
        QVERIFY(peers.back()->pairWith(host));
        // Links of so many strangers at once would be refused.
        peers.back()->closeLink();
    }
    // The writer is stopped in good order before the file is judged, so that nothing changes while
    // the keys are compared.
    QCOMPARE(::kill(writer.processId(), SIGTERM), 0);
    QCOMPARE(writer.awaitExit(), 0);
    // What it wrote after the last wait counts too; without this read the newest keys would go
    // unchecked. The output has ended, so here its last line is taken as it is.
    said += writer.readAllStandardOutput();
    written = said.trimmed().split('\n').constLast().toInt();
    qInfo("The other program wrote %d times", written);

    const QSettings file(path, QSettings::IniFormat);
    QStringList lost;
    // Keys start at 1, so a missing key, which reads as 0, never equals its number.
    for (int key = 1; key <= written; ++key) {
        if (file.value("writer/key" + QString::number(key)).toInt() != key)
            lost.append(QString::number(key));
    }
    // Worked out before the first check, which would end the test: if both sides lost something,
    // the warning about pairings is still printed.
    const bool holdsAllPairings = holdsAll(pairingsIn(path), idsOf(peers));
    QVERIFY2(lost.isEmpty(), qPrintable("Lost writes: " + lost.join(' ')));
    QVERIFY(holdsAllPairings);
    QCOMPARE(host.daemon().call("devices", false, true).toStringList().size(), 100);
}

// Both copies write the same file of pairings. Each round makes both of them save at nearly the
// same moment, which would show a copy that writes back an older view of the file without what the
// other has just added.
void SharedStoreTest::losesNothingOfTwoCopiesOnOneHome()
{
    Host first;
    Host second;
    // Each with its own network and buses, as in two sessions of one user.
    second.environment().insert("HOME", first.homePath());
    QVERIFY(first.start());
    QVERIFY(second.start());
    const QString path = first.configPath("trusted_devices");

    // In pairs, one with each, accepted at the same moment.
    Peers ofFirst;
    Peers ofSecond;
    for (int i = 0; i < 20; ++i) {
        ofFirst.push_back(makePeer(QString("first%1").arg(i)));
        ofSecond.push_back(makePeer(QString("second%1").arg(i)));
        // Plain pointers stay valid although the vectors grow, because the peers themselves are
        // held by unique_ptr.
        const std::pair<ScriptedPeer *, Host *> pairings[]{{ofFirst.back().get(), &first},
                                                           {ofSecond.back().get(), &second}};
        for (const auto &[peer, host] : pairings) {
            QVERIFY(peer->linkWith(*host));
            peer->send("tethra.pair", R"({"pair":true})");
        }
        // A loop of its own: both requests have to be waiting before either is accepted, or the
        // two saves would come one after the other.
        for (const auto &[peer, host] : pairings)
            TRY_VERIFY(host->device(peer->id()).property("hasPairingRequests").toBool());
        for (const auto &[peer, host] : pairings) {
            const BusObject device = host->device(peer->id());
            // Sent without waiting for the reply, so the second copy is asked while the first may
            // still be saving.
            device.bus.asyncCall(QDBusMessage::createMethodCall(device.service, device.path,
                                                                device.interface, "acceptPairing"));
        }
        // Both answers are awaited before the next round, so 20 rounds give 20 separate meetings
        // of the two writers.
        for (const auto &[peer, host] : pairings)
            QVERIFY(peer->takeBody("tethra.pair")["pair"].toBool());
    }

    QVERIFY(holdsAll(pairingsIn(path), idsOf(ofFirst) + idsOf(ofSecond)));
    for (const auto &[host, peers] : {std::pair{&first, &ofFirst}, std::pair{&second, &ofSecond}}) {
        for (const auto &peer : *peers)
            QVERIFY(host->device(peer->id()).call("isTrusted").toBool());
    }
    // A copy that saved only its own pairings on the way out would drop the other's, so the file
    // is checked again after both have quit.
    QCOMPARE(second.quit(), 0);
    QCOMPARE(first.quit(), 0);
    QVERIFY(holdsAll(pairingsIn(path), idsOf(ofFirst) + idsOf(ofSecond)));
    QVERIFY(first.start());
    // 20 pairings of its own and 20 that the other copy made, read from the file by one copy
    // alone.
    QCOMPARE(first.daemon().call("devices", false, true).toStringList().size(), 40);
}

// The home is new, so neither copy finds an identity there. Both have to end up with the same one,
// in memory and on disk.
void SharedStoreTest::makesOneIdentityForTwoCopiesStartedAtOnce()
{
    Host first;
    Host second;
    second.environment().insert("HOME", first.homePath());
    // launch() does not wait for the daemon to be ready, so this copy is still coming up while
    // start() brings up the other.
    const auto secondCopy = second.launch(MOORLINE_EXECUTABLE, {"--daemon"});
    QVERIFY(first.start());
    TRY_VERIFY(second.daemon().exists());

    const QString id = first.id();
    QCOMPARE(second.daemon().call("selfId").toString(), id);
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(first));
    second.ui().tryCall("quit");
    QCOMPARE(secondCopy->awaitExit(), 0);
    QCOMPARE(first.quit(), 0);
    // The ids could agree in memory while the files hold something else. Only a new start shows
    // which identity was saved, and the peer, which is not paired again, must still accept it.
    QVERIFY(first.start());
    QCOMPARE(first.id(), id);
    QVERIFY(peer.linkWith(first) && peer.sync());
}

// The app reads its files while the card is in, then loses them while it runs. It has to go on
// with what it read, refuse each change it cannot save, and save again once the card is back,
// without a restart.
void SharedStoreTest::keepsWhatWasReadWhileDiskIsAway()
{
    Host host;
    QVERIFY(host.start());
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    host.daemon().call("setAnnouncedName", "Named");
    QCOMPARE(host.quit(), 0);

    RemovableCard card(host);
    const QStringList files{"config", "trusted_devices"};
    for (const QString &file : files) {
        QVERIFY(QFile::rename(host.configPath(file), card.contentsPath(file)));
        // The link leads through the mount point and not to the contents folder, so it breaks when
        // the card is taken out.
        QVERIFY(QFile::link(card.path(file), host.configPath(file)));
    }
    QVERIFY(host.start());
    QVERIFY(peer.linkWith(host) && peer.sync());
    // Clears the screen, so that the notices compared below are from the time without the card.
    host.notifications().dismissAll();

    card.takeOut();
    const auto refusal = [&](const QString &file) {
        return host.configPath(file) + " cannot be read (It is a link to " + card.path(file)
             + ", which is not there), and is left as it is";
    };
    // Twice, so that the repeated refusal can be told from a repeated notice: both calls must fail
    // with the same error.
    for (const char *name : {"Lost", "Lost again"}) {
        QCOMPARE(host.daemon().tryCall("setAnnouncedName", {name}).errorMessage(),
                 "Could not save the device name: " + refusal("config"));
    }
    ScriptedPeer newcomer("newcomer", Credentials::named("newcomer"));
    newcomer.setIdentityValue("deviceName", "Newcomer");
    // A pairing that cannot be saved must not be made, or it would be gone after the next start.
    QVERIFY(!newcomer.pairWith(host));

    // The refused changes must not linger in memory either: the name is still the saved one and
    // the first peer is still trusted.
    QCOMPARE(host.daemon().call("announcedName").toString(), "Named");
    QVERIFY(host.device(peer.id()).call("isTrusted").toBool());
    peer.send("tethra.ping", R"({"message":"Heard while the card is out"})");
    QVERIFY(host.awaitLog("Heard while the card is out") && peer.sync());
    QVERIFY(!host.device("newcomer").call("isTrusted").toBool());
    // That a file cannot be read is told once for each file, however often it is found so.
    QStringList expected;
    for (const QString &file : files) {
        expected.append("Cannot read " + host.configPath(file) + ": It is a link to "
                        + card.path(file)
                        + ", which is not there. What it held is still used, but no change to it "
                          "can be saved until it can be read again.");
    }
    // The second in place of the first, as the same notice.
    expected.append("Could not save the device name: " + refusal("config"));
    // That makes four in all: two files that cannot be read, one name and one pairing, although
    // the name was refused twice.
    expected.append("Could not save the pairing with Newcomer: " + refusal("trusted_devices"));
    // The order on the screen is not what is tested, so both sides are sorted.
    expected.sort();
    const auto told = [&host] {
        QStringList bodies;
        for (const ShownNotification &shown : host.notifications().onScreen()) {
            // Other notifications are passed over. One that is shown twice appears twice here, and
            // so fails the comparison.
            if (shown.body.startsWith("Cannot read ") || shown.body.startsWith("Could not save "))
                bodies.append(shown.body);
        }
        bodies.sort();
        return bodies;
    };
    TRY_COMPARE(told(), expected);

    card.putIn();
    // A reply and not an error: the same running app saves again as soon as the file can be read.
    QCOMPARE(host.daemon().tryCall("setAnnouncedName", {"Back"}).type(),
             QDBusMessage::ReplyMessage);
    QVERIFY(newcomer.pairWith(host));
    // Saving must reach the file behind the link. A new file renamed onto the link itself would
    // take its place and cut the card off.
    for (const QString &file : files)
        QVERIFY(QFileInfo(host.configPath(file)).isSymLink());
    QVERIFY(readFile(card.path("config")).contains("name=Back"));
    // The first peer was paired before the card went out, so its presence shows that the later
    // save added to the file and did not start it anew.
    QVERIFY(holdsAll(pairingsIn(card.path("trusted_devices")), {peer.id(), "newcomer"}));
    QCOMPARE(host.quit(), 0);
    QVERIFY(host.start());
    QCOMPARE(host.daemon().call("announcedName").toString(), "Back");
    QVERIFY(peer.linkWith(host) && peer.sync());
    QVERIFY(host.device(peer.id()).call("isTrusted").toBool());
}

// Here the whole configuration folder is behind the link, and the card is out before the app
// starts, so nothing has been read that it could go on with. It must not take this for a first
// start and make a new identity.
void SharedStoreTest::leavesFolderOnMissingCardAlone()
{
    Host host;
    QVERIFY(host.start());
    const QString id = host.id();
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    host.daemon().call("setAnnouncedName", "On the card");
    QCOMPARE(host.quit(), 0);
    host.notifications().dismissAll();

    RemovableCard card(host);
    const QString folder = host.configPath();
    QVERIFY(QDir().rename(folder, card.contentsPath("moorline")));
    QVERIFY(QFile::link(card.path("moorline"), folder));
    card.takeOut();
    // Taken with the link already broken and the app not yet running. Anything the app creates,
    // even in the bare mount point, would show up as a difference.
    const QStringList before = describeBelow(host.homePath());

    const auto moorline = host.launch(MOORLINE_EXECUTABLE, {"--daemon"});
    QCOMPARE(host.notifications().await("Moorline").body,
             "Cannot read the folder " + folder + ": It is a link to " + card.path("moorline")
                 + ", which is not there. It is left as it is, and nothing is saved in it and no "
                   "device can connect until it can be read and the app starts again.");
    TRY_VERIFY(host.daemon().exists());
    QVERIFY(
        host.daemon()
            .tryCall("setAnnouncedName", {"Lost"})
            .errorMessage()
            .startsWith("Could not save the device name: " + folder + "/config cannot be read"));
    host.ui().tryCall("quit");
    QCOMPARE(moorline->awaitExit(), 0);
    // The notice about the folder and one more, after a single refused change.
    QCOMPARE(host.notifications().onScreen().size(), 2);
    QCOMPARE(describeBelow(host.homePath()), before);

    card.putIn();
    QVERIFY(host.start());
    // The old identity, name and pairing are back, which could not be if a new set had been made
    // meanwhile.
    QCOMPARE(host.id(), id);
    QCOMPARE(host.daemon().call("announcedName").toString(), "On the card");
    QVERIFY(peer.linkWith(host) && peer.sync());
    QVERIFY(host.device(peer.id()).call("isTrusted").toBool());
}

void SharedStoreTest::keepsOwnerOfSharedFile_data()
{
    QTest::addColumn<bool>("canChangeOwner");

    // As root can, which the test is.
    QTest::newRow("may change owners") << true;
    // As every other user.
    QTest::newRow("may not") << false;
}

// Replacing a file gives it the owner of whoever writes it. An app that may change owners has to
// restore the old one, and an app that may not has to refuse the save and leave the file alone.
void SharedStoreTest::keepsOwnerOfSharedFile()
{
    QFETCH(bool, canChangeOwner);
    Host host;
    QVERIFY(host.start());
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    QCOMPARE(host.quit(), 0);

    // Another user's file in a folder of theirs, which they let the app's group write.
    const QString shared = host.homePath("shared");
    const QString target = shared + "/trusted_devices";
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(QFile::rename(host.configPath("trusted_devices"), target));
    QVERIFY(QFile::link(target, host.configPath("trusted_devices")));
    for (const QString &path : {shared, target}) {
        QCOMPARE(::chown(QFile::encodeName(path), OtherUser, ::getgid()), 0);
        // Owner and group may read and write, others nothing. The folder also needs the execute
        // bit to be entered, and its write bit lets the group create and rename files there.
        QCOMPARE(::chmod(QFile::encodeName(path), QFileInfo(path).isDir() ? 0770 : 0660), 0);
    }
    const QByteArray before = readFile(target);
    // Set before the start, so that it holds for the run under test. The list is empty in the row
    // that may change owners, and names chown in the other.
    host.setExecutable(
        host.unprivilegedExecutable(canChangeOwner ? QStringList() : QStringList{"chown"}));
    QVERIFY(host.start());

    ScriptedPeer lap("lap", Credentials::named("lap"));
    lap.setIdentityValue("deviceName", "Lap");
    // In both rows the pairing succeeds exactly when it can be saved.
    QVERIFY(lap.pairWith(host) == canChangeOwner);
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(target), &status), 0);
    QCOMPARE(status.st_uid, OtherUser);
    QCOMPARE(status.st_gid, ::getgid());
    // The mask drops the bits for the kind of file: 0100660 for a regular file becomes 0660.
    QCOMPARE(status.st_mode & 07777, mode_t(0660));
    QVERIFY(QFileInfo(host.configPath("trusted_devices")).isSymLink());
    if (canChangeOwner) {
        QVERIFY(holdsAll(pairingsIn(target), {peer.id(), "lap"}));
    } else {
        QCOMPARE(host.notifications().await("Not saved").body,
                 "Could not save the pairing with Lap: " + target
                     + " belongs to another user or group, which a file written in its place "
                       "could not keep");
        QCOMPARE(readFile(target), before);
    }
    // A file written beside the target on the way, hidden or not, must be gone, also after a
    // refused save.
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"trusted_devices"});
}

MOORLINE_TEST_MAIN(SharedStoreTest)

#include "sharedstoretest.moc"
