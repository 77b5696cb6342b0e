#include "tests/support/pairedtest.h"

#include <QDir>
#include <QRandomGenerator>

#include <csignal>

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr int KillSize = 16 * 1024 * 1024;
constexpr int Kills = 24;

} // namespace

/// What a received file is called, and what is left of it when the app ends in the middle.
class ReceiveTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void namesEachNoticeAfterStoredFile();
    void leavesNoCutFileUnderReceivedName();
    void quitsOnSignalAsOnOwnQuit_data();
    void quitsOnSignalAsOnOwnQuit();

private:
    /// Sends a whole file, and returns the body of the notice that says it has arrived.
    QString receive(const QString &name, const QByteArray &contents, bool open = false);
    /// Counts how the kill left the file, and fails if it left a cut one under its own name.
    void judgeAfterKill(const QString &name, QMap<QString, int> &outcomes);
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

MOORLINE_TEST_MAIN(ReceiveTest)

#include "receivetest.moc"
