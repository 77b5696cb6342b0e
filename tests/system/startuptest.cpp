#include "tests/support/rig.h"

#include <QDir>

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondStartLeavesFirstRunning();
    void failsWithoutSessionBus();
    void answersCommandLine();
    void movesOldConfigurationUp();
    void keepsOldConfigurationWhenCopyFails();
};

void StartupTest::secondStartLeavesFirstRunning()
{
    Host host;
    QVERIFY(host.start());

    const auto second = host.launch(MOORLINE_EXECUTABLE, {"-d"});
    QCOMPARE(second->awaitExit(), 0);
    const QByteArray output = second->readAll();
    QVERIFY(output.contains("Other daemon exists."));
    QVERIFY(!output.contains("Daemon starting"));

    QVERIFY(ScriptedPeer().pairWith(host));
}

void StartupTest::failsWithoutSessionBus()
{
    Host host;
    host.environment().remove("DBUS_SESSION_BUS_ADDRESS");

    const auto process = host.launch(MOORLINE_EXECUTABLE, {"-d"});
    QCOMPARE(process->awaitExit(), 1);
    const QByteArray output = process->readAll();
    QVERIFY(output.contains("Cannot start without a session bus"));
    QVERIFY(!output.contains("Other daemon exists."));
}

void StartupTest::answersCommandLine()
{
    Host host;

    const auto version = host.launch(MOORLINE_EXECUTABLE, {"--version"});
    QCOMPARE(version->awaitExit(), 0);
    const QByteArrayList lines = version->readAll().split('\n');
    QCOMPARE(lines.value(4), " --- Version 0.7.0");
    QVERIFY(lines.contains("harbour-moorline 0.7.0"));

    QCOMPARE(host.launch(MOORLINE_EXECUTABLE, {"--unknown"})->awaitExit(), 1);
}

void StartupTest::movesOldConfigurationUp()
{
    Host host;
    QVERIFY(host.start());
    const QString id = host.id();
    ScriptedPeer peer;
    QVERIFY(peer.pairWith(host));
    QCOMPARE(host.quit(), 0);

    writeFile(host.configPath("desk/.hidden"), "kept");
    const QString old = host.configPath("harbour-moorline");
    QVERIFY(QDir().rename(host.configPath(), host.homePath("aside")));
    QVERIFY(QDir().mkpath(host.configPath()) && QDir().rename(host.homePath("aside"), old));

    QVERIFY(host.start());
    QCOMPARE(host.id(), id);
    QVERIFY(peer.linkWith(host) && peer.sync());
    QCOMPARE(readFile(host.configPath("desk/.hidden")), "kept");
    QVERIFY(!QFile::exists(old));
    QVERIFY(!host.log().contains("too open permissions"));
}

void StartupTest::keepsOldConfigurationWhenCopyFails()
{
    Host host;
    writeFile(host.configPath("harbour-moorline/certificate.pem"), "old");
    writeFile(host.configPath("harbour-moorline/desk/config"), "old");
    writeFile(host.configPath("desk/config"), "in the way");

    QVERIFY(host.start());
    QVERIFY(host.log().contains("Failed to copy file"));
    QCOMPARE(readFile(host.configPath("harbour-moorline/certificate.pem")), "old");
    QCOMPARE(readFile(host.configPath("desk/config")), "in the way");
}

MOORLINE_TEST_MAIN(StartupTest)

#include "startuptest.moc"
