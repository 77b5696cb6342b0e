#include "delayedlink.h"

#include "host.h"
#include "sandbox.h"
#include "testing.h"

#include <QDir>

DelayedLink::DelayedLink(const Host &host, std::chrono::milliseconds eachWay)
    : m_port(host.port())
    , m_bridge(m_port + "d")
    , m_hostSide(m_port + "a")
    , m_networkSide(m_port + "b")
{
    // The host's link goes to a bridge of its own with one tap; the other tap is on the network.
    // The switch takes the first tap's frames, the filter holds them back and hands them to the
    // second, and the same the other way.
    Process::run(QString("ip tuntap add dev %2 mode tap; ip tuntap add dev %3 mode tap; "
                         "ip link add %4 type bridge; "
                         "ip link set %1 nomaster; ip link set %1 master %4; "
                         "ip link set %2 master %4; ip link set %3 master %5; "
                         "ip link set %4 up; ip link set %2 up; ip link set %3 up")
                     .arg(m_port, m_hostSide, m_networkSide, m_bridge, Sandbox::Bridge));

    const QString socket = m_switchDir.filePath("switch");
    start(m_switch, "vde_switch", {"--hub", "--tap", m_hostSide, "--sock", socket});
    if (!waitUntil([&] { return QFile::exists(QDir(socket).filePath("ctl")); }))
        qFatal("The virtual switch does not start: %s", m_switch.readAll().constData());
    start(m_filter, "wirefilter",
          {"-v", socket + ":tap://" + m_networkSide, "-d", QString::number(eachWay.count())});
}

DelayedLink::~DelayedLink()
{
    m_filter.kill();
    m_filter.waitForFinished();
    m_switch.kill();
    m_switch.waitForFinished();
    Process::run(QString("ip link del %2; ip link del %3; ip link del %4; "
                         "ip link set %1 master %5")
                     .arg(m_port, m_hostSide, m_networkSide, m_bridge, Sandbox::Bridge));
}

void DelayedLink::setLoss(double percent)
{
    tellFilter(QString("loss %1").arg(percent));
}

void DelayedLink::tellFilter(const QString &command)
{
    m_filter.readAll();
    m_filter.write(command.toUtf8() + '\n');
    QByteArray answer;
    if (!waitUntil([&] { return (answer += m_filter.readAll()).contains("1000 Success"); }))
        qFatal("The wire filter does not take \"%s\": %s", qPrintable(command), answer.constData());
}

void DelayedLink::limitBandwidth(qint64 bytesPerSecond)
{
    tellFilter(QString("bandwidth %1").arg(bytesPerSecond));
}

/// Both read commands from their standard input, which stays open until they are ended.
void DelayedLink::start(Process &process, const QString &program,
                        const QStringList &arguments) const
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        qFatal("%s does not start", qPrintable(program));
}
