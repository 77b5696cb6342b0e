#include "core/protocol.h"
#include "tests/support/ofonoservice.h"
#include "tests/support/pairedtest.h"

#include <QRegularExpression>

namespace {

constexpr int MB = 1000 * 1000;
constexpr int MiB = 1024 * 1024;
constexpr char Share[] = "tethra.share.request";
constexpr char Clipboard[] = "tethra.clipboard";
/// Shared as texts of 1 MB with a peer that reads nothing, at most 300 MB in all.
constexpr int StalledShares = 300;
/// Enough to fill both kernels' buffers and leave some megabytes waiting, short of the bound.
constexpr int SilenceShares = 12;
/// A peer that reads with pauses just short of the silence limit.
constexpr auto ReadingGap = Protocol::LinkSilenceLimit - std::chrono::seconds(5);
constexpr int ReadingGaps = 2;
/// Texts that fill both kernels' buffers and leave some megabytes waiting, short of the bound.
constexpr int GapTextSize = 256 * 1024;
constexpr int GapTexts = 48;

/// What the app is asked to send, in this order: "text" or "clipboard" with a size, or "ping".
struct Step
{
    QString kind;
    int size = 0;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

/// What a link sends to a peer that reads it, and what it tells of what did not go.
class LinkBacklogTest : public PairedTest
{
    Q_OBJECT

    void prepareHost() override;

    std::unique_ptr<OfonoService> m_ofono;

private Q_SLOTS:
    void deliversLargePacketsToReadingPeer_data();
    void deliversLargePacketsToReadingPeer();
    void ringsDuringClipboard();
    void tellsWhatDidNotReachPeerThatStops();
    void announcesEmptyFileAgainThatDidNotLeave();
    void keepsLinkOfPeerThatReadsWithGaps();

private:
    bool isReachable() const { return device().property("isReachable").toBool(); }
    /// Has the peer read nothing more of its link, as a host that is stuck.
    void stopReading();
    QStringList notSentNotices();
};

void LinkBacklogTest::prepareHost()
{
    m_ofono = std::make_unique<OfonoService>(host());
    m_ofono->addModem("/ril_0");
}

void LinkBacklogTest::stopReading()
{
    peer().socket()->disconnect(&peer());
    peer().socket()->setReadBufferSize(1);
}

QStringList LinkBacklogTest::notSentNotices()
{
    QStringList bodies;
    for (const ShownNotification &notification : host().notifications().onScreen()) {
        if (notification.body.contains("not sent"))
            bodies.append(notification.body);
    }
    return bodies;
}

void LinkBacklogTest::deliversLargePacketsToReadingPeer_data()
{
    QTest::addColumn<QList<Step>>("steps");

    QTest::newRow("20 MB clipboard, ping") << QList<Step>{{"clipboard", 20 * MB}, {"ping"}};
    QTest::newRow("10 MB text, 20 MB clipboard")
        << QList<Step>{{"text", 10 * MB}, {"clipboard", 20 * MB}};
    QTest::newRow("two 10 MB texts") << QList<Step>{{"text", 10 * MB}, {"text", 10 * MB}};
    QTest::newRow("20 MB text, short text") << QList<Step>{{"text", 20 * MB}, {"text", 5}};
}

void LinkBacklogTest::deliversLargePacketsToReadingPeer()
{
    QFETCH(QList<Step>, steps);
    // Each text and clipboard is of its own letter, so that one cannot pass for another.
    const auto contentOf = [](int step, int size) { return QString(size, QChar('a' + step)); };
    for (int i = 0; i < steps.size(); ++i) {
        if (steps[i].kind == "clipboard") {
            peer().send(Clipboard, QJsonObject{{"content", contentOf(i, steps[i].size)}});
            QVERIFY(peer().sync());
        }
    }

    for (int i = 0; i < steps.size(); ++i) {
        if (steps[i].kind == "text")
            plugin("share").call("shareText", contentOf(i, steps[i].size));
        else if (steps[i].kind == "clipboard")
            plugin("moorline_clipboard").call("pushClipboard");
        else
            plugin("ping").call("sendPing", QString("after %1").arg(i));
    }

    for (int i = 0; i < steps.size(); ++i) {
        if (steps[i].kind == "text") {
            QCOMPARE(peer().takeBody(Share)["text"].toString(), contentOf(i, steps[i].size));
        } else if (steps[i].kind == "clipboard") {
            QCOMPARE(peer().takeBody(Clipboard)["content"].toString(), contentOf(i, steps[i].size));
        } else {
            QCOMPARE(peer().takeBody("tethra.ping")["message"].toString(),
                     QString("after %1").arg(i));
        }
    }
    QVERIFY(peer().sync());
    QVERIFY(isReachable());
    QVERIFY(!host().log().contains("Closing the link"));
    QCOMPARE(notSentNotices(), QStringList());
}

void LinkBacklogTest::ringsDuringClipboard()
{
    const QString content(20 * MB, u'c');
    peer().send(Clipboard, QJsonObject{{"content", content}});
    QVERIFY(peer().sync());
    m_ofono->sync();

    plugin("moorline_clipboard").call("pushClipboard");
    m_ofono->addCall("/ril_0/voicecall01", {{"State", "incoming"}, {"LineIdentification", "+1"}});

    QCOMPARE(peer().takeBody(Clipboard)["content"].toString(), content);
    QCOMPARE(peer().takeBody("tethra.telephony")["event"].toString(), "ringing");
    QVERIFY(peer().sync());
    QVERIFY(isReachable());
}

void LinkBacklogTest::tellsWhatDidNotReachPeerThatStops()
{
    const QString text(MiB, u't');
    peer().send(Clipboard, QJsonObject{{"content", "clip"}});
    QVERIFY(peer().sync());
    stopReading();

    int shares = 0;
    for (; shares < StalledShares && isReachable(); ++shares) {
        plugin("share").tryCall("shareText", {text});
        if (shares == 10)
            plugin("moorline_clipboard").tryCall("pushClipboard", {});
    }
    TRY_VERIFY(!isReachable());
    qInfo("Closed after %d shares", shares);

    // What waited in the app is told, the clipboard among it; what the kernel took may have been
    // read.
    const QRegularExpression texts("^(\\d+) texts that you shared were not sent to Desk, since "
                                   "the link to it ended$");
    TRY_VERIFY(notSentNotices().size() == 2);
    const QStringList notices = notSentNotices();
    QVERIFY2(notices.contains("The clipboard was not sent to Desk, since the link to it ended"),
             qPrintable(notices.join('\n')));
    const auto unsentTexts = std::find_if(notices.cbegin(), notices.cend(), [&](const QString &n) {
        return texts.match(n).hasMatch();
    });
    QVERIFY2(unsentTexts != notices.cend(), qPrintable(notices.join('\n')));
    const int unsent = texts.match(*unsentTexts).captured(1).toInt();
    qInfo("%d texts told as not sent", unsent);
    QVERIFY(unsent >= int(Protocol::LinkBacklogLimit / MiB));
    QVERIFY(unsent < shares);
}

void LinkBacklogTest::announcesEmptyFileAgainThatDidNotLeave()
{
    const QString empty = writeFile(host().homePath("empty"), {});
    const QString text(MiB, u't');
    stopReading();
    for (int i = 0; i < SilenceShares; ++i)
        plugin("share").call("shareText", text);
    plugin("share").call("shareUrl", QUrl::fromLocalFile(empty).toString());
    for (int i = 0; i < StalledShares && isReachable(); ++i)
        plugin("share").tryCall("shareText", {text});
    TRY_VERIFY(!isReachable());
    QVERIFY(!host().notifications().summariesOnScreen().contains("Upload succeeded"));

    QVERIFY(peer().linkWith(host()));
    const QJsonObject announcement = peer().takePacket(Share);
    QCOMPARE(announcement["body"]["filename"].toString(), "empty");
    QCOMPARE(announcement["body"]["totalPayloadSize"].toInt(), 0);
    host().notifications().await("Upload succeeded");
}

void LinkBacklogTest::keepsLinkOfPeerThatReadsWithGaps()
{
    // Each read takes less than a third of what our kernel buffers, which is when it would let us
    // write more.
    const auto textOf = [](int share) { return QString(GapTextSize, QChar('a' + share % 26)); };
    // The peer takes lines only as whole lines, so a buffer of one byte takes nothing more.
    peer().socket()->setReadBufferSize(1);
    for (int i = 0; i < GapTexts; ++i)
        plugin("share").call("shareText", textOf(i));

    int taken = 0;
    for (int gap = 0; gap < ReadingGaps; ++gap) {
        QTest::qWait(int(std::chrono::milliseconds(ReadingGap).count()));
        QVERIFY(isReachable());
        // It reads for a moment: a text or a few.
        peer().socket()->setReadBufferSize(GapTextSize + 1024);
        QCOMPARE(peer().takeBody(Share)["text"].toString(), textOf(taken++));
        peer().socket()->setReadBufferSize(1);
    }
    qInfo("%d texts read in the pauses", taken);

    peer().socket()->setReadBufferSize(0);
    for (; taken < GapTexts; ++taken)
        QCOMPARE(peer().takeBody(Share)["text"].toString(), textOf(taken));
    QVERIFY(peer().sync());
    QVERIFY(isReachable());
    QVERIFY(!host().log().contains("Closing the link"));
}

MOORLINE_TEST_MAIN(LinkBacklogTest)

#include "linkbacklogtest.moc"
