/*
 * Runs the listener thread against the sandbox's session bus and checks that each Notify call sent
 * there comes out as a signal with the same arguments. Tests usually get their thread from
 * listen(), which returns only when the bus treats it as a monitor, as calls sent before that
 * could be missed. Signals are collected in Listening::calls on the main thread, so tests poll
 * that list with no lock. Destroying a Listening ends its thread, which the last test does at many
 * different moments.
 */
#include "plugins/sendnotifications/notificationslistenerthread.h"
#include "tests/support/rig.h"

#include <QDBusArgument>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QLoggingCategory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int entriesOf(const QString &folder)
{
    // The System flag is needed because sockets and links without a real target are left out
    // otherwise. The count includes the dot entries and the descriptor used for reading the
    // folder, so it is good only for comparison with another count.
    return int(QDir(folder, {}, QDir::NoSort, QDir::AllEntries | QDir::System).count());
}

QSet<int> openSockets()
{
    QSet<int> sockets;
    for (const QFileInfo &entry : QDir("/proc/self/fd").entryInfoList(QDir::System)) {
        // The link reads like socket:[123], but Qt may put the folder in front of it, so the text
        // is searched for anywhere in the target. The name of the entry is the descriptor number.
        if (entry.symLinkTarget().contains("socket:"))
            sockets.insert(entry.fileName().toInt());
    }
    return sockets;
}

void sendNotify(const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    call.setArguments(arguments);
    // Does not wait for a reply, so many calls can be under way together.
    Sandbox::machine().sessionBus().send(call);
}

void sendHints(const QVariant &hints)
{
    sendNotify({"Mail", 0U, "", "Hello", "", QStringList(), hints, -1});
}

/// A running thread, with its signals recorded on the main thread as the plugin would get them.
class Listening : public QObject
{
public:
    Listening()
    {
        // Connected before the start, so no signal is missed. With this object as context, signals
        // from the thread are queued to the main thread, and they arrive only while its event loop
        // runs.
        connect(&m_thread, &NotificationsListenerThread::Notify, this,
                [this](const QString &appName, uint id, const QString &icon, const QString &summary,
                       const QString &body, const QStringList &actions, const QVariantMap &hints,
                       int timeout) {
                    // Same order as the arguments of sendNotify(), so sent and received lists can
                    // be compared directly. The hints are at index 6.
                    calls.append({appName, id, icon, summary, body, actions, hints, timeout});
                });
        m_thread.start();
    }

    bool hasEnded() const { return m_thread.isFinished(); }

    QList<QVariantList> calls;

private:
    NotificationsListenerThread m_thread;
};

} // namespace

class NotificationsListenerThreadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void handsOverCallsInOrder();
    void convertsHints_data();
    void convertsHints();
    void keepsLastOfRepeatedHint();
    void dropsCallWithOtherSignature();
    void endsWhenBusIsLost();
    void endsAtAnyMomentAndLeavesNothing();

private:
    std::unique_ptr<Listening> listen();
};

void NotificationsListenerThreadTest::initTestCase()
{
    QLoggingCategory::setFilterRules("Moorline.SendNotifications.debug=false");
}

/// Returns when the bus has made the connection a monitor, which costs that connection its name.
std::unique_ptr<Listening> NotificationsListenerThreadTest::listen()
{
    // Has to exist before the thread starts, or the signal that announces the new connection could
    // be missed.
    BusSpy owners({Sandbox::machine().sessionBus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                   "org.freedesktop.DBus"},
                  "NameOwnerChanged");
    auto listening = std::make_unique<Listening>();
    // The first signal tells the unique name the bus has given to the thread's connection.
    const QVariant name = owners.next().value(0);
    // Becoming a monitor takes that name away again, which shows as a change from the name to an
    // empty owner.
    if (owners.next() != QVariantList{name, name, ""})
        failTest("The thread has not become a monitor");
    return listening;
}

void NotificationsListenerThreadTest::handsOverCallsInOrder()
{
    const auto listening = listen();

    // The long text takes libdbus many reads, and the others arrive many to a read.
    QList<QVariantList> calls{{"Grüße", 0xffffffffU, "icon", "😀", QString(300'000, 'x'),
                               QStringList{"b", "a"}, QVariantMap{{"ü", "ö"}}, 5000}};
    // The ids number the calls, so a lost or swapped one shows in the comparison.
    for (uint id = 0; id < 100; ++id)
        calls.append({"", id, "", "", "", QStringList(), QVariantMap(), -1});
    for (const QVariantList &call : calls)
        sendNotify(call);

    TRY_COMPARE(listening->calls.size(), calls.size());
    QCOMPARE(listening->calls, calls);
}

void NotificationsListenerThreadTest::convertsHints_data()
{
    QTest::addColumn<QVariant>("sent");
    QTest::addColumn<QVariant>("received");
    QTest::addColumn<QString>("unknownType");

    const auto add = [](const char *name, const auto &sent, const QVariant &received,
                        const QString &unknownType = {}) {
        QTest::newRow(name) << QVariant::fromValue(sent) << received << unknownType;
    };
    // The expected type matters as much as the value: a boolean arrives as an unsigned 1, and
    // bytes and 16-bit numbers arrive as int.
    add("boolean", true, 1U);
    add("byte", uchar(200), 200);
    add("int16", short(-2), -2);
    add("uint16", ushort(65535), 65535);
    add("int32", -70000, -70000);
    add("uint32", 0xffffffffU, 0xffffffffU);
    add("int64", -(1LL << 40), -(1LL << 40));
    add("uint64", 1ULL << 63, 1ULL << 63);
    add("double", 0.25, 0.25);
    // Types without a conversion leave an invalid value under their key. The warning names the
    // D-Bus type code and its ASCII number, as in 'o' 111.
    add("path", QDBusObjectPath("/a"), {}, "'o' 111");
    add("descriptor", QDBusUnixFileDescriptor(STDERR_FILENO), {}, "'h' 104");
    add("array", QByteArray("abc"), {}, "'a' 97");
    add("structure", QPoint(1, 2), {}, "'r' 114");
}

void NotificationsListenerThreadTest::convertsHints()
{
    QFETCH(QVariant, sent);
    QFETCH(QVariant, received);
    QFETCH(QString, unknownType);

    const auto listening = listen();
    if (!unknownType.isEmpty()) {
        // Announced only for these types, since QtTest fails a test when an announced message does
        // not come.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("Unimplemented conversation of type " + unknownType));
    }
    // Maps are sent in key order, so "next" follows "hint" and shows that reading goes on
    // correctly after a value that was skipped.
    sendHints(QVariantMap{{"hint", sent}, {"next", "text"}});

    TRY_COMPARE(listening->calls.size(), 1);
    const QVariantMap hints = listening->calls.first().at(6).toMap();
    QCOMPARE(hints, QVariantMap({{"hint", received}, {"next", "text"}}));
    // Comparing variants can convert between number types, so 1 and 1U may count as equal. The
    // type is therefore checked on its own.
    QCOMPARE(hints["hint"].userType(), received.userType());
}

void NotificationsListenerThreadTest::keepsLastOfRepeatedHint()
{
    // Written entry by entry because a QVariantMap cannot hold the same key twice.
    QDBusArgument hints;
    hints.beginMap(QMetaType::QString, qMetaTypeId<QDBusVariant>());
    for (const int urgency : {0, 2}) {
        hints.beginMapEntry();
        hints << QString("urgency") << QDBusVariant(urgency);
        hints.endMapEntry();
    }
    hints.endMap();

    const auto listening = listen();
    sendHints(QVariant::fromValue(hints));
    TRY_COMPARE(listening->calls.size(), 1);
    QCOMPARE(listening->calls.first().at(6).toMap(), QVariantMap({{"urgency", 2}}));
}

void NotificationsListenerThreadTest::dropsCallWithOtherSignature()
{
    const auto listening = listen();
    QTest::ignoreMessage(
        QtWarningMsg,
        "Call to Notify has wrong signature. Expected susssasa{sv}i, got susssasa{sv}");
    // The timeout is left out, which gives the signature that the warning quotes.
    sendNotify({"No timeout", 0U, "", "Hello", "", QStringList(), QVariantMap()});
    // This valid call follows the bad one. When it arrives as the first in the list, the bad one
    // has been dropped and the thread is still listening.
    sendHints(QVariantMap());

    TRY_VERIFY(!listening->calls.isEmpty());
    QCOMPARE(listening->calls.first().first(), "Mail");
}

void NotificationsListenerThreadTest::endsWhenBusIsLost()
{
    const QSet<int> earlier = openSockets();
    const auto listening = listen();
    // What was not open before must be the thread's own connection. Exactly one is expected, so
    // the shutdown cannot hit another socket.
    const QSet<int> added = openSockets() - earlier;
    QCOMPARE(added.size(), 1);

    // Cuts the connection but leaves the descriptor open, so its owner can still close it and the
    // number is not reused in between.
    QCOMPARE(::shutdown(*added.cbegin(), SHUT_RDWR), 0);
    TRY_VERIFY(listening->hasEnded());
}

void NotificationsListenerThreadTest::endsAtAnyMomentAndLeavesNothing()
{
    // Both counts are taken before the first thread exists and serve as the limit at the end.
    const int threads = entriesOf("/proc/self/task");
    const int descriptors = entriesOf("/proc/self/fd");
    const auto endsPromptly = [](std::unique_ptr<Listening> listening) {
        // Destroying the object blocks until the thread has ended, so the timer measures just
        // that. A thread that ends too late fails the test.
        const QDeadlineTimer patience(PatienceMs);
        listening.reset();
        return !patience.hasExpired();
    };

    for (int round = 0; round < 200; ++round) {
        auto listening = listen();
        const bool isBusy = round % 2 == 1;
        // Odd rounds send five calls and wait for one, so the others may still be on their way
        // when the thread is ended. Even rounds end it while idle.
        for (int i = 0; isBusy && i < 5; ++i)
            sendHints(QVariantMap());
        TRY_VERIFY(!isBusy || !listening->calls.isEmpty());
        QVERIFY(endsPromptly(std::move(listening)));
    }
    // Does not wait for listen(), so the end falls into the start of the thread or the setup of
    // its connection.
    for (int round = 0; round < 200; ++round)
        QVERIFY(endsPromptly(std::make_unique<Listening>()));

    // Polls, as the system may list a finished thread for a moment longer. A lower count is fine,
    // since something unrelated may have ended meanwhile.
    TRY_VERIFY(entriesOf("/proc/self/task") <= threads);
    TRY_VERIFY(entriesOf("/proc/self/fd") <= descriptors);
}

MOORLINE_TEST_MAIN(NotificationsListenerThreadTest)

#include "notificationslistenerthreadtest.moc"
