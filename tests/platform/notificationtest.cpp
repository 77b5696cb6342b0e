#include "platform/notification.h"
#include "tests/support/rig.h"

#include <QSignalSpy>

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
    void closesWhenThereIsNoServer();
    void showsEverythingAnewOnRestartedServer();

private:
    static NotificationServer &server() { return Sandbox::machine().notifications(); }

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

void NotificationTest::closesWhenThereIsNoServer()
{
    server().leaveBus();

    Notification notification;
    QSignalSpy closed(&notification, &Notification::closed);
    notification.publish();
    TRY_COMPARE(closed.size(), 1);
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

    const auto shownSorted = [] {
        QStringList summaries = server().summariesOnScreen();
        summaries.sort();
        return summaries;
    };
    TRY_COMPARE(shownSorted(), QStringList({"Published meanwhile", "Shown", "Under way"}));
    shown.setSummary("Updated");
    shown.publish();
    underWay.setSummary("Updated too");
    underWay.publish();
    TRY_COMPARE(shownSorted(), QStringList({"Published meanwhile", "Updated", "Updated too"}));
}

MOORLINE_TEST_MAIN(NotificationTest)

#include "notificationtest.moc"
