#include "privatebus.h"

#include "testing.h"

namespace {

constexpr char Configuration[] = R"(<busconfig>
  <listen>%1</listen>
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
{
    const QString file =
        writeFile(socketPath + ".conf", QString(Configuration).arg(m_address).toUtf8());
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
