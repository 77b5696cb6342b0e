#include "privatebus.h"

#include "testing.h"

#include <QDBusMessage>
#include <QDir>

namespace {

constexpr char Configuration[] = R"(<busconfig>
  <listen>%1</listen>
  <servicedir>%2</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
  <limit name="max_match_rules_per_connection">50000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="max_message_size">1000000000</limit>
</busconfig>)";

} // namespace

PrivateBus::PrivateBus(const QString &socketPath)
    : m_address("unix:path=" + socketPath)
    , m_serviceFolder(socketPath + ".services")
{
    QDir().mkpath(m_serviceFolder);
    const QString file = writeFile(socketPath + ".conf",
                                   QString(Configuration).arg(m_address, m_serviceFolder).toUtf8());
    m_daemon.start("dbus-daemon", {"--config-file", file, "--nofork", "--print-address"});
    if (!m_daemon.waitForReadyRead(PatienceMs))
        qFatal("Cannot start a bus: %s", m_daemon.readAllStandardError().constData());
}

PrivateBus::~PrivateBus()
{
    QDBusConnection::disconnectFromBus(m_address);
}

QDBusConnection PrivateBus::connection() const
{
    return QDBusConnection::connectToBus(m_address, m_address);
}

void PrivateBus::addService(const QString &name, const QStringList &command) const
{
    QStringList quoted;
    for (const QString &word : command)
        quoted.append('"' + word + '"');
    writeFile(m_serviceFolder + '/' + name + ".service",
              QString("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, quoted.join(' ')).toUtf8());
    const QDBusMessage reload = connection().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig"));
    if (reload.type() == QDBusMessage::ErrorMessage)
        failTest("The bus does not take the new service: " + reload.errorMessage());
}
