#include "interfaces/notificationsmodel.h"
#include "tests/support/clienttest.h"
#include "tests/support/modeltools.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace {

constexpr char ServerPath[] = "/modules/tethra/devices/desk/notifications";

/// A notification whose texts are made from its id.
class ServedNotification : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.notifications.notification")
    Q_PROPERTY(QString internalId READ internalId)
    Q_PROPERTY(QString ticker READ ticker)
    Q_PROPERTY(QString appName READ appName)
    Q_PROPERTY(QString iconPath READ iconPath)
    Q_PROPERTY(QString title READ title)
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(QString replyId MEMBER replyId)
    Q_PROPERTY(bool dismissable MEMBER dismissable)

public:
    using QObject::QObject;

    QString internalId() const { return "id " + objectName(); }
    QString ticker() const { return objectName(); }
    QString appName() const { return "app " + objectName(); }
    QString iconPath() const { return "icon " + objectName(); }
    QString title() const { return "title " + objectName(); }
    QString text() const { return "text " + objectName(); }

    QString replyId;
    bool dismissable = false;
    bool isDismissed = false;

public Q_SLOTS:
    void dismiss() { isDismissed = true; }

Q_SIGNALS:
    void ready();
};

/// Serves the notifications of the device "desk" under the daemon's name.
class Server : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.notifications")

public:
    Server() { publish(ServerPath, this); }

    /// Announces nothing.
    ServedNotification *add(const QString &id)
    {
        auto *notification = new ServedNotification(this);
        notification->setObjectName(id);
        publish(ServerPath + ('/' + id), notification);
        m_ids.append(id);
        return notification;
    }

public Q_SLOTS:
    QStringList activeNotifications() const { return m_ids; }

Q_SIGNALS:
    void notificationPosted(const QString &);
    void notificationRemoved(const QString &);
    void allNotificationsRemoved();

private:
    static void publish(const QString &path, QObject *object)
    {
        QVERIFY(QDBusConnection::sessionBus().registerObject(path, object,
                                                             QDBusConnection::ExportAllContents));
    }

    QStringList m_ids;
};

QStringList tickers(const NotificationsModel &model)
{
    return rowsOf(model, {"display"});
}

} // namespace

class NotificationsModelTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void staysEmptyWithMoorlinesDaemon();
    void describesANotification();
    void followsTheServer();
    void dismissesWhatCanBeDismissed();
    void followsTheService();
    void dropsTheAnswerForThePreviousDevice();
    void asksNothingForIdThatMakesNoPath();
};

void NotificationsModelTest::staysEmptyWithMoorlinesDaemon()
{
    NotificationsModel model;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("UnknownObject"));
    model.setDeviceId("desk");
    syncBus();
    QCOMPARE(model.property("count"), 0);
    QCOMPARE(model.property("isAnyDimissable"), false);
}

void NotificationsModelTest::describesANotification()
{
    Server server;
    ServedNotification *served = server.add("a");
    served->replyId = "r";
    NotificationsModel model;
    model.setDeviceId("desk");

    TRY_COMPARE(rowsOf(model, {"appName", "notificationId", "dismissable", "repliable", "appIcon",
                               "title", "notitext"}),
                QStringList("app a|id a|false|true|icon a|title a|text a"));
    QCOMPARE(model.roleNames()[257], "appName");
    QCOMPARE(model.roleNames()[262], "dbusInterface");
    QCOMPARE(model.roleNames()[264], "notitext");
    QCOMPARE(model.index(0).data(262).value<QObject *>(), model.getNotification(model.index(0)));
    QCOMPARE(model.getNotification({}), nullptr);
}

void NotificationsModelTest::followsTheServer()
{
    Server server;
    server.add("b");
    server.add("a");
    NotificationsModel model;
    const QAbstractItemModelTester tester(&model);
    model.setDeviceId("desk");
    TRY_COMPARE(tickers(model), QStringList({"b", "a"}));
    const QSignalSpy changes(&model, &NotificationsModel::dataChanged);
    const QSignalSpy dismissables(&model, &NotificationsModel::anyDismissableChanged);

    ServedNotification *posted = server.add("c");
    Q_EMIT server.notificationPosted("c");
    TRY_COMPARE(tickers(model), QStringList({"c", "b", "a"}));
    Q_EMIT posted->ready();
    TRY_COMPARE(changes.size(), 1);
    QCOMPARE(dismissables.size(), 2);

    const QPointer<QObject> wrapper = model.getNotification(model.index(1));
    QTest::ignoreMessage(QtWarningMsg, R"(Attempted to remove unknown notification:  "z")");
    Q_EMIT server.notificationRemoved("z");
    Q_EMIT server.notificationRemoved("b");
    TRY_COMPARE(tickers(model), QStringList({"c", "a"}));
    QVERIFY(!wrapper);
    QCOMPARE(dismissables.size(), 2);

    Q_EMIT server.allNotificationsRemoved();
    TRY_COMPARE(model.rowCount(), 0);
}

void NotificationsModelTest::dismissesWhatCanBeDismissed()
{
    Server server;
    const ServedNotification *fixed = server.add("a");
    ServedNotification *loose = server.add("b");
    NotificationsModel model;
    model.setDeviceId("desk");
    TRY_COMPARE(model.rowCount(), 2);
    QVERIFY(!model.isAnyDimissable());

    loose->dismissable = true;
    QVERIFY(model.isAnyDimissable());
    model.dismissAll();
    QVERIFY(loose->isDismissed);
    QVERIFY(!fixed->isDismissed);
    QCOMPARE(model.rowCount(), 2);
}

void NotificationsModelTest::followsTheService()
{
    Server server;
    server.add("a");
    NotificationsModel model;
    const QAbstractItemModelTester tester(&model);
    model.setDeviceId("desk");
    TRY_COMPARE(model.rowCount(), 1);

    setServiceRegistered(false);
    QCOMPARE(model.rowCount(), 0);
    server.add("b");
    setServiceRegistered(true);
    TRY_COMPARE(tickers(model), QStringList({"a", "b"}));
}

void NotificationsModelTest::dropsTheAnswerForThePreviousDevice()
{
    Server server;
    server.add("a");
    NotificationsModel model;
    const QSignalSpy counts(&model, &NotificationsModel::rowsChanged);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("UnknownObject"));
    model.setDeviceId("desk");
    model.setDeviceId("nobody");
    syncBus();
    QCOMPARE(counts.size(), 0);
}

void NotificationsModelTest::asksNothingForIdThatMakesNoPath()
{
    Server server;
    server.add("a");
    NotificationsModel model;
    model.setDeviceId("desk");
    TRY_COMPARE(model.rowCount(), 1);

    QTest::ignoreMessage(QtWarningMsg, "dbus interface not valid");
    model.setDeviceId("no-path");
    syncBus();
    QCOMPARE(model.rowCount(), 0);
}

MOORLINE_TEST_MAIN(NotificationsModelTest)

#include "notificationsmodeltest.moc"
