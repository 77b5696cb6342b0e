/*
 * Puts an upload and a download under way between the app and a scripted peer, disturbs both with
 * one event, and checks that the notices, the bytes received and the files left behind agree on
 * how they ended. The data tag names the event, and its row gives the outcome expected of both
 * transfers. A second peer asks for pairing beforehand and meets the same event, which shows
 * whether its unanswered request outlives it. The transfers must be running before the event
 * comes.
 */
#include "tests/support/pairedtest.h"

#include <csignal>

class InterruptionTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void everyJobEndsOnceAndTruthfully_data();
    void everyJobEndsOnceAndTruthfully();

private:
    void interrupt(const QString &event, ScriptedPeer &target);
};

// Called once for each of the two peers. An event that ends the app does so on the first call; on
// the second, isRunning() is false and no branch is taken. A tag without a branch of its own, such
// as "quit", falls through to the last one.
void InterruptionTest::interrupt(const QString &event, ScriptedPeer &target)
{
    if (event == "link cut")
        target.socket()->abort();
    else if (event == "unpaired here")
        host().device(target.id()).call("unpair");
    else if (event == "unpaired there")
        target.send("tethra.pair", R"({"pair":false})");
    else if (event == "switched off")
        host().device(target.id()).call("setPluginEnabled", "moorline_share", false);
    else if (event == "sleep")
        host().announce("PrepareForSleep", true);
    else if (event == "SIGTERM" && host().isRunning()) {
        QCOMPARE(::kill(pid_t(host().processId()), SIGTERM), 0);
        QCOMPARE(host().awaitExit(), 0);
    } else if (host().isRunning())
        QCOMPARE(host().quit(), 0);
}

void InterruptionTest::everyJobEndsOnceAndTruthfully_data()
{
    QTest::addColumn<QString>("upload");
    QTest::addColumn<QString>("download");
    QTest::addColumn<bool>("requestStays");

    // A transfer that has its own connection goes on over it, whatever becomes of the link.
    QTest::newRow("link cut") << "Upload succeeded"
                              << "Download succeeded" << false;
    QTest::newRow("unpaired here") << "Upload failed"
                                   << "Download failed" << false;
    QTest::newRow("unpaired there") << "Upload failed"
                                    << "Download failed" << false;
    QTest::newRow("sleep") << "Upload succeeded"
                           << "Download succeeded" << false;
    QTest::newRow("quit") << "Upload aborted"
                          << "Download aborted" << false;
    QTest::newRow("SIGTERM") << "Upload aborted"
                             << "Download aborted" << false;
    // A transfer belongs to its device, not to the plugin that began it.
    QTest::newRow("switched off") << "Upload succeeded"
                                  << "Download succeeded" << true;
}

void InterruptionTest::everyJobEndsOnceAndTruthfully()
{
    QFETCH(QString, upload);
    QFETCH(QString, download);
    QFETCH(bool, requestStays);
    const QString event = QTest::currentDataTag();
    NotificationServer &screen = host().notifications();

    // Sleep closes only the connections that Moorline has accepted.
    ScriptedPeer asking("asking");
    QVERIFY(asking.connectTo(host()));
    QVERIFY(peer().connectTo(host()) && peer().sync());
    asking.send("tethra.pair", R"({"pair":true})");
    // The notice of the pairing request has to go, or it would stand among the summaries compared
    // below.
    screen.dismiss(screen.await("Desk").id);

    const auto receiver = beginTransfersBothWays();
    QVERIFY(receiver);

    interrupt(event, peer());
    interrupt(event, asking);
    if (download == "Download succeeded") {
        PayloadServer *sender = peer().findChild<PayloadServer *>();
        // The 9 letters of "beginning" taken off 100 leave 91 bytes to write.
        sender->write(QByteArray(100 - int(qstrlen("beginning")), 'x'));
        sender->finish();
    }
    screen.await(download);

    qint64 received = 0;
    // Each try drains the socket before it looks at the state, so bytes that came just before the
    // end are counted too.
    TRY_VERIFY((received += receiver->readAll().size(),
                receiver->state() == QAbstractSocket::UnconnectedState));
    TRY_COMPARE(screen.summariesOnScreen(), QStringList({upload, download}));
    QCOMPARE(received == HeldUploadSize, upload == "Upload succeeded");
    // A failed download keeps its unfinished file under the .part name, while an aborted one
    // leaves nothing.
    const QMap<QString, QStringList> leftOver{{"Download succeeded", {"incoming"}},
                                              {"Download failed", {"incoming.part"}},
                                              {"Download aborted", {}}};
    QCOMPARE(filesBelow(host().downloadPath()), leftOver[download]);

    const QList<ShownNotification> history = screen.history();
    // The space after the word matters: "Upload failed" counts as an outcome, "Uploading ..." does
    // not.
    const auto isOutcome = [](const ShownNotification &shown) {
        return shown.summary.startsWith("Upload ") || shown.summary.startsWith("Download ");
    };
    QCOMPARE(std::count_if(history.cbegin(), history.cend(), isOutcome), 2);
    // However it ended, the user is told which device it was with.
    for (const ShownNotification &shown : screen.onScreen())
        QVERIFY2(shown.body.contains("Desk"), qPrintable(shown.body));

    TRY_COMPARE(host().device("asking").property("hasPairingRequests").toBool(), requestStays);
    QVERIFY(!readFile(host().configPath("trusted_devices")).contains("asking"));
}

MOORLINE_TEST_MAIN(InterruptionTest)

#include "interruptiontest.moc"
