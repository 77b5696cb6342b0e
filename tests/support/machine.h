#pragma once

#include "busobject.h"
#include "notificationserver.h"
#include "privatebus.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QTemporaryDir>

/// What surrounds one Moorline: an address on the test network, a temporary home, a session bus
/// with a notification server, and a system bus.
class Machine
{
public:
    explicit Machine(const QHostAddress &address);

    QHostAddress address() const { return m_address; }
    QDBusConnection sessionBus() const { return m_sessionBus.connection(); }
    QDBusConnection systemBus() const { return m_systemBus.connection(); }
    NotificationServer &notifications() { return m_notifications; }

    /// Everything that the machine's programs may write is below this folder.
    QString rootPath(const QString &relative = {}) const;
    QString homePath(const QString &relative = {}) const;
    QString configPath(const QString &relative = {}) const;
    QString downloadPath(const QString &relative = {}) const;
    /// Where a fixed file of the phone, such as "/etc/hw-release", is looked for.
    QString platformPath(const QString &pathOnPhone) const;

    /// What programs on this machine are started with.
    QProcessEnvironment &environment() { return m_environment; }
    /// Puts a shell script on the machine's PATH.
    void addProgram(const QString &name, const QByteArray &script) const;

    /// Has the session bus start this command when a message comes for the name and no one owns
    /// it.
    void addSessionService(const QString &name, const QStringList &command) const
    {
        m_sessionBus.addService(name, command);
    }

    /// Speaks as the login manager.
    void announce(const QString &signal, bool isStarting) const;
    /// Changes a plugin's setting as another process would, with the announcement on the bus.
    void setPluginSetting(const QString &deviceId, const QString &pluginId, const QString &key,
                          const QVariant &value) const;

    BusObject ui() const;
    BusObject daemon() const;
    BusObject device(const QString &id) const;
    /// The name ends both the plugin's path and its interface.
    BusObject plugin(const QString &deviceId, const QString &name) const;

private:
    const QHostAddress m_address;
    const QTemporaryDir m_root;
    const PrivateBus m_sessionBus;
    const PrivateBus m_systemBus;
    NotificationServer m_notifications;
    QProcessEnvironment m_environment;
};
