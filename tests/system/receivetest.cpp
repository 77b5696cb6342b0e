#include "tests/support/pairedtest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>

#include <csignal>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr int KillSize = 16 * 1024 * 1024;
constexpr int Kills = 24;
constexpr int HalfSize = 1024 * 1024;

/// The reasons of the failed downloads on screen, sorted.
QStringList failures(Machine &machine)
{
    QStringList reasons;
    for (const ShownNotification &shown : machine.notifications().onScreen()) {
        if (shown.summary == "Download failed")
            reasons.append(shown.body);
    }
    reasons.sort();
    return reasons;
}

/// Announces a file of twice HalfSize and sends half of it. Returns once Moorline has stored that.
PayloadServer *beginHalfSentFile(ScriptedPeer &peer, const Machine &machine, const QString &name)
{
    PayloadServer *server = peer.announcePayload(Share, {{"filename", name}}, 2 * HalfSize);
    server->write(randomBytes(HalfSize));
    if (!waitUntil(
            [&] { return QFileInfo(machine.downloadPath(name + ".part")).size() == HalfSize; }))
        failTest("The first half of " + name + " does not arrive");
    return server;
}

} // namespace

Q_DECLARE_METATYPE(PayloadServer::Ending)

/// What a received file is called, and what is left of it when the app ends in the middle.
class ReceiveTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void namesEachNoticeAfterStoredFile();
    void leavesNoCutFileUnderReceivedName();
    void quitsOnSignalAsOnOwnQuit_data();
    void quitsOnSignalAsOnOwnQuit();
    void failsDownloadOfSenderThatFallsSilent();
    void failsDownloadWhenPairingEnds_data();
    void failsDownloadWhenPairingEnds();
    void fetchesPayloadAnnouncedAgainOnce_data();
    void fetchesPayloadAnnouncedAgainOnce();
    void takesOnlyClosingAlertAsEndOfUnknownSize_data();
    void takesOnlyClosingAlertAsEndOfUnknownSize();
    void resetsConnectionOfUnstoredFileWhenKilled();
    void takesFileAnewFromRepetitionOfDeadFetch_data();
    void takesFileAnewFromRepetitionOfDeadFetch();
    void fetchesFileAnnouncedAgainJustAfterItArrivedOnce();
    void receivesFileSharedAgainOnSameLink();

private:
    /// Sends a whole file, and returns the body of the notice that says it has arrived.
    QString receive(const QString &name, const QByteArray &contents, bool open = false);
    /// Counts how the kill left the file, and fails if it left a cut one under its own name.
    void judgeAfterKill(const QString &name, QMap<QString, int> &outcomes);
    /// The summaries of every notice that told how a download ended.
    QStringList downloadOutcomes();
};

QString ReceiveTest::receive(const QString &name, const QByteArray &contents, bool open)
{
    host().notifications().dismissAll();
    peer().sendWithPayload(Share, {{"filename", name}, {"open", open}}, contents);
    return host().notifications().await("Download succeeded").body;
}

void ReceiveTest::namesEachNoticeAfterStoredFile()
{
    const QStringList stored{"report.pdf", "report (1).pdf", "report (2).pdf"};
    for (int i = 0; i < stored.size(); ++i) {
        QCOMPARE(receive("report.pdf", randomBytes(100 + i), i == 2), stored[i] + " from Desk");
        QCOMPARE(readFile(host().downloadPath(stored[i])), randomBytes(100 + i));
    }
    QVERIFY(host().awaitLog("openDocument() for 'file://" + host().downloadPath(stored[2])));

    // What is left of a cut file is no reason for the whole one to take another name.
    PayloadServer *cut = peer().announcePayload(Share, {{"filename", "notes"}}, 100);
    cut->write("beginning");
    cut->finish();
    host().notifications().await("Download failed");
    QCOMPARE(receive("notes", "whole"), "notes from Desk");
    QCOMPARE(readFile(host().downloadPath("notes")), "whole");
    QCOMPARE(readFile(host().downloadPath("notes.part")), "beginning");
}

void ReceiveTest::judgeAfterKill(const QString &name, QMap<QString, int> &outcomes)
{
    // Only a partial file may hold less than all.
    const QByteArray whole = randomBytes(KillSize);
    for (const QString &file : QDir(host().downloadPath()).entryList(QDir::Files)) {
        if (!file.endsWith(".part"))
            QVERIFY2(readFile(host().downloadPath(file)) == whole, qPrintable(file));
    }

    if (QFile::exists(host().downloadPath(name + ".part")))
        ++outcomes["cut"];
    else if (QFile::exists(host().downloadPath(name)))
        ++outcomes["whole"];
    else
        ++outcomes["not begun"];
}

void ReceiveTest::leavesNoCutFileUnderReceivedName()
{
    const QByteArray contents = randomBytes(KillSize);
    QRandomGenerator random(1739);
    QMap<QString, int> outcomes;
    for (int round = 0; round < Kills && !QTest::currentTestFailed(); ++round) {
        const QString name = "round " + QString::number(round);
        PayloadServer *payload = peer().announcePayload(Share, {{"filename", name}}, KillSize);
        payload->write(contents);
        payload->finish();

        // The kill comes when this much has arrived, or later, and so also about the moment
        // when the file is whole and gets its name.
        const qint64 killAt = random.bounded(KillSize);
        TRY_VERIFY(QFileInfo(host().downloadPath(name + ".part")).size() >= killAt
                   || QFile::exists(host().downloadPath(name)));
        host().kill();
        delete payload;
        judgeAfterKill(name, outcomes);

        const QString stored = QFile::exists(host().downloadPath(name)) ? name + " (1)" : name;
        QVERIFY(host().start() && peer().linkWith(host()));
        QCOMPARE(receive(name, contents), stored + " from Desk");
        QVERIFY(readFile(host().downloadPath(stored)) == contents);
    }

    qInfo("Outcomes of %d kills: %d cut, %d whole, %d not begun", Kills, outcomes.value("cut"),
          outcomes.value("whole"), outcomes.value("not begun"));
    // Or the kills would have missed what they are for.
    QVERIFY(outcomes.value("cut") >= Kills / 3);
}

void ReceiveTest::quitsOnSignalAsOnOwnQuit_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void ReceiveTest::quitsOnSignalAsOnOwnQuit()
{
    QFETCH(int, signal);
    NotificationServer &screen = host().notifications();

    const auto receiver = beginTransfersBothWays();
    QVERIFY(receiver);

    QCOMPARE(::kill(pid_t(host().processId()), signal), 0);
    QCOMPARE(host().awaitExit(), 0);

    TRY_COMPARE(screen.summariesOnScreen(), QStringList({"Upload aborted", "Download aborted"}));
    const QList<ShownNotification> history = screen.history();
    const auto isOutcome = [](const ShownNotification &shown) {
        return shown.summary.endsWith(" aborted") || shown.summary.endsWith(" failed")
            || shown.summary.endsWith(" succeeded");
    };
    QCOMPARE(std::count_if(history.cbegin(), history.cend(), isOutcome), 2);
    QCOMPARE(filesBelow(host().downloadPath()), QStringList());
}

// One function for every limit, so that the time is spent only once.
void ReceiveTest::failsDownloadOfSenderThatFallsSilent()
{
    // A Moorline whose host leaves the network, which cuts its link and its fetch without a word.
    Host unplugged;
    ScriptedPeer leftBehind;
    QVERIFY(unplugged.start() && leftBehind.pairWith(unplugged));
    beginHalfSentFile(leftBehind, unplugged, "cut");
    unplugged.unplug();

    QElapsedTimer clock;
    clock.start();
    QTcpServer mute;
    QVERIFY(mute.listen());
    peer().sendAnnouncement(Share, {{"filename", "mute"}}, 1000, mute.serverPort());
    PayloadServer *stalled = beginHalfSentFile(peer(), host(), "stalled");

    const QString noTls = "Could not receive mute from Desk: The device did not set up the "
                          "connection for the file within 10 seconds";
    QVERIFY(waitUntil([&] { return failures(host()) == QStringList{noTls}; }));
    const qint64 noTlsAfter = clock.elapsed();
    QVERIFY(noTlsAfter >= 10'000);
    QVERIFY(mute.hasPendingConnections());

    const QString silent = "Could not receive stalled from Desk: The device sent nothing for 30 "
                           "seconds before the file had arrived";
    QVERIFY(waitUntil([&] { return failures(host()).size() == 2; }, 30'000 + PatienceMs));
    QCOMPARE(failures(host()), QStringList({noTls, silent}));
    const qint64 silentAfter = clock.elapsed();
    QVERIFY(silentAfter >= 30'000);
    TRY_COMPARE(stalled->socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(readFile(host().downloadPath("stalled.part")), randomBytes(HalfSize));

    TRY_COMPARE(failures(unplugged), QStringList{"Could not receive cut from Desk: The device went "
                                                 "away before the file had arrived"});
    QCOMPARE(readFile(unplugged.downloadPath("cut.part")), randomBytes(HalfSize));
    qInfo("Failed after %lld ms without TLS, %lld ms stalled, %lld ms unplugged", noTlsAfter,
          silentAfter, clock.elapsed());
    QVERIFY(clock.elapsed() < 60'000);

    peer().send("tethra.ping", QJsonObject{{"message", "after"}});
    QVERIFY(host().awaitLog(R"(Notification: "pingReceived" "Desk" "after")"));
}

void ReceiveTest::failsDownloadWhenPairingEnds_data()
{
    QTest::addColumn<bool>("byPeer");

    QTest::newRow("here") << false;
    QTest::newRow("by the peer") << true;
}

void ReceiveTest::failsDownloadWhenPairingEnds()
{
    QFETCH(bool, byPeer);

    PayloadServer *server = beginHalfSentFile(peer(), host(), "file");
    if (byPeer)
        peer().send("tethra.pair", R"({"pair":false})");
    else
        device().call("unpair");

    TRY_COMPARE(failures(host()), QStringList{"Could not receive file from Desk: The pairing with "
                                              "Desk was ended before the file had arrived"});
    TRY_COMPARE(server->socket().state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(readFile(host().downloadPath("file.part")), randomBytes(HalfSize));
}

void ReceiveTest::fetchesPayloadAnnouncedAgainOnce_data()
{
    QTest::addColumn<bool>("hasBegun");
    QTest::addColumn<bool>("linkDrops");

    QTest::newRow("arriving, link dropped") << true << true;
    // The fetch is up and has brought nothing yet, and the old link is still there.
    QTest::newRow("nothing yet, link kept") << false << false;
}

/// A sender whose link drops announces again, on its new link, what it still offers.
void ReceiveTest::fetchesPayloadAnnouncedAgainOnce()
{
    QFETCH(bool, hasBegun);
    QFETCH(bool, linkDrops);
    constexpr int Size = 2'000'000;
    const QByteArray contents = randomBytes(Size);
    const QJsonObject body{{"filename", "once.bin"}};

    PayloadServer *server = peer().announcePayload(Share, body, Size);
    if (hasBegun) {
        server->write(contents.left(Size / 2));
        TRY_COMPARE(QFileInfo(host().downloadPath("once.bin.part")).size(), Size / 2);
    } else {
        TRY_VERIFY(server->socket().isEncrypted());
        QVERIFY(peer().sync());
    }

    ScriptedPeer again;
    if (linkDrops)
        peer().closeLink();
    QVERIFY(again.linkWith(host()));
    again.sendAnnouncement(Share, body, Size, server->serverPort());
    QVERIFY(again.sync());

    server->write(hasBegun ? contents.mid(Size / 2) : contents);
    server->finish();
    host().notifications().await("Download succeeded");
    QVERIFY(again.sync());
    QCOMPARE(host().notifications().summariesOnScreen(), QStringList{"Download succeeded"});
    QCOMPARE(filesBelow(host().downloadPath()), QStringList{"once.bin"});
    QVERIFY(readFile(host().downloadPath("once.bin")) == contents);

    QCOMPARE(downloadOutcomes(), QStringList{"Download succeeded"});
}

QStringList ReceiveTest::downloadOutcomes()
{
    QStringList outcomes;
    for (const ShownNotification &shown : host().notifications().history()) {
        if (shown.summary.startsWith("Download ") && shown.summary != "Download started")
            outcomes.append(shown.summary);
    }
    return outcomes;
}

/// A sender whose network went away, and came back, serves on its new link the file whose fetch
/// it has given up, which stays open at our end and brings nothing more.
void ReceiveTest::takesFileAnewFromRepetitionOfDeadFetch_data()
{
    QTest::addColumn<int>("firstBytes");
    /// Whether the first fetch ends, in order, once the repetition's connection is up.
    QTest::addColumn<bool>("firstEnds");

    QTest::newRow("dead after 1 MiB") << HalfSize << false;
    QTest::newRow("dead before a byte") << 0 << false;
    QTest::newRow("ended before a byte") << 0 << true;
}

/// A sender whose network went away, and came back, serves on its new link the file whose fetch
/// it has given up, which stays open at our end and brings nothing more, or ends.
void ReceiveTest::takesFileAnewFromRepetitionOfDeadFetch()
{
    QFETCH(int, firstBytes);
    QFETCH(bool, firstEnds);
    constexpr int Size = 4 * HalfSize;
    const QByteArray contents = randomBytes(Size);
    const QJsonObject body{{"filename", "anew.bin"}};
    PayloadServer *first = peer().announcePayload(Share, body, Size);
    if (firstBytes > 0) {
        first->write(contents.left(firstBytes));
        TRY_COMPARE(QFileInfo(host().downloadPath("anew.bin.part")).size(), firstBytes);
    } else {
        TRY_VERIFY(first->socket().isEncrypted());
        QVERIFY(peer().sync());
    }

    const quint16 port = first->serverPort();
    first->close();
    peer().closeLink();
    ScriptedPeer again;
    QVERIFY(again.linkWith(host()));
    PayloadServer anew(Credentials::named("desk"), nullptr, port);
    QVERIFY(anew.isListening());
    again.sendAnnouncement(Share, body, Size, port);
    TRY_VERIFY(anew.socket().isEncrypted());
    if (firstEnds) {
        first->socket().disconnectFromHost();
        TRY_COMPARE(first->socket().state(), QAbstractSocket::UnconnectedState);
        QVERIFY(again.sync());
    }
    anew.write(contents);
    anew.finish();

    // Well before the first fetch would have failed for its silence.
    QCOMPARE(host().notifications().await("Download succeeded").body, "anew.bin from Desk");
    QCOMPARE(filesBelow(host().downloadPath()), QStringList{"anew.bin"});
    QVERIFY(readFile(host().downloadPath("anew.bin")) == contents);
    TRY_COMPARE(first->socket().state(), QAbstractSocket::UnconnectedState);
    QVERIFY(again.sync());
    QCOMPARE(downloadOutcomes(), QStringList{"Download succeeded"});
}

/// A sender that lost its link before it saw the end of a fetch announces the file again.
void ReceiveTest::fetchesFileAnnouncedAgainJustAfterItArrivedOnce()
{
    const QJsonObject body{{"filename", "small.txt"}};
    PayloadServer *server = peer().announcePayload(Share, body, 1000);
    server->write(randomBytes(1000));
    server->finish();
    QCOMPARE(host().notifications().await("Download succeeded").body, "small.txt from Desk");

    const quint16 port = server->serverPort();
    server->close();
    peer().closeLink();
    ScriptedPeer again;
    QVERIFY(again.linkWith(host()));
    again.sendAnnouncement(Share, body, 1000, port);
    QVERIFY(host().awaitLog("just after it arrived"));
    QVERIFY(again.sync());

    QCOMPARE(host().notifications().summariesOnScreen(), QStringList{"Download succeeded"});
    QCOMPARE(downloadOutcomes(), QStringList{"Download succeeded"});
    QCOMPARE(filesBelow(host().downloadPath()), QStringList{"small.txt"});
    QCOMPARE(readFile(host().downloadPath("small.txt")), randomBytes(1000));
}

/// A repetition comes on a new link; on the link that brought the file, the same offer is the user
/// sharing the file once more.
void ReceiveTest::receivesFileSharedAgainOnSameLink()
{
    const QJsonObject body{{"filename", "twice.txt"}};
    PayloadServer *first = peer().announcePayload(Share, body, 1000);
    first->write(randomBytes(1000));
    first->finish();
    QCOMPARE(host().notifications().await("Download succeeded").body, "twice.txt from Desk");
    const quint16 port = first->serverPort();
    first->close();
    host().notifications().dismissAll();

    PayloadServer second(Credentials::named("desk"), nullptr, port);
    peer().sendAnnouncement(Share, body, 1000, port);
    QVERIFY(waitUntil([&] { return second.wasContacted(); }));
    second.write(randomBytes(1000));
    second.finish();
    QCOMPARE(host().notifications().await("Download succeeded").body, "twice (1).txt from Desk");
    QCOMPARE(filesBelow(host().downloadPath()), QStringList({"twice (1).txt", "twice.txt"}));
}

void ReceiveTest::takesOnlyClosingAlertAsEndOfUnknownSize_data()
{
    using Ending = PayloadServer::Ending;
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<int>("sent");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("isWhole");

    constexpr int Whole = 2 * HalfSize;
    QTest::newRow("alert after all") << qint64(-1) << Whole << Ending::ClosingAlert << true;
    QTest::newRow("reset after all") << qint64(-1) << Whole << Ending::Reset << false;
    QTest::newRow("no alert after all") << qint64(-1) << Whole << Ending::WithoutAlert << false;
    QTest::newRow("reset half way") << qint64(-1) << HalfSize << Ending::Reset << false;
    QTest::newRow("no alert half way") << qint64(-1) << HalfSize << Ending::WithoutAlert << false;
    QTest::newRow("alert, nothing") << qint64(-1) << 0 << Ending::ClosingAlert << true;
    // The size tells the end of a payload of known size.
    QTest::newRow("known size, reset after all") << qint64(Whole) << Whole << Ending::Reset << true;
}

void ReceiveTest::takesOnlyClosingAlertAsEndOfUnknownSize()
{
    QFETCH(qint64, announced);
    QFETCH(int, sent);
    QFETCH(PayloadServer::Ending, ending);
    QFETCH(bool, isWhole);

    PayloadServer *server = peer().announcePayload(Share, {{"filename", "log"}}, announced);
    server->write(randomBytes(sent));
    // What a reset cuts off was never read, so the end comes only once all sent has been.
    TRY_VERIFY(QFileInfo(host().downloadPath("log.part")).size() == sent
               || QFileInfo::exists(host().downloadPath("log")));
    server->finish(ending);

    if (isWhole) {
        QCOMPARE(host().notifications().await("Download succeeded").body, "log from Desk");
        QCOMPARE(filesBelow(host().downloadPath()), QStringList{"log"});
        QVERIFY(readFile(host().downloadPath("log")) == randomBytes(sent));
    } else {
        TRY_COMPARE(failures(host()), QStringList{"Could not receive log from Desk: The device "
                                                  "ended the connection without marking the end "
                                                  "of the file"});
        QCOMPARE(filesBelow(host().downloadPath()), QStringList{"log.part"});
        QVERIFY(readFile(host().downloadPath("log.part")) == randomBytes(sent));
    }
}

/// All that was sent has been read, and the end has not come: the file is not stored, and a kill
/// must not end the connection as if it were.
void ReceiveTest::resetsConnectionOfUnstoredFileWhenKilled()
{
    PayloadServer *server = peer().announcePayload(Share, {{"filename", "log"}}, -1);
    server->write(randomBytes(HalfSize));
    TRY_COMPARE(QFileInfo(host().downloadPath("log.part")).size(), HalfSize);
    // Ours, so that the connection stays to be looked at whatever the scripted peer does.
    const int held = ::fcntl(int(server->socket().socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    const auto state = [held] {
        tcp_info info{};
        socklen_t size = sizeof info;
        ::getsockopt(held, IPPROTO_TCP, TCP_INFO, &info, &size);
        return info.tcpi_state;
    };
    QCOMPARE(state(), TCP_ESTABLISHED);

    host().kill();
    TRY_VERIFY(state() != TCP_ESTABLISHED);
    QCOMPARE(state(), TCP_CLOSE);
    ::close(held);
}

MOORLINE_TEST_MAIN(ReceiveTest)

#include "receivetest.moc"
