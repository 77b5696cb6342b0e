#include "app/src/dbus/dbusservicewatcher.h"
#include "tests/support/rig.h"

#include <QDBusConnectionInterface>
#include <QSignalSpy>

using Moorline::DBusServiceWatcher;

namespace {

constexpr char Name[] = "org.example.Watched";
constexpr char OtherName[] = "org.example.Other";

/// Another program, as far as the bus can tell.
class Owner
{
public:
    explicit Owner(const QString &service)
        : m_connection("owner" + QString::number(++s_count))
    {
        const QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connection);
        bus.interface()->registerService(service, QDBusConnectionInterface::ReplaceExistingService,
                                         QDBusConnectionInterface::AllowReplacement);
    }
    ~Owner() { QDBusConnection::disconnectFromBus(m_connection); }

private:
    static inline int s_count = 0;
    const QString m_connection;
};

/// Returns once the changes of owner so far have been delivered, for the bus keeps their order.
bool syncWithBus()
{
    static int count = 0;
    DBusServiceWatcher marker;
    marker.setService("org.example.Marker" + QString::number(++count));
    const Owner owner(marker.service());
    return waitUntil([&] { return marker.registered(); });
}

} // namespace

class DBusServiceWatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void followsNameOfAnotherProgram();
    void followsNameOfOwnConnection();
    void answersAtOnceForNewName();
    void ignoresNameWatchedBefore();
};

void DBusServiceWatcherTest::cleanup()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    TRY_VERIFY(!bus->isServiceRegistered(Name) && !bus->isServiceRegistered(OtherName));
}

void DBusServiceWatcherTest::followsNameOfAnotherProgram()
{
    DBusServiceWatcher watcher;
    watcher.setService(Name);
    const QSignalSpy changes(&watcher, &DBusServiceWatcher::registeredChanged);
    QVERIFY(!watcher.registered());

    {
        const Owner owner(Name);
        TRY_VERIFY(watcher.registered());

        const Owner successor(Name);
        QVERIFY(syncWithBus());
        QCOMPARE(changes.size(), 1);
    }
    TRY_VERIFY(!watcher.registered());
    QCOMPARE(changes.size(), 2);
}

void DBusServiceWatcherTest::followsNameOfOwnConnection()
{
    DBusServiceWatcher watcher;
    watcher.setService(Name);

    QVERIFY(QDBusConnection::sessionBus().registerService(Name));
    TRY_VERIFY(watcher.registered());
    QVERIFY(QDBusConnection::sessionBus().unregisterService(Name));
    TRY_VERIFY(!watcher.registered());
}

void DBusServiceWatcherTest::answersAtOnceForNewName()
{
    const Owner owner(Name);
    DBusServiceWatcher watcher;
    const QSignalSpy names(&watcher, &DBusServiceWatcher::serviceChanged);
    const QSignalSpy changes(&watcher, &DBusServiceWatcher::registeredChanged);

    watcher.setService("");
    watcher.setService(Name);
    watcher.setService(Name);
    QVERIFY(watcher.registered());
    QCOMPARE(names.size(), 1);

    watcher.setService(OtherName);
    QVERIFY(!watcher.registered());
    watcher.setService("");
    QVERIFY(!watcher.registered());
    QCOMPARE(names.size(), 3);
    QCOMPARE(changes.size(), 2);
}

void DBusServiceWatcherTest::ignoresNameWatchedBefore()
{
    DBusServiceWatcher watcher;
    watcher.setService(OtherName);
    const QSignalSpy changes(&watcher, &DBusServiceWatcher::registeredChanged);

    const Owner owner(OtherName);
    watcher.setService(Name);

    QVERIFY(syncWithBus());
    QCOMPARE(changes.size(), 0);
}

MOORLINE_TEST_MAIN(DBusServiceWatcherTest)

#include "dbusservicewatchertest.moc"
