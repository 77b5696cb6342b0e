// A notification server that the bus starts when a notice comes for it, as desktops have them. It
// serves as NotificationServer does, and answers the test on the object "/control" of its name.

#include "notificationserver.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

/// Qt tells nothing of a connection that the bus has ended.
constexpr auto BusCheckInterval = 100ms;

} // namespace

class Control : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "test.OnDemandNotifications")

public:
    explicit Control(NotificationServer &server)
        : m_server(server)
    {
    }

public Q_SLOTS:
    /// What is on screen, oldest first, as JSON.
    Q_SCRIPTABLE QString OnScreen() const
    {
        QJsonArray shown;
        for (const ShownNotification &notification : m_server.onScreen()) {
            shown.append(QJsonObject{{"id", int(notification.id)},
                                     {"summary", notification.summary},
                                     {"body", notification.body},
                                     {"hints", QJsonObject::fromVariantMap(notification.hints)}});
        }
        return QJsonDocument(shown).toJson(QJsonDocument::Compact);
    }
    Q_SCRIPTABLE void Hang() { m_server.hang(); }
    Q_SCRIPTABLE void DismissAll() { m_server.dismissAll(); }
    /// Gives up the name and ends. What it held back is never answered.
    Q_SCRIPTABLE void Leave()
    {
        m_server.leaveBus();
        QCoreApplication::quit();
    }

private:
    NotificationServer &m_server;
};

int main(int argc, char **argv)
{
    const QCoreApplication application(argc, argv);
    NotificationServer server(qEnvironmentVariable("DBUS_STARTER_ADDRESS"));
    Control control(server);
    server.bus().registerObject("/control", &control, QDBusConnection::ExportScriptableSlots);

    // The bus that started it is a child of the test, and it ends with that bus.
    QTimer bus;
    QObject::connect(&bus, &QTimer::timeout, &application, [&server] {
        if (!server.bus().isConnected())
            QCoreApplication::quit();
    });
    bus.start(BusCheckInterval);
    return QCoreApplication::exec();
}

#include "ondemandnotificationserver.moc"
