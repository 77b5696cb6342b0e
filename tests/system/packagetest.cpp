/*
 * Installs the build into a temporary folder and tests what arrives there: the list of files, the
 * German texts of the running program, and the catalogs behind them. The stage is filled once
 * before the tests, and its share folder lies over /usr/share until they end. The tests that start
 * the program each use a Host of their own with scripted peers, and compare its notifications with
 * the German wording. The catalog check reads the source and build folders instead of the stage.
 */
#include "tests/support/rig.h"
#include "tests/support/xvfb.h"

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

const QStringList Domains{"moorline-app", "moorline-plugins", "tethra-core", "tethra-interfaces",
                          "tethra-plugins"};

} // namespace

class PackageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void installsEverything();
    void installedProgramHasWindowAndSpeaksGerman();
    void installedProgramTellsOfUploadsInGerman();
    void installedProgramTellsOfCutDownloadsInGerman();
    void catalogMatchesSources_data();
    void catalogMatchesSources();

private:
    // DESTDIR puts the whole prefix below the stage, so with a prefix of /usr the path "share"
    // ends in /usr/share there. An empty path gives the top of the installed tree.
    QString installed(const QString &path) const
    {
        return m_stage.path() + INSTALL_PREFIX "/" + path;
    }

    // Has to come before host.start(), since a process gets its environment and executable when it
    // starts.
    void runInstalledInGerman(Host &host) const
    {
        host.environment().insert("LANGUAGE", "de");
        host.setExecutable(installed("bin/harbour-moorline"));
    }

    const QTemporaryDir m_stage;
};

void PackageTest::initTestCase()
{
    Process::run(
        QString("DESTDIR='%1' '" CMAKE_COMMAND "' --install '" BUILD_DIR "'").arg(m_stage.path()));

    // Start-up looks for the catalogs at a fixed path. Only the sandbox sees them appear there.
    const QByteArray layers = "lowerdir=" + installed("share").toUtf8() + ":/usr/share";
    // With lower layers alone the overlay cannot be written to. The leftmost layer is the top one,
    // so installed files hide system files of the same name and the rest of /usr/share stays
    // visible.
    QCOMPARE(::mount("overlay", "/usr/share", "overlay", MS_RDONLY, layers.constData()), 0);
}

// Detaches the overlay even if a file in it is still open, and before m_stage deletes the folder
// that it reads from.
void PackageTest::cleanupTestCase()
{
    ::umount2("/usr/share", MNT_DETACH);
}

void PackageTest::installsEverything()
{
    QStringList expected{"bin/harbour-moorline", "share/applications/harbour-moorline.desktop",
                         "share/harbour-moorline/harbour-moorline.service",
                         "share/icons/hicolor/scalable/apps/harbour-moorline.svg"};
    for (const QString &domain : Domains)
        expected.append("share/harbour-moorline/locale/de/LC_MESSAGES/" + domain + ".mo");
    // Taken from the source tree, so a new QML file is expected here without a change to the test.
    for (const QString &file : filesBelow(SOURCE_DIR "/app/qml"))
        expected.append("share/harbour-moorline/qml/" + file);
    expected.sort();

    // The lists have to be equal, so a file too many fails as a missing one does.
    QCOMPARE(filesBelow(installed({})), expected);
    QVERIFY(readFile(installed("share/harbour-moorline/harbour-moorline.service"))
                .contains("\nExecStart=/usr/bin/harbour-moorline --daemon\n"));
}

void PackageTest::installedProgramHasWindowAndSpeaksGerman()
{
    const Xvfb display;
    Host host;
    display.attach(host);
    runInstalledInGerman(host);
    QVERIFY(host.start());

    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    const ShownNotification request = host.notifications().await("Desk");
    QCOMPARE(request.body, "Offene Kopplungsanfrage …");
    QVERIFY(host.device(peer.id()).call("encryptionInfo").toString().contains("Fingerabdruck"));

    // Only the interface shows the window after a tap.
    host.notifications().tap(request.id);
    TRY_VERIFY(display.showsWindow());
    // QML errors name the file they occur in, so a single mention in the log counts as a failure.
    QVERIFY(!host.log().contains(".qml"));
}

void PackageTest::installedProgramTellsOfUploadsInGerman()
{
    Host host;
    runInstalledInGerman(host);
    QVERIFY(host.start());
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));

    const QString fifo = host.homePath("fifo");
    // A named pipe exists and has a URL, but is no regular file. It stands between two good files
    // to show that its failure does not stop the third: three are announced, "1" and "3" are
    // fetched, and 2 of 3 are reported.
    QCOMPARE(::mkfifo(qPrintable(fifo), 0600), 0);
    QStringList urls;
    for (const QString &path :
         {writeFile(host.homePath("one"), "1"), fifo, writeFile(host.homePath("three"), "3")})
        urls.append(QUrl::fromLocalFile(path).toString());
    host.plugin(peer.id(), "share").call("shareUrls", urls);

    TRY_COMPARE(host.notifications().await("Wird gesendet …").body, "3 Dateien an Desk");
    QCOMPARE(peer.fetchPayload(peer.takePacket("tethra.share.request")), "1");
    QCOMPARE(peer.fetchPayload(peer.takePacket("tethra.share.request")), "3");
    QCOMPARE(host.notifications().await("Senden fehlgeschlagen").body,
             "2 von 3 Dateien an Desk gesendet\n"
             "fifo konnte nicht gelesen werden: Keine gewöhnliche Datei");
}

void PackageTest::installedProgramTellsOfCutDownloadsInGerman()
{
    Host host;
    runInstalledInGerman(host);
    QVERIFY(host.start());

    ScriptedPeer unpaired;
    ScriptedPeer leftBehind("left", Credentials::named("left"));
    QVERIFY(unpaired.pairWith(host) && leftBehind.pairWith(host));
    for (ScriptedPeer *peer : {&unpaired, &leftBehind}) {
        const QString name = peer->id() + ".part";
        // Announces 2000 bytes but writes only 10, so the download is still running when it is
        // cut.
        peer->announcePayload("tethra.share.request", {{"filename", peer->id()}}, 2000)
            ->write("first half");
        TRY_COMPARE(readFile(host.downloadPath(name)), "first half");
    }

    const auto reasons = [&host] {
        QStringList bodies;
        for (const ShownNotification &shown : host.notifications().onScreen()) {
            if (shown.summary == "Empfang fehlgeschlagen")
                bodies.append(shown.body);
        }
        return bodies;
    };
    host.device(unpaired.id()).call("unpair");
    const QString unpairing = "desk konnte nicht von Desk empfangen werden: Die Kopplung mit Desk "
                              "wurde beendet, bevor die Datei angekommen war";
    TRY_COMPARE(reasons(), QStringList{unpairing});

    // A host that leaves the network is missed by the kernel's probes of the link, and then by the
    // silence of the fetch.
    host.unplug();
    QVERIFY(waitUntil([&] { return reasons().size() == 2; }, 30'000 + PatienceMs));
    QCOMPARE(reasons(),
             QStringList({unpairing, "left konnte nicht von Desk empfangen werden: Das Gerät war "
                                     "nicht mehr erreichbar, bevor die Datei angekommen war"}));
}

void PackageTest::catalogMatchesSources_data()
{
    QTest::addColumn<QString>("domain");

    for (const QString &domain : Domains)
        QTest::newRow(qPrintable(domain)) << domain;
}

void PackageTest::catalogMatchesSources()
{
    QFETCH(QString, domain);
    const QString catalog = SOURCE_DIR "/po/de/" + domain + ".po";

    // It fails for a text that is missing, untranslated or fuzzy, and warns of one that is unused.
    Process compare;
    // The order matters to msgcmp: first the translation, then the template that it has to cover.
    compare.start("msgcmp", {catalog, BUILD_DIR "/po/" + domain + ".pot"});
    const int exitCode = compare.awaitExit();
    // A warning leaves the exit code at 0, so an unused text shows only in this output.
    QCOMPARE(compare.readAllStandardError(), "");
    QCOMPARE(exitCode, 0);
    QVERIFY(!readFile(catalog).contains("\n#: "));
}

MOORLINE_TEST_MAIN(PackageTest)

#include "packagetest.moc"
