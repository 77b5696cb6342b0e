/*
 * Puts a computer on the test bridge by way of a network namespace and a veth pair, and runs
 * Moorline in it. The constructor returns once the link is up and forwards frames, so that start()
 * can count on its announcement getting through. From start() on, m_moorline holds the process,
 * and its standard error goes to a log that start() and awaitLog() search. awaitExit() and kill()
 * give the process up, after which start() may run again on the same files.
 */
#include "host.h"

#include "sandbox.h"
#include "testing.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpSocket>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr int LogTailSize = 6000;

// Goes from 2 to 201 and then starts over: the 201st host gets 2 again, and with it the first
// one's address and port name, so the first must be gone by then.
int nextHostNumber()
{
    static int count = 0;
    return 2 + count++ % 200;
}

// unshare() moves the calling thread itself, so its old namespace is opened beforehand and
// returned to afterwards. The returned descriptor keeps the new one alive while no process is in
// it.
int createNetworkNamespace()
{
    const auto openCurrent = [] {
        return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    };

    const int own = openCurrent();
    const int created = ::unshare(CLONE_NEWNET) == 0 ? openCurrent() : -1;
    if (created < 0 || ::setns(own, CLONE_NEWNET) != 0)
        qFatal("Cannot make a network namespace");
    ::close(own);
    return created;
}

} // namespace

Host::Host()
    : Host(nextHostNumber())
{
}

Host::Host(int number)
    : Machine(Sandbox::address(number))
    , m_port("port" + QString::number(number))
    , m_network(createNetworkNamespace())
{
    // The descriptor closes on exec, so the ip program finds the namespace through this process's
    // entry in /proc. Host 2 gets port2 on the bridge and eth0 inside.
    Process::run(QString("ip link add %1 type veth peer name eth0 netns /proc/%2/fd/%3; "
                         "ip link set %1 master %4 up")
                     .arg(m_port)
                     .arg(::getpid())
                     .arg(m_network)
                     .arg(Sandbox::Bridge));
    Process::run(Sandbox::deviceSetup("eth0", number), m_network);
    awaitNetwork();
}

Host::~Host()
{
    if (m_moorline && quit() != 0)
        failTest("Moorline did not end cleanly");
    if (QTest::currentTestFailed())
        QTextStream(stderr) << "Log of " << address().toString() << ":\n"
                            << log().right(LogTailSize);
    ::close(m_network);
}

bool Host::start(const QStringList &arguments)
{
    const QString announced = "Broadcasting identity packet";
    // The log is appended to over all runs, so a second start finds an announcement there already
    // and must wait for one more.
    const int earlier = log().count(announced);

    m_moorline = createProcess();
    m_moorline->setStandardOutputFile(QProcess::nullDevice());
    m_moorline->setStandardErrorFile(rootPath("log"), QIODevice::Append);
    m_moorline->start(m_executable, arguments);
    // The wait also ends when the process does, so a crash at startup is not waited out; the last
    // check then makes the result false.
    return waitUntil([&] { return log().count(announced) > earlier || !isRunning(); })
        && isRunning();
}

QString Host::unprivilegedExecutable(const QStringList &alsoWithout) const
{
    // Root regains its capabilities on exec, except those outside the bounding set. With "chown"
    // the set becomes "-dac_override,-dac_read_search,-chown", and the script
    // "moorline-unprivileged-chown", so that each choice has a script of its own.
    const QStringList without = QStringList{"dac_override", "dac_read_search"} + alsoWithout;
    const QString name = QStringList(QStringList{"moorline-unprivileged"} + alsoWithout).join('-');
    addProgram(name, QString("exec setpriv --bounding-set=-%1 -- %2 \"$@\"")
                         .arg(without.join(",-"), MOORLINE_EXECUTABLE)
                         .toUtf8());
    return rootPath("bin/" + name);
}

int Host::quit()
{
    if (isRunning())
        ui().tryCall("quit");
    return awaitExit();
}

int Host::awaitExit()
{
    // Leaves m_moorline null, so the destructor has nothing left to end. There must be a process
    // to wait for.
    return std::exchange(m_moorline, nullptr)->awaitExit();
}

void Host::kill()
{
    m_moorline.reset();

    // Until the bus has noticed, the next start would take itself for a second one.
    if (!waitUntil([this] { return !ui().exists(); }))
        failTest("The killed Moorline is still on the bus");
}

bool Host::isRunning() const
{
    return m_moorline && m_moorline->state() != QProcess::NotRunning;
}

qint64 Host::processId() const
{
    return m_moorline->processId();
}

qint64 Host::statusValue(const QString &field) const
{
    const QString status = readFile(QString("/proc/%1/status").arg(processId()));
    return QRegularExpression(field + R"(:\s*(\d+))").match(status).captured(1).toLongLong();
}

void Host::resetPeakMemory() const
{
    // The kernel's code for a reset of the peak.
    writeFile(QString("/proc/%1/clear_refs").arg(processId()), "5");
}

int Host::openDescriptors() const
{
    // Links to sockets and pipes lead to no file, and QDir leaves such links out without System.
    const QDir descriptors(QString("/proc/%1/fd").arg(processId()));
    return descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
}

QString Host::id() const
{
    return daemon().call("selfId").toString();
}

QString Host::log() const
{
    return QString::fromUtf8(readFile(rootPath("log")));
}

bool Host::awaitLog(const QString &text, int count) const
{
    return waitUntil([&] { return log().count(text) >= count; });
}

std::unique_ptr<Process> Host::launch(const QString &program, const QStringList &arguments)
{
    auto process = createProcess();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    return process;
}

std::list<std::unique_ptr<Process>> Host::holdPorts(quint16 first, quint16 last)
{
    std::list<std::unique_ptr<Process>> holders;
    for (quint16 port = first; port <= last; ++port) {
        // Without fork, socat would take the probe below as its one connection and then end, which
        // would free the port again.
        holders.push_back(launch(
            "socat", {"-u", QString("TCP-LISTEN:%1,fork,reuseaddr").arg(port), "OPEN:/dev/null"}));
        const auto isListening = [this, port] {
            QTcpSocket probe;
            probe.connectToHost(address(), port);
            return probe.waitForConnected(PatienceMs / 20);
        };
        if (!waitUntil(isListening))
            failTest(QString("Port %1 is not held").arg(port));
    }
    return holders;
}

void Host::unplug() const
{
    Process::run("ip link set " + m_port + " nomaster");
}

void Host::makeOlderInstallation() const
{
    const QString aside = homePath("configuration-aside");
    // A folder cannot be moved into itself, so it waits aside while an empty one takes its place.
    if (!QDir().rename(configPath(), aside) || !QDir().mkpath(configPath())
        || !QDir().rename(aside, configPath("harbour-moorline"))) {
        failTest("Cannot move the configuration one folder down");
    }
}

std::unique_ptr<Process> Host::createProcess()
{
    auto process = std::make_unique<Process>(m_network);
    process->setProcessEnvironment(environment());
    process->setWorkingDirectory(m_workingDirectory.isEmpty() ? homePath() : m_workingDirectory);
    return process;
}

void Host::awaitNetwork() const
{
    // The kernel brings links up in the background, and an announcement is made only once.
    const auto isUp = [](const QString &device, int network = -1) {
        return Process::run("ip link show " + device, network).contains("state UP");
    };
    // A bridge port that is up may not forward yet, and drops frames until it does.
    const auto forwards = [this] {
        return Process::run("bridge link show dev " + m_port).contains("state forwarding");
    };
    if (!waitUntil([&] { return isUp("eth0", m_network) && forwards() && isUp(Sandbox::Bridge); }))
        qFatal("The test network does not come up");
}
