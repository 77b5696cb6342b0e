/*
 * Drives a running host and its scripted peers through storage that fails: no bytes left, no files
 * left, a read-only folder, unreadable or linked files, leftover locks and an edit at a bad
 * moment. A typical test notes the state, breaks the storage, asks for a change over the bus or by
 * packet, then compares the answer, the notification and the stored bytes. What a change really
 * left behind is shown by quitting and starting the host again, as the new run has to read its
 * state from the files. Steps that store something as preparation, such as pairing a further peer,
 * therefore come before the storage is broken. The order of quitting and making room matters as
 * well, since a quit may store too.
 */
#include "tests/support/pairedtest.h"
#include "tests/support/smalldisk.h"

#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QSysInfo>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows "Could not save ...: " in the expected messages, so that the reason is compared word for
// word in each of them.
constexpr char NoSpace[] = "There is no space left on the storage";
/// Room on a small disk for the files and folders of the configuration, and some more.
constexpr int DiskFiles = 200;
constexpr qint64 KiB = 1024;

/// Plays an editor that saves the file in the moment after a write of ours has put it in place,
/// before that write is done: while the folder is opened to be synced. Every opening of the folder
/// waits for this to allow it, until stop is signalled. Returns whether the edit was made.
bool editWhileFolderIsSynced(int group, int stop, const QString &path, const QByteArray &edit)
{
    // Gives 0 for a file that cannot be looked up, so a path that did not exist at first counts as
    // changed once a file appears there.
    const auto inodeOf = [](const QString &file) {
        struct stat status = {};
        return ::stat(QFile::encodeName(file).constData(), &status) == 0 ? status.st_ino : 0;
    };
    // Taken before the first event is answered. A write that puts a new file in place by renaming
    // gives the path another inode, which is how the loop tells that moment; one that wrote into
    // the old file would go unnoticed.
    const ino_t before = inodeOf(path);
    bool isEdited = false;
    pollfd ready[]{{group, POLLIN, 0}, {stop, POLLIN, 0}};
    // Ends when stop is signalled, when poll fails, or when PatienceMs passes without an event.
    // The stop counter is never read here, so it stays readable and is seen even if the signal
    // came while an event was being handled.
    while (::poll(ready, 2, PatienceMs) > 0 && !(ready[1].revents & POLLIN)) {
        // The bytes are looked at as event structures below, which need this alignment.
        alignas(fanotify_event_metadata) char events[4096];
        const ssize_t size = ::read(group, events, sizeof events);
        const auto *event = reinterpret_cast<const fanotify_event_metadata *>(events);
        // One read may bring several events. A failed read gives -1, which FAN_EVENT_OK turns
        // down, so the body is skipped and the loop polls again.
        for (ssize_t left = size; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            // Openings from before the write find the old inode and are let through unedited. The
            // first one after it triggers the edit, while the opener is still held.
            if (!isEdited && inodeOf(path) != before) {
                // Saved beside the file and renamed over it, so that the path gets yet another
                // inode and never shows half an edit. Reading and writing in the folder does not
                // block this thread, as only openings of the folder itself are held.
                const QString edited = path + ".edited";
                writeFile(edited, readFile(path) + edit);
                isEdited = std::rename(QFile::encodeName(edited).constData(),
                                       QFile::encodeName(path).constData())
                        == 0;
            }
            // The opener stays blocked until this answer arrives. The descriptor names the event
            // in the answer and belongs to the reader, so it is closed only after the answer is
            // written.
            const fanotify_response allowed{event->fd, FAN_ALLOW};
            if (::write(group, &allowed, sizeof allowed) != sizeof allowed)
                return false;
            ::close(event->fd);
        }
    }
    // Stays false if the path never got a new inode or if the rename failed; after a failed
    // rename, the next event tries again.
    return isEdited;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and "_data". The checks
// return from the slot when they fail, so whatever must be undone in any case is undone before the
// next check.
class StorageTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void answersSwitchOnFullDisk();
    void answersSwitchInReadOnlyFolder();
    void agreesOnSwitchWithFewFilesLeft_data();
    void agreesOnSwitchWithFewFilesLeft();
    void refusesSettingsOnFullDisk();
    void endsPairingThatCannotBeStored_data();
    void endsPairingThatCannotBeStored();
    void keepsSwitchesOfOddIds_data();
    void keepsSwitchesOfOddIds();
    void writesPastStaleLocks();
    void keepsNameAsToldWithFewFilesLeft_data();
    void keepsNameAsToldWithFewFilesLeft();
    void refusesListLargerThanRoomLeft();
    void leavesUnreadableSettingsAlone_data();
    void keepsSettingsBehindLinks();
    void keepsEditMadeRightAfterOurWrite();
    void leavesUnreadableSettingsAlone();

private:
    // Compares whole bodies, and looks at the screen once without waiting. A caller that expects a
    // notification still to come has to repeat the call, as TRY_VERIFY does.
    bool isShown(const QString &body)
    {
        const QList<ShownNotification> shown = host().notifications().onScreen();
        return std::any_of(shown.cbegin(), shown.cend(),
                           [&body](const ShownNotification &one) { return one.body == body; });
    }
    // Asked of the running host each time and not remembered here, so that after a restart it
    // tells what was read from storage.
    QString announcedName() { return host().daemon().call("announcedName").toString(); }
    QStringList customDevices() { return host().daemon().property("customDevices").toStringList(); }
    bool isShareEnabled() { return device().call("isPluginEnabled", "moorline_share").toBool(); }
};

// A refused switch has to leave all in agreement: the answer, the notification, the stored file,
// the reported state and the plugin object. The host must also go on serving its peers.
void StorageTest::answersSwitchOnFullDisk()
{
    // Paired while there is still room, as a pairing has to be stored too.
    ScriptedPeer other("lap", Credentials::named("lap"));
    QVERIFY(other.pairWith(host()));
    const SmallDisk disk(host().configPath());
    const QByteArray switches = readFile(host().configPath("desk/config"));
    disk.fill();

    const QDBusMessage refused =
        callAtOnce(device(), "setPluginEnabled", {"moorline_share", false});
    QCOMPARE(refused.type(), QDBusMessage::ErrorMessage);
    const QString message =
        QString("Could not save the switch of Share and receive for Desk: ") + NoSpace;
    QCOMPARE(refused.errorMessage(), message);
    QCOMPARE(host().notifications().await("Not saved").body, message);
    // Byte for byte as before: the failed write may not cut the old file short or leave it empty.
    QCOMPARE(readFile(host().configPath("desk/config")), switches);
    QVERIFY(isShareEnabled() && plugin("share").exists());

    // A second peer and the first one are both still heard, so the failed write has not stalled
    // the host.
    other.send("tethra.ping", R"({"message":"Still heard"})");
    QVERIFY(host().awaitLog("Still heard") && peer().sync());

    // The very same call must succeed now, so the refusal left nothing behind that blocks a later
    // one.
    disk.makeRoom();
    QCOMPARE(callAtOnce(device(), "setPluginEnabled", {"moorline_share", false}).type(),
             QDBusMessage::ReplyMessage);
    QVERIFY(!plugin("share").exists());
    QCOMPARE(host().quit(), 0);
    QVERIFY(host().start());
    QVERIFY(!isShareEnabled());
}

// The folder stays in place with its contents, and only writing to it fails, which has to be told
// with a reason of its own.
void StorageTest::answersSwitchInReadOnlyFolder()
{
    const QByteArray folder = host().configPath("desk").toLocal8Bit();
    // Two steps are needed, as Linux ignores the read-only flag while a bind mount is being made.
    // The folder is first mounted onto itself, and that mount is then made read-only, which leaves
    // the rest of the file system writable.
    QCOMPARE(::mount(folder, folder, nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

    // The answer is kept and the mount taken off before anything is compared, since a failing
    // comparison would leave the slot with the folder still read-only.
    const QDBusMessage refused =
        callAtOnce(device(), "setPluginEnabled", {"moorline_share", false});
    ::umount2(folder, MNT_DETACH);
    QCOMPARE(
        refused.errorMessage(),
        "Could not save the switch of Share and receive for Desk: The storage can only be read");
    QVERIFY(isShareEnabled() && plugin("share").exists());
}

void StorageTest::agreesOnSwitchWithFewFilesLeft_data()
{
    QTest::addColumn<int>("filesLeft");

    // The library writes a lock file and a new file beside the old one, so that a write may fail
    // halfway on the way to its end, where each of them is made.
    for (int filesLeft = 0; filesLeft <= 3; ++filesLeft)
        QTest::addRow("%d", filesLeft) << filesLeft;
}

// Here the number of files runs out and not the bytes, and only in the folder of the one device.
// Whether the write gets through is left open in between, but all that can be seen has to match
// the answer.
void StorageTest::agreesOnSwitchWithFewFilesLeft()
{
    QFETCH(int, filesLeft);
    const SmallDisk disk(host().configPath("desk"), DiskFiles);
    disk.fillFiles(filesLeft);

    const QDBusMessage reply = callAtOnce(device(), "setPluginEnabled", {"moorline_share", false});
    // The answer decides what is expected from here on. If it is an error, isStored is false, and
    // the share plugin has to be enabled and present, both now and after the restart.
    const bool isStored = reply.type() == QDBusMessage::ReplyMessage;
    qInfo("The switch was %s", isStored ? "stored" : "refused");
    // Only the ends are certain: with no file left nothing can be stored, and with 3 left it must
    // succeed. The rows for 1 and 2 accept either outcome.
    if (filesLeft == 0)
        QVERIFY(!isStored);
    if (filesLeft == 3)
        QVERIFY(isStored);
    if (!isStored) {
        QCOMPARE(reply.errorMessage(),
                 QString("Could not save the switch of Share and receive for Desk: ") + NoSpace);
        QCOMPARE(host().notifications().await("Not saved").body, reply.errorMessage());
    }
    QCOMPARE(isShareEnabled(), !isStored);
    QCOMPARE(plugin("share").exists(), !isStored);

    // Quits before room is made, so that the quit cannot use the new room to store a switch that
    // was refused.
    QCOMPARE(host().quit(), 0);
    disk.makeRoom();
    QVERIFY(host().start());
    QCOMPARE(isShareEnabled(), !isStored);
    // The restarted host has to be linked with the peer again before its plugins can be compared.
    QVERIFY(peer().linkWith(host()) && peer().sync());
    TRY_COMPARE(plugin("share").exists(), !isStored);
}

// Makes three changes of different kinds, each of which has to be taken back and reported: one by
// a call with an answer, one by a property and one by a pairing that the user accepts.
void StorageTest::refusesSettingsOnFullDisk()
{
    const QString name = host().daemon().call("announcedName").toString();
    const SmallDisk disk(host().configPath());
    disk.fill();
    const QByteArray config = readFile(host().configPath("config"));
    const QByteArray trusted = readFile(host().configPath("trusted_devices"));

    const QDBusMessage refused = callAtOnce(host().daemon(), "setAnnouncedName", {"Renamed"});
    QCOMPARE(refused.errorMessage(), QString("Could not save the device name: ") + NoSpace);
    QCOMPARE(host().daemon().call("announcedName").toString(), name);

    // A property that is set has no answer that could carry the error.
    host().daemon().setProperty("customDevices", QStringList{"192.0.2.99"});
    // Back to the empty list from before, and not the address that was just set.
    QCOMPARE(host().daemon().property("customDevices").toStringList(), QStringList());

    ScriptedPeer newcomer("newcomer", Credentials::named("newcomer"));
    newcomer.setIdentityValue("deviceName", "Newcomer");
    QVERIFY(newcomer.linkWith(host()));
    newcomer.send("tethra.pair", R"({"pair":true})");
    // The request comes over the peer's link and the acceptance over the bus, so the request has
    // to have arrived before it can be accepted.
    TRY_VERIFY(host().device("newcomer").property("hasPairingRequests").toBool());
    host().device("newcomer").call("acceptPairing");
    TRY_VERIFY(host().log().contains("Could not store \"the pairing with Newcomer\""));
    QVERIFY(!host().device("newcomer").call("isTrusted").toBool());

    QCOMPARE(readFile(host().configPath("config")), config);
    QCOMPARE(readFile(host().configPath("trusted_devices")), trusted);
    // Notifications with other summaries are left out. The bodies are compared in order too, so
    // each failure must show exactly once and in the order of the changes.
    QStringList shown;
    for (const ShownNotification &notification : host().notifications().onScreen()) {
        if (notification.summary == "Not saved")
            shown.append(notification.body);
    }
    QCOMPARE(shown, QStringList({
                        QString("Could not save the device name: ") + NoSpace,
                        QString("Could not save the addresses of the devices to reach directly: ")
                            + NoSpace,
                        QString("Could not save the pairing with Newcomer: ") + NoSpace,
                    }));
}

void StorageTest::endsPairingThatCannotBeStored_data()
{
    // A user's call has an answer that can carry the error, while a packet from the peer has none,
    // so in that case the notification alone tells of it.
    QTest::addColumn<bool>("isByPeer");

    QTest::newRow("by the user") << false;
    QTest::newRow("by the peer") << true;
}

// Unlike a refused switch, the end of a pairing holds although it could not be stored: the device
// loses its trust at once, and the storing is made up for later.
void StorageTest::endsPairingThatCannotBeStored()
{
    QFETCH(bool, isByPeer);
    const QString trustedPath = host().configPath("trusted_devices");
    const QByteArray trusted = readFile(trustedPath);
    // Listens from before the pairing ends, so that its one signal is caught here and a second one
    // would show at the end.
    BusSpy trustedChanged(device(), "trustedChanged");
    const SmallDisk disk(host().configPath(), DiskFiles);
    // Without the one pairing the file is empty, which takes no room but a file of its own.
    disk.fill();
    disk.fillFiles();

    if (isByPeer) {
        peer().send("tethra.pair", R"({"pair":false})");
    } else {
        QCOMPARE(callAtOnce(device(), "unpair", {}).errorMessage(),
                 QString("Could not save the end of the pairing with Desk: ") + NoSpace);
    }
    // The running host must treat the device as unpaired in each respect: signal, trust, plugins
    // and list of devices.
    QCOMPARE(trustedChanged.next(), QVariantList{false});
    QVERIFY(!device().call("isTrusted").toBool());
    QCOMPARE(device().call("loadedPlugins").toStringList(), QStringList());
    QCOMPARE(host().daemon().call("devices", false, true).toStringList(), QStringList());
    const QString told = "Desk is no longer paired, but this could not be saved. Desk will show "
                         "as paired again after a restart, unless the app can save it before: it "
                         "tries again with each change to the pairings, and when it quits.";
    TRY_VERIFY(isShown(told));
    // The file still holds the pairing, which is why the notification warns of its return after a
    // restart.
    QCOMPARE(readFile(trustedPath), trusted);

    // The text of the ping would show in the log if a plugin had handled it, so its absence proves
    // that the packet was dropped.
    peer().send("tethra.ping", R"({"message":"Not heard"})");
    QVERIFY(host().awaitLog(R"(device "Desk" not paired, ignoring packet "tethra.ping")"));
    QVERIFY(!host().log().contains("Not heard"));

    // With room again, the next store of the pairings takes the end with it, or else the quit.
    disk.makeRoom();
    // One row has the end stored by the next change to the pairings, checked before the quit; the
    // other makes no such change and leaves it to the quit.
    if (!isByPeer) {
        ScriptedPeer other("lap", Credentials::named("lap"));
        QVERIFY(other.pairWith(host()));
        QVERIFY(!readFile(trustedPath).contains("[desk]"));
    }
    QCOMPARE(host().quit(), 0);
    QVERIFY(!readFile(trustedPath).contains("[desk]"));
    // Storing the end late is no new change of trust, so it may not be signalled again.
    QCOMPARE(trustedChanged.size(), 0);
    QVERIFY(host().start());
    QVERIFY(!host().daemon().call("devices", false, true).toStringList().contains("desk"));
}

void StorageTest::keepsSwitchesOfOddIds_data()
{
    QTest::addColumn<QString>("id");
    /// Another device, whose switches are left as they are.
    QTest::addColumn<QString>("twin");

    // Both ids have 300 characters, 255 in common and 45 of their own. As file names on Linux
    // commonly end at 255 bytes, folders named by a cut id would be the same for both devices.
    const QString common(255, 'a');
    QTest::newRow("300 characters") << common + QString(45, 'b') << common + QString(45, 'c');
    // These ids are also the names of files in the configuration folder, where a folder of the
    // same name could not be made. The empty twin lets the test take "lap" instead.
    QTest::newRow("config") << "config"
                            << "";
    QTest::newRow("trusted_devices") << "trusted_devices"
                                     << "";
}

// Turns off a different plugin for two of the three devices and leaves the third alone, so that
// after a restart any mixing of their stored switches shows.
void StorageTest::keepsSwitchesOfOddIds()
{
    QFETCH(QString, id);
    QFETCH(QString, twin);
    ScriptedPeer odd(id, Credentials::named("odd"));
    QVERIFY(odd.pairWith(host()));
    const BusObject oddDevice = host().device(id);
    ScriptedPeer other(twin.isEmpty() ? "lap" : twin, Credentials::named("lap"));
    QVERIFY(other.pairWith(host()));

    QCOMPARE(callAtOnce(oddDevice, "setPluginEnabled", {"tethra_ping", false}).type(),
             QDBusMessage::ReplyMessage);
    QVERIFY(!host().plugin(id, "ping").exists());
    QCOMPARE(callAtOnce(device(), "setPluginEnabled", {"moorline_share", false}).type(),
             QDBusMessage::ReplyMessage);

    QCOMPARE(host().quit(), 0);
    QVERIFY(host().start());
    QVERIFY(odd.linkWith(host()) && other.linkWith(host()));
    QVERIFY(peer().linkWith(host()) && peer().sync());
    QVERIFY(oddDevice.call("isTrusted").toBool());
    // The twin still has the plugin that was turned off for the odd device, which it would lack if
    // both read the same switches.
    QVERIFY(host().device(other.id()).call("hasPlugin", "tethra_ping").toBool());
    QVERIFY(!oddDevice.call("isPluginEnabled", "tethra_ping").toBool());
    // Off for the odd device is ping alone; share, which was turned off for the first device, has
    // to be there.
    QVERIFY(!oddDevice.call("hasPlugin", "tethra_ping").toBool());
    QVERIFY(oddDevice.call("hasPlugin", "moorline_share").toBool());

    // The device that was there first keeps its folder and its switches.
    QVERIFY(readFile(host().configPath("desk/config")).contains("moorline_shareEnabled=false"));
    QVERIFY(!isShareEnabled());
    QVERIFY(!host().log().contains("Could not store"));
}

// A lock file that nobody holds any more may neither stop a write nor hold it up for long.
void StorageTest::writesPastStaleLocks()
{
    // As a kill leaves them, made but still empty, moments before the start.
    QCOMPARE(host().quit(), 0);
    // One lock beside each file that is written below: the settings, the pairings and the switches
    // of the device.
    for (const char *lock : {"config.lock", "trusted_devices.lock", "desk/config.lock"})
        writeFile(host().configPath(lock), {});
    QVERIFY(host().start());
    QVERIFY(peer().linkWith(host()) && peer().sync());

    // The answers are not looked at, as the files read next show whether the writes went through.
    callAtOnce(host().daemon(), "setAnnouncedName", {"Renamed"});
    callAtOnce(device(), "setPluginEnabled", {"moorline_share", false});
    QVERIFY(readFile(host().configPath("config")).contains("name=Renamed"));
    QVERIFY(readFile(host().configPath("desk/config")).contains("moorline_shareEnabled=false"));

    // One in the name of this very process, as an earlier run with the same id leaves it.
    writeFile(host().configPath("desk/config.lock"),
              QString("%1\nharbour-moorline\n%2\n%3\n")
                  .arg(host().processId())
                  .arg(QSysInfo::machineHostName(), QSysInfo::bootUniqueId())
                  .toUtf8());
    // The lock now names a process that is running, on this machine and in this boot, so its owner
    // does not look gone. The switch has to be stored all the same.
    callAtOnce(device(), "setPluginEnabled", {"moorline_share", true});
    QVERIFY(isShareEnabled());

    // The limit of a quarter of PatienceMs covers linking and storing together, and catches a
    // write that succeeds only after waiting long for a lock.
    QElapsedTimer timer;
    timer.start();
    peer().setIdentityValue("deviceName", "Desk Renamed");
    QVERIFY(peer().linkWith(host()) && peer().sync());
    TRY_VERIFY(readFile(host().configPath("trusted_devices")).contains("name=Desk Renamed"));
    QVERIFY(timer.elapsed() < PatienceMs / 4);
}

void StorageTest::keepsNameAsToldWithFewFilesLeft_data()
{
    QTest::addColumn<int>("filesLeft");

    QTest::newRow("none") << 0;
    // Room for one file, but not for a lock file beside the file that is written.
    QTest::newRow("one") << 1;
}

// The name and the list of addresses share one file, so a name that was refused must not slip into
// it with a later change of the list.
void StorageTest::keepsNameAsToldWithFewFilesLeft()
{
    QFETCH(int, filesLeft);
    const QString oldName = announcedName();
    const SmallDisk disk(host().configPath(), DiskFiles);
    disk.fillFiles(filesLeft);

    const QDBusMessage reply = callAtOnce(host().daemon(), "setAnnouncedName", {"New"});
    const bool isStored = reply.type() == QDBusMessage::ReplyMessage;
    qInfo("The name was %s", isStored ? "stored" : "refused");
    if (filesLeft == 0)
        QCOMPARE(reply.errorMessage(), QString("Could not save the device name: ") + NoSpace);
    if (!isStored)
        QCOMPARE(host().notifications().await("Not saved").body, reply.errorMessage());
    // The name that the answer promised is expected from here on, across the next write and the
    // restart. If "New" was refused, the old name has to stay.
    const QString name = isStored ? "New" : oldName;
    QCOMPARE(announcedName(), name);

    // The next change of the same file stores itself alone.
    disk.makeRoom();
    // This write succeeds and puts the whole file in place anew. A refused name still held in
    // memory would be stored along with it and show after the restart.
    host().daemon().setProperty("customDevices", QStringList{"192.0.2.99"});
    QCOMPARE(customDevices(), QStringList{"192.0.2.99"});
    QCOMPARE(host().quit(), 0);
    QVERIFY(host().start());
    QCOMPARE(announcedName(), name);
    QCOMPARE(customDevices(), QStringList{"192.0.2.99"});
}

// Some room is left here, so a write could begin and fail partway, which may neither damage the
// old file nor store a part of the list.
void StorageTest::refusesListLargerThanRoomLeft()
{
    ScriptedPeer other("lap", Credentials::named("lap"));
    QVERIFY(other.pairWith(host()));
    const QString name = announcedName();
    const QByteArray config = readFile(host().configPath("config"));
    const SmallDisk disk(host().configPath());
    disk.fill(100 * KiB);

    // 16384 addresses, which take some 199 KiB as stored.
    QStringList addresses;
    for (int i = 0; i < 16384; ++i)
        addresses.append(QString("10.0.%1.%2").arg(i / 256).arg(i % 256));
    host().daemon().setProperty("customDevices", addresses);
    QCOMPARE(host().notifications().await("Not saved").body,
             QString("Could not save the addresses of the devices to reach directly: ") + NoSpace);
    // The list is refused as a whole, so not even the addresses that would have fitted are kept.
    QCOMPARE(customDevices(), QStringList());
    QCOMPARE(readFile(host().configPath("config")), config);

    QCOMPARE(host().quit(), 0);
    QVERIFY(host().start());
    QCOMPARE(announcedName(), name);
    QCOMPARE(customDevices(), QStringList());
    QVERIFY(device().call("isTrusted").toBool());
    QVERIFY(host().device(other.id()).call("isTrusted").toBool());
}

void StorageTest::leavesUnreadableSettingsAlone_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("isFifo");
    // The end of the notification, which depends on the file and not on why it cannot be read.
    QTest::addColumn<QString>("consequence");

    const QString unknownPairings = "the devices paired with this one are not known until it can "
                                    "be read and the app starts again.";
    QTest::newRow("trusted devices without permission")
        << "trusted_devices" << false << unknownPairings;
    // Which would block whoever opened it to read.
    QTest::newRow("fifo as trusted devices") << "trusted_devices" << true << unknownPairings;
    QTest::newRow("settings without permission")
        << "config" << false
        << "the settings in it are not used until it can be read and the app starts again.";
}

// A file that cannot be read may hold settings worth keeping. It must not be taken for an empty
// one and written over, neither by a change nor by the quit, and once readable it has to count
// again.
void StorageTest::leavesUnreadableSettingsAlone()
{
    QFETCH(QString, file);
    QFETCH(bool, isFifo);
    QFETCH(QString, consequence);
    const QString name = announcedName();
    QCOMPARE(host().quit(), 0);
    // Clears the screen while the host is down, so that the first notification below comes from
    // the new start.
    host().notifications().dismissAll();
    const QString path = host().configPath(file);
    // Kept for the comparison at the end, and to put the file back in the fifo case, which removes
    // it.
    const QByteArray contents = readFile(path);
    if (isFifo) {
        QVERIFY(QFile::remove(path));
        // Readable and writable for its owner, so that only the kind of file can be the reason for
        // the refusal.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QVERIFY(QFile::setPermissions(path, {}));
        // Root would read the file all the same.
        host().setExecutable(host().unprivilegedExecutable());
    }
    const QString reason = isFifo ? "Not a regular file" : "Access is not permitted";

    QVERIFY(host().start());
    TRY_VERIFY(!host().notifications().onScreen().isEmpty());
    QCOMPARE(host().notifications().onScreen().constFirst().body,
             "Cannot read " + path + ": " + reason + ". It is left as it is, and " + consequence);

    // Whatever would be stored in it is refused, and whoever is paired is not told otherwise.
    const BusObject daemon = host().daemon();
    if (file == "config") {
        QCOMPARE(callAtOnce(daemon, "setAnnouncedName", {"Renamed"}).errorMessage(),
                 "Could not save the device name: " + path + " cannot be read (" + reason
                     + "), and is left as it is");
        QVERIFY(peer().linkWith(host()) && peer().sync());
    } else {
        QVERIFY(peer().linkWith(host()));
        TRY_VERIFY(device().exists());
        QVERIFY(!device().call("isTrusted").toBool());
        // Waiting until the second ping is ignored too gives an answer to the first one time to
        // arrive before the peer's packets are looked at.
        peer().send("tethra.ping");
        peer().send("tethra.ping");
        QVERIFY(host().awaitLog("not paired, ignoring packet", 2));
        QCOMPARE(peer().takeBodies("tethra.pair"), QList<QJsonObject>());
    }
    QCOMPARE(daemon.call("devices").toStringList(), QStringList{peer().id()});
    QCOMPARE(host().quit(), 0);

    if (isFifo) {
        // A host that had stored its pairings by replacing the file would have left a regular one
        // here.
        QVERIFY(!QFileInfo(path).isFile());
        QVERIFY(QFile::remove(path));
        writeFile(path, contents);
    } else {
        QCOMPARE(readFile(path), contents);
        // Those for the user are what the test may do, as root.
        const QFile::Permissions forUser = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        // Qt reports what the current user may do beside what the mode grants, and root may read
        // and write even without any permission bit. With those flags masked out nothing may
        // remain, or else the file was replaced or its mode changed.
        QCOMPARE(QFile::permissions(path) & ~forUser, QFile::Permissions());
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    QVERIFY(host().start());
    QCOMPARE(announcedName(), name);
    QVERIFY(device().call("isTrusted").toBool());
    QVERIFY(peer().linkWith(host()) && peer().sync());
}

// Covers links whose targets are there, where writes must go through to the target, and links
// whose targets are gone, where nothing may be written at all.
void StorageTest::keepsSettingsBehindLinks()
{
    // As on a disk of their own, which may not be mounted at every start.
    QCOMPARE(host().quit(), 0);
    const QString elsewhere = host().homePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    const QStringList files{"config", "trusted_devices"};
    for (const QString &file : files) {
        // Moved first and then linked under its old name, so that the host finds the same contents
        // by way of the link.
        QVERIFY(QFile::rename(host().configPath(file), elsewhere + '/' + file));
        QVERIFY(QFile::link(elsewhere + '/' + file, host().configPath(file)));
    }
    QVERIFY(host().start());

    QCOMPARE(callAtOnce(host().daemon(), "setAnnouncedName", {"Renamed"}).type(),
             QDBusMessage::ReplyMessage);
    ScriptedPeer other("lap", Credentials::named("lap"));
    QVERIFY(other.pairWith(host()));
    // Renaming a new file over the path would replace the link itself and leave the target
    // outdated, so both the link and the contents behind it are checked.
    for (const QString &file : files)
        QVERIFY(QFileInfo(host().configPath(file)).isSymLink());
    QVERIFY(readFile(elsewhere + "/config").contains("name=Renamed"));
    QVERIFY(readFile(elsewhere + "/trusted_devices").contains("[lap]"));

    // With the targets away, the links are files that cannot be read.
    QCOMPARE(host().quit(), 0);
    host().notifications().dismissAll();
    // Moving the folder makes both links point to nothing while the links themselves stay as they
    // are.
    QVERIFY(QDir().rename(elsewhere, elsewhere + ".away"));
    QVERIFY(host().start());
    const QString away = " It is left as it is, and ";
    QStringList told;
    TRY_COMPARE(host().notifications().onScreen().size(), 2);
    for (const ShownNotification &notification : host().notifications().onScreen())
        told.append(notification.body);
    // The two notifications may come in either order. Sorted, the one for "config" comes first, as
    // the bodies are alike up to the file name.
    told.sort();
    const auto unreadable = [&](const QString &file) {
        return "Cannot read " + host().configPath(file) + ": It is a link to " + elsewhere + '/'
             + file + ", which is not there.";
    };
    QCOMPARE(told, QStringList({unreadable("config") + away
                                    + "the settings in it are not used until it can be read and "
                                      "the app starts again.",
                                unreadable("trusted_devices") + away
                                    + "the devices paired with this one are not known until it "
                                      "can be read and the app starts again."}));
    QVERIFY(callAtOnce(host().daemon(), "setAnnouncedName", {"Lost"})
                .errorMessage()
                .startsWith("Could not save the device name: " + host().configPath("config")
                            + " cannot be read"));
    QVERIFY(peer().linkWith(host()));
    TRY_VERIFY(device().exists());
    QVERIFY(!device().call("isTrusted").toBool());
    peer().send("tethra.ping");
    QVERIFY(host().awaitLog("not paired, ignoring packet"));
    QCOMPARE(peer().takeBodies("tethra.pair"), QList<QJsonObject>());
    QCOMPARE(host().quit(), 0);
    for (const QString &file : files) {
        QVERIFY(QFileInfo(host().configPath(file)).isSymLink());
        // QFileInfo::exists follows the link, so false beside a link that is still there means
        // that the host has made no new file at the target.
        QVERIFY(!QFileInfo::exists(host().configPath(file)));
    }

    QVERIFY(QDir().rename(elsewhere + ".away", elsewhere));
    QVERIFY(host().start());
    QCOMPARE(announcedName(), "Renamed");
    QVERIFY(device().call("isTrusted").toBool());
    QVERIFY(host().device(other.id()).call("isTrusted").toBool());
    QVERIFY(peer().linkWith(host()) && peer().sync());
}

// An edit by someone else right after a write must not be taken for part of that write, or the
// next one would drop it.
void StorageTest::keepsEditMadeRightAfterOurWrite()
{
    const QString path = host().configPath("config");
    // Events that wait for permission need this class of group, and the group needs administrator
    // rights.
    const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    QVERIFY(group >= 0 && stop >= 0);
    // FAN_ONDIR is needed to hear of the folder being opened. Without FAN_EVENT_ON_CHILD the files
    // in it are opened unhindered, by the host as well as by the editor.
    QCOMPARE(::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                             QFile::encodeName(host().configPath()).constData()),
             0);
    // Written by the thread and read only after the join, so it needs no lock.
    bool isEdited = false;
    std::thread editor([&] {
        isEdited = editWhileFolderIsSynced(group, stop, path, "customDevices=192.0.2.7\n");
    });
    // Joined before anything may end the test.
    const QDBusMessage first = host().daemon().tryCall("setAnnouncedName", {"First"});
    // Signalled before the join, as the editor would otherwise wait until PatienceMs has passed
    // without an event.
    const bool isStopped = ::eventfd_write(stop, 1) == 0;
    editor.join();
    ::close(group);
    ::close(stop);
    // Checks start only here: one that failed earlier would return with the thread still joinable,
    // and destroying such a thread ends the whole program.
    QVERIFY(isStopped);
    QCOMPARE(first.type(), QDBusMessage::ReplyMessage);
    QVERIFY(isEdited);

    QCOMPARE(callAtOnce(host().daemon(), "setAnnouncedName", {"Second"}).type(),
             QDBusMessage::ReplyMessage);
    // The second write has to start from the file as edited. Writing back what the host knew after
    // the first one would lose the added address.
    QCOMPARE(customDevices(), QStringList{"192.0.2.7"});
    QCOMPARE(host().quit(), 0);
    QVERIFY(host().start());
    QCOMPARE(announcedName(), "Second");
    QCOMPARE(customDevices(), QStringList{"192.0.2.7"});
}

MOORLINE_TEST_MAIN(StorageTest)

#include "storagetest.moc"
