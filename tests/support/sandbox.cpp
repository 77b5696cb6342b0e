#include "sandbox.h"

#include "testing.h"

#include <KLocalizedString>
#include <QGuiApplication>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

Machine *currentMachine = nullptr;

void require(bool succeeded, const char *what)
{
    if (!succeeded)
        qFatal("The tests need %s: %s", what, std::strerror(errno));
}

void enterNamespaces()
{
    if (const uid_t user = ::geteuid(); user != 0) {
        const gid_t group = ::getegid();
        require(::unshare(CLONE_NEWUSER) == 0, "a user namespace");
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << user << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << group << " 1";
    }
    require(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0, "network and mount namespaces");
    require(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
}

void forgetSession()
{
    const QStringList prefixes{"DBUS_", "DISPLAY", "LANG", "LC_", "WAYLAND_", "XDG_"};
    for (const QString &name : QProcessEnvironment::systemEnvironment().keys()) {
        const auto matches = [&name](const QString &prefix) { return name.startsWith(prefix); };
        if (std::any_of(prefixes.cbegin(), prefixes.cend(), matches)
            || name.endsWith("_proxy", Qt::CaseInsensitive)) {
            qunsetenv(qPrintable(name));
        }
    }
    qputenv("LANG", "C.UTF-8");
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

Sandbox::Sandbox(int &argc, char **argv)
{
    enterNamespaces();
    forgetSession();
    for (const char *name : {"HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, m_firstHome.path().toUtf8());

    QCoreApplication::setApplicationName("harbour-moorline");
    QCoreApplication::setOrganizationName("harbour-moorline");
    KLocalizedString::setApplicationDomain("moorline-app");
    m_application = std::make_unique<QGuiApplication>(argc, argv);

    m_machine = std::make_unique<Machine>(address(1));
    currentMachine = m_machine.get();
    const QProcessEnvironment &environment = m_machine->environment();
    for (const QString &name : environment.keys())
        qputenv(qPrintable(name), environment.value(name).toUtf8());

    Process::run(QString("ip link add %1 type bridge; ").arg(Bridge) + deviceSetup(Bridge, 1));
}

Sandbox::~Sandbox()
{
    currentMachine = nullptr;
}

Machine &Sandbox::machine()
{
    return *currentMachine;
}

QHostAddress Sandbox::address(int number)
{
    // A range reserved for documentation, which no real network uses.
    return QHostAddress("192.0.2." + QString::number(number));
}

QString Sandbox::deviceSetup(const QString &device, int number)
{
    // A fixed hardware address, or neighbours would remember that of an earlier host. The default
    // route is what a broadcast leaves by.
    return QString("ip link set lo up; ip link set %1 address 02:00:00:00:00:%2 up; "
                   "ip address add %3/24 dev %1; ip route add default dev %1")
        .arg(device)
        .arg(number, 2, 16, QChar('0'))
        .arg(address(number).toString());
}
