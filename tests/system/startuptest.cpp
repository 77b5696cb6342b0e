/*
 * Starts the real executable and judges it by its exit code, its output and the files it leaves.
 * The tests of the move first pair a peer and quit, then let makeOlderInstallation() put the
 * configuration down into the harbour-moorline folder. The next start has to bring it up again
 * with the same id and pairings, whether it is undisturbed, blocked, run twice at once or stopped
 * midway. The app must not be running while the older installation is made, as its files are
 * moved.
 */
#include "tests/support/rig.h"
#include "tests/support/smalldisk.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <csignal>

namespace {

constexpr int MoveKills = 60;
constexpr int MoveSignals = 20;
// Fixed, so that each run draws the same numbers. The moments still vary, as the range they are
// drawn from is measured anew.
constexpr quint32 MoveSeed = 1764;

/// Waits until the output of the process holds the text, which it gathers.
bool awaitOutput(Process &process, QByteArray &output, const QByteArray &text)
{
    // Also stops waiting when the process has ended, so that an early exit does not cost the whole
    // timeout. The text is then looked for once more, as only that decides the result. Output from
    // earlier calls stays in the array, so a text that has already come is found at once.
    return waitUntil([&] {
               output += process.readAll();
               return output.contains(text) || process.state() == QProcess::NotRunning;
           })
        && output.contains(text);
}

/// Runs the event loop for that long, give or take a millisecond.
void pause(std::chrono::milliseconds duration)
{
    bool isOver = false;
    QTimer::singleShot(duration, Qt::PreciseTimer, [&isOver] { isOver = true; });
    std::ignore = waitUntil([&isOver] { return isOver; });
}

/// Starts Moorline, pairs the peer with it and quits it. Returns Moorline's id, or an empty one
/// after failing the test.
QString pairAndQuit(Host &host, ScriptedPeer &peer)
{
    if (!host.start())
        return {};
    const QString id = host.id();
    if (!peer.pairWith(host) || host.quit() != 0) {
        failTest("Cannot pair with Moorline");
        return {};
    }
    return id;
}

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void secondStartLeavesFirstRunning();
    void failsWithoutSessionBus();
    void answersCommandLine();
    void movesOldConfigurationUp();
    void movesOlderInstallationBehindLink_data();
    void movesOlderInstallationBehindLink();
    void leavesAllAsItWasWhenEntryCannotTakeItsPlace();
    void movesOnceForTwoCopiesStartedAtOnce();
    void keepsIdentityWhenStoppedDuringMove();
};

// The second copy finds the first on the same bus. That is no error, so it exits with 0, and the
// pairing at the end shows that the first still serves.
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
    // Without a bus nobody can tell whether another daemon runs, so the failure must not be
    // reported as that.
    QVERIFY(!output.contains("Other daemon exists."));
}

void StartupTest::answersCommandLine()
{
    Host host;

    const auto version = host.launch(MOORLINE_EXECUTABLE, {"--version"});
    QCOMPARE(version->awaitExit(), 0);
    const QByteArrayList lines = version->readAll().split('\n');
    // value() gives an empty array when there are fewer than five lines, so short output fails the
    // comparison and does not run past the end of the list.
    QCOMPARE(lines.value(4), " --- Version 0.7.0");
    QVERIFY(lines.contains("harbour-moorline 0.7.0"));

    QCOMPARE(host.launch(MOORLINE_EXECUTABLE, {"--unknown"})->awaitExit(), 1);
}

void StartupTest::movesOldConfigurationUp()
{
    Host host;
    ScriptedPeer peer;
    const QString id = pairAndQuit(host, peer);
    QVERIFY(!id.isEmpty());

    // Written before the older installation is made, so it goes down with the rest and has to come
    // up again, hidden as it is.
    writeFile(host.configPath("desk/.hidden"), "kept");
    const QString old = host.configPath("harbour-moorline");
    host.makeOlderInstallation();
    // Whatever else is there, and not in the older folder, stays.
    writeFile(host.configPath("harbour-moorline.conf"), "beside");

    QVERIFY(host.start());
    QCOMPARE(host.id(), id);
    QVERIFY(peer.linkWith(host) && peer.sync());
    QCOMPARE(readFile(host.configPath("desk/.hidden")), "kept");
    QCOMPARE(readFile(host.configPath("harbour-moorline.conf")), "beside");
    QVERIFY(!QFile::exists(old));
    // The files must not come out of the move with wider permissions than they had.
    QVERIFY(!host.log().contains("too open permissions"));
}

void StartupTest::movesOlderInstallationBehindLink_data()
{
    QTest::addColumn<bool>("isRelative");
    QTest::newRow("absolute link") << false;
    QTest::newRow("relative link") << true;
}

// The configuration folder is itself a link, to a folder where the user also keeps other files,
// and one file in the older installation is a link as well. The move has to work inside the real
// folder, keep both links and leave the user's files alone.
void StartupTest::movesOlderInstallationBehindLink()
{
    QFETCH(bool, isRelative);
    Host host;
    ScriptedPeer peer;
    const QString id = pairAndQuit(host, peer);
    QVERIFY(!id.isEmpty());

    // The user keeps the configuration in a folder of their own, beside their other files, and
    // the pairings in a file of theirs that a relative link in the older installation leads to.
    host.makeOlderInstallation();
    const QString user = host.homePath("Sync/moorline");
    const QString shared = host.homePath("Sync/shared/trusted_devices");
    QVERIFY(QDir().mkpath(user) && QDir().mkpath(QFileInfo(shared).path()));
    QVERIFY(QDir().rename(host.configPath("harbour-moorline"), user + "/harbour-moorline"));
    // rmdir() takes only an empty folder, so this also confirms that everything had been in the
    // older one. The path is then free for the link.
    QVERIFY(QDir().rmdir(host.configPath()));
    QVERIFY(QFile::rename(user + "/harbour-moorline/trusted_devices", shared));
    // From Sync/moorline/harbour-moorline this text leads to Sync/shared. One level up, in
    // Sync/moorline, the same text would lead to a folder "shared" in the home, so the link cannot
    // simply be moved as it is.
    QVERIFY(
        QFile::link("../../shared/trusted_devices", user + "/harbour-moorline/trusted_devices"));
    const QString linkText = isRelative ? "../Sync/moorline" : user;
    QVERIFY(QFile::link(linkText, host.configPath()));
    const QMap<QString, QByteArray> userFiles{
        {"notes.txt", "mine"},
        {"photos/beach.jpg", "a picture"},
        {".hidden", "also mine"},
    };
    for (auto file = userFiles.cbegin(); file != userFiles.cend(); ++file)
        writeFile(user + u'/' + file.key(), file.value());
    // A relative link of the user's, which is not part of the move and must keep leading to the
    // file beside it.
    QVERIFY(QFile::link("notes.txt", user + "/notes-link"));

    // The first start moves the files. The other two find nothing left to move, and must leave
    // everything as it is.
    for (int start = 0; start < 3; ++start) {
        QVERIFY(host.start());
        QCOMPARE(host.id(), id);
        QVERIFY(peer.linkWith(host) && peer.sync());
        peer.closeLink();
        QCOMPARE(host.quit(), 0);

        // Qt gives the target as an absolute path, so the same value is expected for the absolute
        // and the relative link.
        QCOMPARE(QFileInfo(host.configPath()).symLinkTarget(), user);
        // Followed as the kernel follows it, not by the text of the path.
        QCOMPARE(QFileInfo(host.configPath("trusted_devices")).canonicalFilePath(), shared);
        QVERIFY(QFileInfo(host.configPath("trusted_devices")).isSymLink());
        QVERIFY(readFile(shared).contains("desk"));
        for (auto file = userFiles.cbegin(); file != userFiles.cend(); ++file)
            QCOMPARE(readFile(user + u'/' + file.key()), file.value());
        QCOMPARE(QFile::symLinkTarget(user + "/notes-link"), user + "/notes.txt");
        QVERIFY(!QFileInfo::exists(user + "/harbour-moorline"));
        // The move works under names with "moving" in them, and none of these may be left, hidden
        // or as a broken link.
        QCOMPARE(
            QDir(host.configPath())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                .filter("moving"),
            QStringList());
        QVERIFY(!QFileInfo(host.configPath() + ".moving").isSymLink());
    }
    QVERIFY(!host.log().contains("could not"));
}

/// The entries before it have taken their places already, and go back.
void StartupTest::leavesAllAsItWasWhenEntryCannotTakeItsPlace()
{
    Host host;
    ScriptedPeer peer;
    const QString id = pairAndQuit(host, peer);
    QVERIFY(!id.isEmpty());
    host.makeOlderInstallation();
    const QString older = host.configPath("harbour-moorline");
    // Stands where the older config would go. The move has to put it aside for a while, so it
    // shows whether the way back is complete.
    writeFile(host.configPath("config"), "[General]\nname=Mine\n");
    // A disk mounted on the device's folder cannot be renamed away.
    writeFile(host.configPath("desk/kept"), "on the disk");
    const SmallDisk disk(host.configPath("desk"));
    const QStringList before = filesBelow(host.configPath());

    QVERIFY(host.start());
    const QString failure = "The settings of an older version could not be moved up from " + older
                          + ": " + older + ".moving/desk could not take the place of "
                          + host.configPath("desk");
    const auto isTold = [&] {
        const QList<ShownNotification> shown = host.notifications().onScreen();
        return std::any_of(shown.cbegin(), shown.cend(), [&failure](const ShownNotification &one) {
            return one.body.startsWith(failure);
        });
    };
    TRY_VERIFY(isTold());
    // The app still runs with the old identity, although its files could not be moved up.
    QCOMPARE(host.id(), id);
    QVERIFY(peer.linkWith(host) && peer.sync());
    QCOMPARE(host.quit(), 0);

    QCOMPARE(filesBelow(host.configPath()), before);
    QCOMPARE(readFile(host.configPath("config")), "[General]\nname=Mine\n");
    QCOMPARE(readFile(host.configPath("desk/kept")), "on the disk");
    // The older installation is still whole in its own folder, and was not left half moved.
    QVERIFY(QFileInfo::exists(older + "/certificate.pem"));
}

/// As two sessions on one home may start the app: one moves, and the other finds it moved.
void StartupTest::movesOnceForTwoCopiesStartedAtOnce()
{
    constexpr int Rounds = 5;
    Host first;
    ScriptedPeer peer;
    const QString id = pairAndQuit(first, peer);
    QVERIFY(!id.isEmpty());

    // A helper that fails the test cannot end this function, so the loop asks before each round.
    // Several rounds are needed because the two copies meet at a different point each time.
    for (int round = 0; round < Rounds && !QTest::currentTestFailed(); ++round) {
        // Puts down again what the round before moved up.
        first.makeOlderInstallation();
        Host second;
        second.environment().insert("HOME", first.homePath());
        const auto secondCopy = second.launch(MOORLINE_EXECUTABLE, {"--daemon"});
        QVERIFY(first.start());
        TRY_VERIFY(second.daemon().exists());

        QCOMPARE(first.id(), id);
        QCOMPARE(second.daemon().call("selfId").toString(), id);
        QVERIFY(peer.linkWith(first) && peer.sync());
        peer.closeLink();
        second.ui().tryCall("quit");
        QCOMPARE(secondCopy->awaitExit(), 0);
        QCOMPARE(first.quit(), 0);
        QVERIFY(!QFileInfo::exists(first.configPath("harbour-moorline")));
        QVERIFY(!QFileInfo::exists(first.configPath("harbour-moorline.moving")));
        // Neither copy may take the other's move for a failure of its own and stay with the older
        // folder.
        QVERIFY(!first.log().contains("stays in use where it is"));
        QVERIFY(!secondCopy->readAll().contains("stays in use where it is"));
    }
}

// Stops the app at random moments around the move, and after each stop expects the next start to
// come up with the same id, key and pairings. First an undisturbed start is timed, to know how
// long the range of moments has to be.
void StartupTest::keepsIdentityWhenStoppedDuringMove()
{
    Host host;
    QVERIFY(host.start());
    const QString id = host.id();
    const QByteArray key = readFile(host.configPath("privateKey.pem"));
    ScriptedPeer desk;
    ScriptedPeer lap("lap", Credentials::named("lap"));
    QVERIFY(desk.pairWith(host) && lap.pairWith(host));
    QCOMPARE(host.quit(), 0);
    // In sorted order, as the list from the daemon is sorted before it is compared.
    const QStringList paired{"desk", "lap"};

    // The moments fall within the time from the first line of output to the daemon's start, which
    // takes in the move, and a little after.
    host.makeOlderInstallation();
    QElapsedTimer clock;
    QByteArray output;
    auto moorline = host.launch(MOORLINE_EXECUTABLE, {"--daemon"});
    QVERIFY(awaitOutput(*moorline, output, " --- Version"));
    // Starts at the same line of output after which each round begins its pause, so that the
    // measured time and the pauses count from the same point.
    clock.start();
    QVERIFY(awaitOutput(*moorline, output, "Daemon starting"));
    // Half as long again as measured: 200 ms give 301, and bounded(301) then draws from 0 to 300.
    // The 1 keeps the bound above zero, however fast the start was.
    const auto window = int(clock.elapsed() * 3 / 2 + 1);
    qInfo("From the first line to the daemon's start takes %lld ms", clock.elapsed());
    host.ui().tryCall("quit");
    QCOMPARE(moorline->awaitExit(), 0);

    QRandomGenerator random(MoveSeed);
    int moved = 0;
    for (int round = 0; round < MoveKills + MoveSignals && !QTest::currentTestFailed(); ++round) {
        // Rounds 0 to 59 kill the app, and rounds 60 to 79 ask it to end.
        const bool isKill = round < MoveKills;
        host.makeOlderInstallation();
        output.clear();
        moorline = host.launch(MOORLINE_EXECUTABLE, {"--daemon"});
        QVERIFY(awaitOutput(*moorline, output, " --- Version"));
        pause(std::chrono::milliseconds(random.bounded(window)));
        if (isKill) {
            // SIGKILL cannot be caught, so the files stay just as they were at that moment.
            moorline->kill();
            moorline->waitForFinished();
            // Until the bus has dropped the dead process, the next start could take it for a
            // running copy.
            TRY_VERIFY(!host.ui().exists());
        } else {
            moorline->terminate();
            // After SIGTERM the app has to end in good order, wherever in the move it was hit.
            QCOMPARE(moorline->awaitExit(), 0);
        }
        // The certificate is back in its upper place, so the move got that far. This is only
        // counted and printed, since it depends on timing.
        moved += QFile::exists(host.configPath("certificate.pem")) ? 1 : 0;

        QVERIFY(host.start());
        QCOMPARE(host.id(), id);
        QCOMPARE(readFile(host.configPath("privateKey.pem")), key);
        QStringList devices = host.daemon().call("devices", false, true).toStringList();
        devices.sort();
        QCOMPARE(devices, paired);
        // Takes turns, so that both pairings are used and not only listed.
        ScriptedPeer &peer = round % 2 == 0 ? desk : lap;
        QVERIFY(peer.linkWith(host) && peer.sync());
        peer.closeLink();
        QCOMPARE(host.quit(), 0);
        // Whatever the stop left undone, this one start has to finish it.
        QVERIFY(!QFile::exists(host.configPath("harbour-moorline")));
    }
    qInfo("Of %d stops, %d came after the move was whole", MoveKills + MoveSignals, moved);
}

MOORLINE_TEST_MAIN(StartupTest)

#include "startuptest.moc"
