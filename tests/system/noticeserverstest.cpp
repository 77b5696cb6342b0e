#include "tests/support/ondemandnotifications.h"
#include "tests/support/pairedtest.h"

#include <QDeadlineTimer>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

constexpr char Share[] = "tethra.share.request";
constexpr char Ping[] = "tethra.ping";

/// Longer than the 25 s after which a D-Bus call gives up by default.
constexpr auto LateAnswer = 30s;
/// Enough for a call and the one that waits for it to be answered late.
constexpr int LateAnswersPatienceMs = 90'000;
/// How long the server was away, and how many notices it had shown, when the fault was found.
constexpr auto LongStop = 3min;
constexpr int ManyNotices = 300;
/// Time enough for the server to show all of those anew in half a minute.
constexpr auto BusyTimePerCall = 100ms;
constexpr int ShowAnewPatienceMs = 90'000;
/// What a server that has just started may be given at once: a few notices to show anew, and
/// those of the moment.
constexpr int MostCallsAtOnce = 8;
constexpr qint64 DownloadSize = 100;
/// Well within the time that a download may go without a byte.
constexpr auto TrickleInterval = 5s;

QString urlOf(const QString &path)
{
    return QUrl::fromLocalFile(path).toString();
}

/// The summary of each notice, or the message of a ping, sorted.
QStringList textsOf(const QList<ShownNotification> &notices)
{
    QStringList texts;
    for (const ShownNotification &notice : notices)
        texts.append(notice.summary == "Desk" ? notice.body : notice.summary);
    texts.sort();
    return texts;
}

/// What one list has that the other has not, for a failure message.
QString differences(const QStringList &actual, const QStringList &expected)
{
    QStringList extra = actual;
    QStringList missing;
    for (const QString &text : expected) {
        if (!extra.removeOne(text))
            missing.append(text);
    }
    return QString("Missing: %1; extra: %2").arg(missing.join(", "), extra.join(", "));
}

QStringList sorted(QStringList texts)
{
    texts.sort();
    return texts;
}

} // namespace

/// Every notice reaches the user, whatever kind of notification server the desktop has: one that
/// the bus starts on demand, one that answers late, one that is away for long.
class NoticeServersTest : public PairedTest
{
    Q_OBJECT

private Q_SLOTS:
    void showsEveryNoticeOnServerStartedOnDemand();
    void awaitsServerThatAnswersLate();
    void showsEveryOutcomeAfterLongStop();

protected:
    void prepareHost() override;

private:
    void ping(const QString &message) { peer().send(Ping, QJsonObject{{"message", message}}); }

    std::unique_ptr<OnDemandNotifications> m_onDemand;
};

void NoticeServersTest::prepareHost()
{
    m_onDemand.reset();
    if (QByteArray(QTest::currentTestFunction()) == "showsEveryNoticeOnServerStartedOnDemand")
        m_onDemand = std::make_unique<OnDemandNotifications>(host());
}

void NoticeServersTest::showsEveryNoticeOnServerStartedOnDemand()
{
    const OnDemandNotifications &server = *m_onDemand;
    ping("first");
    TRY_VERIFY(server.isRunning() && textsOf(server.onScreen()).contains("first"));

    // Ended with nothing of ours on screen, so that only a later notice can start the next.
    server.dismissAll();
    server.leave();
    ping("after the end");
    TRY_VERIFY(server.isRunning());
    TRY_COMPARE(textsOf(server.onScreen()), QStringList{"after the end"});

    PayloadServer *payload = peer().announcePayload(Share, {{"filename", "a"}}, 100);
    payload->write("beginning");
    TRY_VERIFY(textsOf(server.onScreen()).contains("Downloading ..."));
    // It ends as a notice comes, which it never answers.
    server.hang();
    ping("as it ends");
    TRY_VERIFY(textsOf(server.onScreen()).contains("as it ends"));
    server.leave();

    TRY_VERIFY(server.isRunning());
    TRY_COMPARE(textsOf(server.onScreen()),
                sorted({"Downloading ...", "after the end", "as it ends"}));
    payload->write(QByteArray(100 - int(qstrlen("beginning")), 'x'));
    payload->finish();
    TRY_COMPARE(textsOf(server.onScreen()),
                sorted({"Download succeeded", "after the end", "as it ends"}));
}

void NoticeServersTest::awaitsServerThatAnswersLate()
{
    NotificationServer &server = host().notifications();
    server.setReplyDelay(LateAnswer);

    peer().sendWithPayload(Share, {{"filename", "incoming"}}, randomBytes(1000));
    const QString file = writeFile(host().homePath("outgoing"), randomBytes(2000));
    plugin("share").call("shareUrl", urlOf(file));
    QCOMPARE(peer().fetchPayload(peer().takePacket(Share)), randomBytes(2000));
    ping("late");

    const QStringList expected = sorted({"Download succeeded", "Upload succeeded", "late"});
    const auto settled = [&] { return textsOf(server.onScreen()) == expected; };
    QVERIFY2(waitUntil(settled, LateAnswersPatienceMs),
             qPrintable(differences(textsOf(server.onScreen()), expected)));
    // Nothing more comes once every call has been answered.
    QVERIFY(waitUntil([&] { return server.callsWaiting() == 0; }, LateAnswersPatienceMs));
    QVERIFY(peer().sync());
    QCOMPARE(textsOf(server.onScreen()), expected);
}

void NoticeServersTest::showsEveryOutcomeAfterLongStop()
{
    NotificationServer &server = host().notifications();
    QStringList expected;
    for (int i = 0; i < ManyNotices; ++i) {
        expected.append(QString("ping %1").arg(i));
        ping(expected.constLast());
    }
    TRY_COMPARE(server.onScreen().size(), ManyNotices);

    // Under way as the server stops: one to end while it is away, one to end after its return,
    // one whose sender falls silent, and a share that the device never fetches.
    const auto beginDownload = [&](const QString &name) {
        PayloadServer *payload = peer().announcePayload(Share, {{"filename", name}}, DownloadSize);
        payload->write("beginning");
        return payload;
    };
    PayloadServer *endsWhileAway = beginDownload("away");
    PayloadServer *endsAfterReturn = beginDownload("back");
    beginDownload("silent");
    plugin("share").call("shareUrl", urlOf(writeFile(host().homePath("unfetched"), "data")));
    TRY_COMPARE(server.summariesOnScreen().count("Downloading ..."), 3);
    TRY_COMPARE(server.summariesOnScreen().count("Uploading ..."), 1);

    server.stop();
    qint64 written = qstrlen("beginning");
    endsWhileAway->write(QByteArray(DownloadSize - written, 'x'));
    endsWhileAway->finish();
    ping("while away");
    // The other keeps going, slower than the notices can tell, but never silent for long.
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, this, [&] {
        endsAfterReturn->write("x");
        ++written;
    });
    trickle.start(TrickleInterval);
    const QDeadlineTimer away(LongStop);
    QVERIFY(waitUntil([&] { return away.hasExpired(); }, int(LongStop / 1ms) + PatienceMs));

    const int earlier = server.history().size();
    server.startAgain();
    server.setTimePerCall(BusyTimePerCall);
    // Once the server is given the first of what is shown anew, a new notice waits only for the
    // few that it has been given.
    TRY_VERIFY(server.history().size() > earlier);
    ping("after the return");
    TRY_VERIFY(textsOf(server.onScreen()).contains("after the return"));
    QVERIFY2(server.onScreen().size() <= MostCallsAtOnce,
             qPrintable(server.summariesOnScreen().join(", ")));
    trickle.stop();
    endsAfterReturn->write(QByteArray(DownloadSize - written, 'x'));
    endsAfterReturn->finish();

    expected << "while away"
             << "after the return"
             << "Download succeeded"
             << "Download succeeded"
             << "Download failed"
             << "Upload failed";
    expected.sort();
    const auto settled = [&] { return textsOf(server.onScreen()) == expected; };
    QVERIFY2(waitUntil(settled, ShowAnewPatienceMs),
             qPrintable(differences(textsOf(server.onScreen()), expected)));
    QVERIFY(waitUntil([&] { return server.callsWaiting() == 0; }));
    QVERIFY(peer().sync());
    QCOMPARE(textsOf(server.onScreen()), expected);
    qInfo("Most calls that waited at once for the server: %d", server.mostCallsWaiting());
    QVERIFY(server.mostCallsWaiting() <= MostCallsAtOnce);
}

MOORLINE_TEST_MAIN(NoticeServersTest)

#include "noticeserverstest.moc"
