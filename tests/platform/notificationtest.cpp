#include "platform/notification.h"
#include "tests/support/rig.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

class NotificationTest : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    Q_SCRIPTABLE void act(const QString &argument) { m_actedOn.append(argument); }

private Q_SLOTS:
    void init();

    void showsPreviewAloneAsTransient();
    void replacesEvenBeforeServerHasAnswered();
    void runsActionAndReportsClosingOfItsOwnOnly();
    void takesSignalsThatOvertakeTheReply();
    void letsNothingPileUpAtStuckServer();
    void waitsForServerWhenNoneCanStart();
    void showsEverythingAnewOnRestartedServer();
    void showsAnewInTurnAtPaceOfServer();
    void showsAnewWhatTakesFormerServersId();

private:
    static NotificationServer &server() { return Sandbox::machine().notifications(); }
    static QStringList sortedOnScreen()
    {
        QStringList summaries = server().summariesOnScreen();
        summaries.sort();
        return summaries;
    }

    QStringList m_actedOn;
};

void NotificationTest::init()
{
    server().dismissAll();
    m_actedOn.clear();
}

void NotificationTest::showsPreviewAloneAsTransient()
{
    Notification notification;
    notification.setPreviewSummary("Banner");
    notification.setPreviewBody("Text");
    notification.setItemCount(3);
    notification.publish();

    const ShownNotification shown = server().await("Banner");
    QCOMPARE(shown.body, "Text");
    QCOMPARE(shown.hints, QVariantMap({{"transient", true},
                                       {"x-nemo-item-count", 3},
                                       {"x-nemo-owner", "harbour-moorline"},
                                       {"x-nemo-preview-body", "Text"},
                                       {"x-nemo-preview-summary", "Banner"}}));
}

void NotificationTest::replacesEvenBeforeServerHasAnswered()
{
    {
        Notification progress;
        progress.setSummary("Running");
        progress.publish();
        progress.publish();

        Notification outcome;
        outcome.setSummary("Done");
        outcome.setReplacesId(progress.replacesId());
        outcome.publish();
    }

    server().await("Done");
    QCOMPARE(server().summariesOnScreen(), QStringList{"Done"});
}

void NotificationTest::runsActionAndReportsClosingOfItsOwnOnly()
{
    QDBusConnection bus = Sandbox::machine().sessionBus();
    bus.registerObject("/target", "test.Target", this, QDBusConnection::ExportScriptableSlots);

    Notification first;
    Notification second;
    for (auto [notification, name] : {std::pair(&first, "First"), std::pair(&second, "Second")}) {
        notification->setSummary(name);
        notification->setRemoteActions({Notification::remoteAction(
            "default", "Open", bus.baseService(), "/target", "test.Target", "act", {name})});
        notification->publish();
    }
    QSignalSpy firstClosed(&first, &Notification::closed);
    QSignalSpy secondClosed(&second, &Notification::closed);

    const ShownNotification shown = server().await("Second");
    QCOMPARE(shown.actions, QStringList({"default", "Open"}));
    server().tap(shown.id);
    server().dismiss(shown.id);

    TRY_VERIFY(!m_actedOn.isEmpty() && !secondClosed.isEmpty());
    QCOMPARE(m_actedOn, QStringList{"Second"});
    QVERIFY(firstClosed.isEmpty());
}

void NotificationTest::takesSignalsThatOvertakeTheReply()
{
    QDBusConnection bus = Sandbox::machine().sessionBus();
    bus.registerObject("/target", "test.Target", this, QDBusConnection::ExportScriptableSlots);
    server().hang();

    Notification tapped;
    tapped.setSummary("Tapped");
    tapped.setRemoteActions({Notification::remoteAction(
        "default", "Open", bus.baseService(), "/target", "test.Target", "act", {"Tapped"})});
    tapped.publish();
    Notification dismissed;
    dismissed.setSummary("Dismissed");
    dismissed.publish();
    QSignalSpy tappedClosed(&tapped, &Notification::closed);
    QSignalSpy dismissedClosed(&dismissed, &Notification::closed);

    server().tap(server().await("Tapped").id);
    server().dismiss(server().await("Dismissed").id);
    QVERIFY(m_actedOn.isEmpty() && dismissedClosed.isEmpty());
    server().answerHeldCalls();

    TRY_COMPARE(m_actedOn, QStringList{"Tapped"});
    TRY_COMPARE(dismissedClosed.size(), 1);
    QVERIFY(tappedClosed.isEmpty());
}

void NotificationTest::letsNothingPileUpAtStuckServer()
{
    server().hang();
    const int earlier = server().history().size();

    Notification progress;
    for (int i = 0; i < 100; ++i) {
        progress.setSummary(QString::number(i));
        progress.publish();
    }
    Notification last;
    last.setSummary("Last");
    last.publish();

    server().await("Last");
    QCOMPARE(server().history().size() - earlier, 2);
}

void NotificationTest::waitsForServerWhenNoneCanStart()
{
    server().leaveBus();
    Notification notification;
    notification.setSummary("Waiting");
    QSignalSpy closed(&notification, &Notification::closed);
    notification.publish();
    // The bus handles a connection's messages in order: once it has answered this, it has told
    // the notification that no one owns the name.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));

    server().restart();
    server().await("Waiting");
    QVERIFY(closed.isEmpty());
}

void NotificationTest::showsEverythingAnewOnRestartedServer()
{
    server().restart();
    Notification shown;
    shown.setSummary("Shown");
    shown.publish();
    server().await("Shown");
    // The second call waits for the answer to the first, which names the old server's id.
    shown.publish();
    const auto calls = [](const QString &summary) {
        const QList<ShownNotification> history = server().history();
        return std::count_if(history.cbegin(), history.cend(), [&](const ShownNotification &shown) {
            return shown.summary == summary;
        });
    };
    TRY_COMPARE(calls("Shown"), 2);

    server().hang();
    Notification underWay;
    underWay.setSummary("Under way");
    underWay.publish();
    server().await("Under way");
    server().restart();
    // Sent before the client has heard of the new server, and so answered by it.
    Notification waiting;
    waiting.setSummary("Published meanwhile");
    waiting.publish();

    TRY_COMPARE(sortedOnScreen(), QStringList({"Published meanwhile", "Shown", "Under way"}));
    shown.setSummary("Updated");
    shown.publish();
    underWay.setSummary("Updated too");
    underWay.publish();
    TRY_COMPARE(sortedOnScreen(), QStringList({"Published meanwhile", "Updated", "Updated too"}));
}

void NotificationTest::showsAnewInTurnAtPaceOfServer()
{
    constexpr int Count = 12;
    std::vector<std::unique_ptr<Notification>> notifications;
    QStringList unfinished;
    QStringList finished;
    for (int i = 0; i < Count; ++i) {
        auto &notification = notifications.emplace_back(std::make_unique<Notification>());
        const QString summary = QString("Notice %1").arg(i);
        notification->setSummary(summary);
        if (i % 4 == 1)
            notification->setHintValue("x-nemo-progress", 0.5);
        notification->publish();
        (i % 4 == 1 ? unfinished : finished).prepend(summary);
    }
    // The last to change is the newest, whatever its place.
    notifications[2]->setSummary("Notice 2 again");
    notifications[2]->publish();
    finished.removeOne("Notice 2");
    finished.prepend("Notice 2 again");
    server().await("Notice 2 again");
    QCOMPARE(server().onScreen().size(), Count);

    const int earlier = server().history().size();
    server().restart();
    server().setTimePerCall(50ms);
    const auto shownAnew = [&] {
        QStringList summaries;
        for (const ShownNotification &shown : server().history().mid(earlier))
            summaries.append(shown.summary);
        return summaries;
    };
    TRY_VERIFY(!shownAnew().isEmpty());
    Notification fresh;
    fresh.setSummary("Fresh");
    fresh.publish();

    TRY_COMPARE(server().onScreen().size(), Count + 1);
    QStringList order = shownAnew();
    // What comes meanwhile waits only for the few that the server has been given.
    QVERIFY2(order.indexOf("Fresh") <= 4, qPrintable(order.join(", ")));
    order.removeOne("Fresh");
    QCOMPARE(order, unfinished + finished);
    QVERIFY(server().mostCallsWaiting() <= 5);
}

void NotificationTest::showsAnewWhatTakesFormerServersId()
{
    server().restart();
    Notification first;
    first.setSummary("First");
    first.publish();
    Notification updated;
    updated.setSummary("Updated");
    updated.publish();
    server().await("First");
    server().await("Updated");

    server().restart();
    // Sent with the former server's id before the client has heard of the new one, which takes
    // that id as asked and later gives it to another notice as well.
    updated.publish();
    Notification later;
    later.setSummary("Later");
    later.publish();

    TRY_COMPARE(sortedOnScreen(), QStringList({"First", "Later", "Updated"}));
}

MOORLINE_TEST_MAIN(NotificationTest)

#include "notificationtest.moc"
