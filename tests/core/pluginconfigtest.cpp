/*
 * Checks against real files in the sandbox that settings are kept per device and plugin. Several
 * TethraPluginConfig objects on one such pair stand for independent holders, so what one writes is
 * read through another, or from the file itself. Each pair has its own file at
 * device/plugin/config, in INI form.
 */
#include "core/tethrapluginconfig.h"
#include "tests/support/rig.h"

#include <QSignalSpy>

#include <sys/mount.h>

class PluginConfigTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tellsEveryHolderOfChange();
    void seesChangeOfOtherProcess();
    void storesLists();
    void staysUnboundUntilItHasBothIds();
    void keepsSettingThatCannotBeStored();
};

void PluginConfigTest::tellsEveryHolderOfChange()
{
    TethraPluginConfig writer("desk", "tethra_ping");
    TethraPluginConfig reader("desk", "tethra_ping");
    TethraPluginConfig otherDevice("lap", "tethra_ping");
    QSignalSpy writerChanges(&writer, &TethraPluginConfig::configChanged);
    QSignalSpy readerChanges(&reader, &TethraPluginConfig::configChanged);
    QSignalSpy otherChanges(&otherDevice, &TethraPluginConfig::configChanged);

    writer.set("count", 3);

    // The signals may come later than the write, so this waits for them. The writer hears of its
    // own change too.
    TRY_VERIFY(writerChanges.size() == 1 && readerChanges.size() == 1);
    QCOMPARE(otherChanges.size(), 0);
    QCOMPARE(reader.getInt("count", 0), 3);
    QCOMPARE(otherDevice.getInt("count", 7), 7);
    QCOMPARE(readFile(Sandbox::machine().configPath("desk/tethra_ping/config")),
             "[General]\ncount=3\n");
}

void PluginConfigTest::seesChangeOfOtherProcess()
{
    TethraPluginConfig config("desk", "moorline_share");
    QCOMPARE(config.getString("folder", "none"), "none");

    writeFile(Sandbox::machine().configPath("desk/moorline_share/config"),
              "[General]\nfolder=Inbox\n");
    // The setting was read once before the file changed, so an answer remembered from then would
    // still be "none".
    QCOMPARE(config.getString("folder", "none"), "Inbox");
}

void PluginConfigTest::storesLists()
{
    TethraPluginConfig config("desk", "lists");
    const QVariantList fallback{"fallback"};
    QCOMPARE(config.readList("list", fallback), fallback);

    // The second list is shorter, so entries left over from the first, "b" and "c", would show.
    for (const QVariantList &list : {QVariantList{"a", "b", "c"}, QVariantList{"d"}}) {
        config.writeList("list", list);
        QCOMPARE(config.readList("list", fallback), list);
    }

    config.writeList("list", {});
    QCOMPARE(config.readList("list", fallback), fallback);
}

void PluginConfigTest::staysUnboundUntilItHasBothIds()
{
    TethraPluginConfig config;
    QSignalSpy changes(&config, &TethraPluginConfig::configChanged);

    config.set("name", "overwritten");
    config.setDeviceId("tv");
    // With only the device known, a write is still dropped. It must leave nothing in the root
    // config file and no folder for the device.
    config.set("name", "overwritten");
    QCOMPARE(config.getString("name", "default"), "default");
    QVERIFY(!readFile(Sandbox::machine().configPath("config")).contains("overwritten"));
    QVERIFY(!QFile::exists(Sandbox::machine().configPath("tv")));
    QCOMPARE(changes.size(), 0);

    config.setPluginName("tethra_ping");
    QCOMPARE(changes.size(), 1);
    config.set("name", "stored");
    QCOMPARE(TethraPluginConfig("tv", "tethra_ping").getString("name", {}), "stored");
}

void PluginConfigTest::keepsSettingThatCannotBeStored()
{
    TethraPluginConfig config("desk", "moorline_share");
    TethraPluginConfig other("desk", "moorline_share");
    config.set("folder", "Inbox");
    const QString file = Sandbox::machine().configPath("desk/moorline_share/config");
    const QByteArray stored = readFile(file);

    const QByteArray folder = QFileInfo(file).absolutePath().toLocal8Bit();
    // The read-only flag is to hold for this folder alone, so the folder is first bound onto
    // itself as a mount of its own. Unlike file permissions, this stops writes by root as well.
    QCOMPARE(::mount(folder, folder, nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    config.set("folder", "Elsewhere");
    config.writeList("list", {"a"});
    // Gathered before the unmount and compared after it, since a failing QCOMPARE returns at once
    // and would leave the folder read-only.
    const QStringList seen{config.getString("folder", {}), other.getString("folder", {}),
                           TethraPluginConfig("desk", "moorline_share").getString("folder", {})};
    ::umount2(folder, MNT_DETACH);

    QCOMPARE(seen, QStringList({"Inbox", "Inbox", "Inbox"}));
    QCOMPARE(readFile(file), stored);

    // A later change stores itself alone.
    other.set("count", 2);
    // Neither the refused "Elsewhere" nor the refused list comes along with the next write that
    // succeeds.
    QCOMPARE(readFile(file), "[General]\ncount=2\nfolder=Inbox\n");
    QCOMPARE(config.readList("list", {"none"}), QVariantList{"none"});
    config.set("folder", "Elsewhere");
    QCOMPARE(TethraPluginConfig("desk", "moorline_share").getString("folder", {}), "Elsewhere");
}

MOORLINE_TEST_MAIN(PluginConfigTest)

#include "pluginconfigtest.moc"
