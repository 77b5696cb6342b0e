/*
 * Runs the paired app where a text cannot be written, sends it one, and checks what the user is
 * told and what is left on disk. Each row names an obstacle, which is set up while the app is
 * stopped, and the notification expected for it. The app is then started and linked again before
 * the text goes out. The obstacles are mounts owned by local pointers, so they also end when a
 * check fails early.
 */
#include "tests/support/pairedtest.h"
#include "tests/support/smalldisk.h"

#include <QDir>

#include <sys/mount.h>

namespace {

constexpr char Share[] = "tethra.share.request";

/// Where the text cannot be written.
enum class Obstacle {
    FullDisk,
    ReadOnlyHome,
    ReadOnlyWorkingFolder,
};

/// Makes the folder one that can only be read, for as long as it lives.
class ReadOnlyFolder
{
public:
    // A bind mount of the folder onto itself gives it mount flags of its own. Linux ignores
    // MS_RDONLY in the call that binds, so a second one has to remount it. The folder must exist
    // first, which mkpath sees to for "fixed".
    explicit ReadOnlyFolder(const QString &folder)
        : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        if (::mount(m_folder, m_folder, nullptr, MS_BIND, nullptr) != 0
            || ::mount(nullptr, m_folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            failTest("Cannot make " + folder + " read-only");
    }
    ~ReadOnlyFolder() { ::umount2(m_folder.constData(), MNT_DETACH); }
    // A copy would unmount the folder while the other object still relies on it.
    Q_DISABLE_COPY_MOVE(ReadOnlyFolder)

private:
    const QByteArray m_folder;
};

} // namespace

Q_DECLARE_METATYPE(Obstacle)

/// A received text is stored where the app was started, and otherwise where received files go,
/// which is told; a text that neither can take is told with its beginning.
class ReceivedTextTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void keepsOrTellsText_data();
    void keepsOrTellsText();
};

void ReceivedTextTest::keepsOrTellsText_data()
{
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("told");

    // The quoted beginning is the first 100 characters of the text, with its line break shown as a
    // space.
    const QString told = "Could not store the text from Desk: %1. It begins: “Meet me at the "
                         "station at five. Bring the tickets, the map and the umbrella, it will "
                         "rain all day, t…”";
    QTest::newRow("full disk") << Obstacle::FullDisk
                               << told.arg("There is no space left on the storage");
    QTest::newRow("read-only home")
        << Obstacle::ReadOnlyHome << told.arg("The storage can only be read");
    // Here %1 stays open until the test knows the name of the stored file.
    QTest::newRow("started in a read-only folder")
        << Obstacle::ReadOnlyWorkingFolder
        << "The text from Desk was kept as %1, since the folder that Moorline was started in "
           "cannot take it: The storage can only be read. It begins: “Meet me at the station at "
           "five. Bring the tickets, the map and the umbrella, it will rain all day, t…”";
}

void ReceivedTextTest::keepsOrTellsText()
{
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, told);
    const QString text = "Meet me at the station at five.\nBring the tickets, the map and the "
                         "umbrella, it will rain all day, they say.";

    // The app keeps its working folder from its start, whatever is mounted over it later.
    QCOMPARE(host().quit(), 0);
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<ReadOnlyFolder> readOnly;
    if (obstacle == Obstacle::FullDisk) {
        disk = std::make_unique<SmallDisk>(host().homePath());
    } else if (obstacle == Obstacle::ReadOnlyHome) {
        readOnly = std::make_unique<ReadOnlyFolder>(host().homePath());
    } else {
        readOnly = std::make_unique<ReadOnlyFolder>(host().homePath("fixed"));
        host().setWorkingDirectory(host().homePath("fixed"));
    }
    QVERIFY(host().start());
    QVERIFY(peer().linkWith(host()) && peer().sync());
    // The disk is filled only now, so the app starts and links while there is still room.
    if (disk)
        disk->fill();
    host().notifications().dismissAll();

    peer().send(Share, QJsonObject{{"text", text}});
    if (obstacle != Obstacle::ReadOnlyWorkingFolder) {
        QCOMPARE(host().notifications().await("Moorline").body, told);
        // No file may stay behind from the failed attempt, not even an empty one.
        QCOMPARE(filesBelow(host().homePath()).filter("tethra-"), QStringList());
    } else {
        // The log line comes with the name still unknown, so it is matched up to the prefix, and
        // the folder is listed only after it.
        QVERIFY(host().awaitLog("openDocument() for 'file://" + host().downloadPath("tethra-")));
        const QStringList stored = QDir(host().downloadPath()).entryList({"tethra-*.txt"});
        QCOMPARE(stored.size(), 1);
        // The file holds the whole text with its line break, unlike the notification.
        QCOMPARE(readFile(host().downloadPath(stored.constFirst())), text.toUtf8());
        QCOMPARE(host().notifications().await("Moorline").body,
                 told.arg(host().downloadPath(stored.constFirst())));
    }

    if (disk)
        disk->makeRoom();
    QCOMPARE(host().quit(), 0);
}

MOORLINE_TEST_MAIN(ReceivedTextTest)

#include "receivedtexttest.moc"
