/*
 * Sets up the files, the two buses and the environment of a computer under one temporary folder,
 * and names the D-Bus objects of the program that runs there. The path methods all build on
 * rootPath(), so m_root must be initialised before the buses, and the session bus before the
 * notifications, which take its address.
 */
#include "machine.h"

#include "testing.h"

#include <QDir>
#include <QSettings>

Machine::Machine(const QHostAddress &address)
    : m_address(address)
    , m_root(QDir::temp().filePath("moorline-XXXXXX"))
    , m_sessionBus(rootPath("session-bus"))
    , m_systemBus(rootPath("system-bus"))
    , m_notifications(m_sessionBus.address())
{
    QDir().mkpath(homePath());
    QDir().mkpath(rootPath("run"));
    // The runtime folder has to be its owner's alone, or Qt complains about its permissions.
    QFile::setPermissions(rootPath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Built from nothing, so that no setting of the developer's session leaks in.
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name))
            m_environment.insert(name, qEnvironmentVariable(name));
    }
    // The folder that addProgram() writes to comes first, so that a script there takes the place
    // of a system program of the same name.
    m_environment.insert("PATH", rootPath("bin") + ":/usr/sbin:/usr/bin:/sbin:/bin");
    m_environment.insert("HOME", homePath());
    m_environment.insert("LANG", "C.UTF-8");
    m_environment.insert("XDG_RUNTIME_DIR", rootPath("run"));
    m_environment.insert("DBUS_SESSION_BUS_ADDRESS", m_sessionBus.address());
    m_environment.insert("DBUS_SYSTEM_BUS_ADDRESS", m_systemBus.address());
    m_environment.insert("MOORLINE_PLATFORM_ROOT", platformPath({}));
    m_environment.insert("QT_QPA_PLATFORM", "offscreen");
    m_environment.insert("QT_QUICK_BACKEND", "software");
}

QString Machine::rootPath(const QString &relative) const
{
    // Cleaning also drops a slash at the end, so homePath() without a name gives "home" and not
    // "home/".
    return QDir::cleanPath(m_root.filePath(relative));
}

QString Machine::homePath(const QString &relative) const
{
    return rootPath("home/" + relative);
}

QString Machine::configPath(const QString &relative) const
{
    return homePath(".config/harbour-moorline/" + relative);
}

QString Machine::downloadPath(const QString &relative) const
{
    return homePath("Downloads/" + relative);
}

QString Machine::platformPath(const QString &pathOnPhone) const
{
    // No slash is added, so the path must bring its own: "/etc/x" becomes "platform/etc/x".
    return rootPath("platform" + pathOnPhone);
}

void Machine::addProgram(const QString &name, const QByteArray &script) const
{
    const QString path = writeFile(rootPath("bin/" + name), "#!/bin/sh\n" + script + '\n');
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void Machine::announce(const QString &signal, bool isStarting) const
{
    // A listener that names login1 as the sender gets the signal only from the owner of that name.
    systemBus().registerService("org.freedesktop.login1");
    systemBus().send(QDBusMessage::createSignal("/org/freedesktop/login1",
                                                "org.freedesktop.login1.Manager", signal)
                     << isStarting);
}

void Machine::setPluginSetting(const QString &deviceId, const QString &pluginId, const QString &key,
                               const QVariant &value) const
{
    const QString folder = deviceId + '/' + pluginId;
    // The temporary QSettings writes its file when it is destroyed, at the end of this statement,
    // so the new value is on disk before the signal tells anyone to read it.
    QSettings(configPath(folder + "/config"), QSettings::IniFormat).setValue(key, value);
    sessionBus().send(
        QDBusMessage::createSignal("/tethra/" + folder, "org.zeb.tethra.config", "configChanged"));
}

BusObject Machine::ui() const
{
    return {sessionBus(), "org.harbour.Moorline", "/org/harbour/Moorline/UI",
            "org.harbour.Moorline.UI"};
}

BusObject Machine::daemon() const
{
    return {sessionBus(), "org.zeb.tethra", "/modules/tethra", "org.zeb.tethra.daemon"};
}

BusObject Machine::device(const QString &id) const
{
    return {sessionBus(), "org.zeb.tethra", "/modules/tethra/devices/" + id,
            "org.zeb.tethra.device"};
}

BusObject Machine::plugin(const QString &deviceId, const QString &name) const
{
    // For the device "a1" and the name "battery", the path ends in "/devices/a1/battery" and the
    // interface is "org.zeb.tethra.device.battery".
    BusObject object = device(deviceId);
    object.path += '/' + name;
    object.interface += '.' + name;
    return object;
}
