/*
 * Stops a host, plants a configuration that a trusting reader could not get through, starts it
 * again and asks it questions over D-Bus. One test damages single values in the host's own file;
 * the other puts a fifo or an endless device where the switches of the device desk are stored. In
 * both, the host has to answer, tell of the trouble in a notification and leave what it found in
 * place. Both end with a restart, to see what the host makes of the file or of its absence.
 */
#include "tests/support/pairedtest.h"

#include <QDBusMessage>

#include <sys/stat.h>

namespace {

/// Far more than reading the switches costs, and far less than reading a device without end.
constexpr int MemoryGrowthMiB = 16;

} // namespace

/// Stored files that would crash, hang or exhaust a reader that trusted them.
class StoredValuesTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void usesRestOfFileAroundUnreadableValues();
    void answersWithSwitchesThatAreNoFile_data();
    void answersWithSwitchesThatAreNoFile();

private:
    QStringList bodiesShown(const QString &beginning)
    {
        QStringList bodies;
        for (const ShownNotification &shown : host().notifications().onScreen())
            bodies.append(shown.body);
        // The beginning is escaped so that it is matched letter by letter and not read as a
        // pattern.
        return bodies.filter(QRegularExpression('^' + QRegularExpression::escape(beginning)));
    }
};

/// QSettings itself aborts on the first value and crashes on writing the second.
void StoredValuesTest::usesRestOfFileAroundUnreadableValues()
{
    QCOMPARE(host().quit(), 0);
    host().notifications().dismissAll();
    const QString path = host().configPath("config");
    constexpr quint32 Huge = 0xfffffff0;
    QByteArray damagedList;
    // Only the type and the count are written: the list claims 4294967280 elements and ends before
    // the first, so reserving room by the count would exhaust memory.
    QDataStream(&damagedList, QIODevice::WriteOnly) << quint32(QMetaType::QVariantList) << Huge;
    const QByteArray damaged = "customDevices=" + streamedSetting("@Variant(", damagedList) + '\n';
    const QByteArray zoned =
        "seen=" + streamedSetting("@DateTime(", zonedTimeStream("Mars/Olympus")) + '\n';
    // The name stands between the two unreadable values, so a reader that gave up at the first
    // would lose it.
    writeFile(path, "[General]\n" + damaged + "name=Pocket\n" + zoned);

    QVERIFY(host().start());
    const QString unreadable = "Cannot read the setting %1 in " + path
                             + ": %2. It is left as it "
                               "is, and not used.";
    const QStringList told{
        unreadable.arg("customDevices", "It is damaged"),
        unreadable.arg("seen", "It names the time zone Mars/Olympus, which this system does not "
                               "know"),
    };
    TRY_COMPARE(bodiesShown("Cannot read the setting "), told);
    const BusObject daemon = host().daemon();
    QCOMPARE(daemon.call("announcedName").toString(), "Pocket");
    QCOMPARE(daemon.property("customDevices").toStringList(), QStringList());

    QCOMPARE(callAtOnce(daemon, "setAnnouncedName", {"Renamed"}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(callAtOnce(daemon, "announcedName").arguments().value(0).toString(), "Renamed");
    const QByteArray stored = readFile(path);
    // The leading line break makes each match start at the beginning of a line. The two unreadable
    // lines must come back byte for byte, while the order of the lines is free.
    QVERIFY2(stored.contains("\nname=Renamed\n") && stored.contains('\n' + zoned)
                 && stored.contains('\n' + damaged),
             stored.constData());
    QVERIFY(peer().linkWith(host()) && peer().sync());
    QCOMPARE(bodiesShown("Cannot read the setting "), told);

    // The new name has to come from the file now, past the same two values.
    QCOMPARE(host().quit(), 0);
    QVERIFY(host().start());
    QCOMPARE(host().daemon().call("announcedName").toString(), "Renamed");
}

void StoredValuesTest::answersWithSwitchesThatAreNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("fifo") << "fifo";
    QTest::newRow("link to a fifo") << "link to a fifo";
    QTest::newRow("link to a device without end") << "link to /dev/zero";
}

// Opening a fifo to read blocks until somebody writes, and /dev/zero has no end, so the kind of
// file has to be found out before its contents are read.
void StoredValuesTest::answersWithSwitchesThatAreNoFile()
{
    QFETCH(QString, kind);
    QCOMPARE(host().quit(), 0);
    host().notifications().dismissAll();
    const QString path = host().configPath("desk/config");
    QVERIFY(!QFileInfo::exists(path));
    const QString fifo = kind == "fifo" ? path : host().homePath("fifo");
    if (kind != "link to /dev/zero")
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    if (kind == "link to a fifo")
        QVERIFY(QFile::link(fifo, path));
    else if (kind == "link to /dev/zero")
        QVERIFY(QFile::link("/dev/zero", path));

    QVERIFY(host().start());
    // The peak in VmHWM does not fall by itself, so it is reset once the host is up, and the
    // growth covers just the calls below.
    host().resetPeakMemory();
    [[maybe_unused]] const qint64 peakBefore = host().statusValue("VmHWM");
    QVERIFY(peer().linkWith(host()));
    TRY_VERIFY(device().property("isReachable").toBool());
    QCOMPARE(callAtOnce(device(), "isPluginEnabled", {"tethra_ping"}).arguments().value(0),
             QVariant(false));
    QCOMPARE(callAtOnce(device(), "loadedPlugins").arguments().value(0).toStringList(),
             QStringList());
    QCOMPARE(callAtOnce(device(), "setPluginEnabled", {"tethra_ping", true}).errorMessage(),
             "Could not save the switch of Ping for Desk: " + path
                 + " cannot be read (Not a regular file), and is left as it is");
    QCOMPARE(callAtOnce(device(), "reloadPlugins").type(), QDBusMessage::ReplyMessage);
    // The notice is on its way to the server when the answer comes.
    TRY_COMPARE(bodiesShown("Cannot read "),
                QStringList("Cannot read " + path
                            + ": Not a regular file. It is left as it is, and the plugins that it "
                              "switches are off until it can be read."));
#ifndef __SANITIZE_ADDRESS__
    const qint64 growth = host().statusValue("VmHWM") - peakBefore;
    qInfo("Peak memory grew by %lld KiB", growth);
    QVERIFY(growth <= MemoryGrowthMiB * 1024);
#endif
    // isSymLink() looks at the path itself, and isFile() at what it leads to.
    QCOMPARE(QFileInfo(path).isSymLink(), kind != "fifo");
    QVERIFY(!QFileInfo(path).isFile());

    QCOMPARE(host().quit(), 0);
    // Removing a link leaves its target alone. With nothing at the path, the plugin is on again.
    QVERIFY(QFile::remove(path));
    QVERIFY(host().start());
    QVERIFY(peer().linkWith(host()) && peer().sync());
    QVERIFY(device().call("loadedPlugins").toStringList().contains("tethra_ping"));
}

MOORLINE_TEST_MAIN(StoredValuesTest)

#include "storedvaluestest.moc"
