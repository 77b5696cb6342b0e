#pragma once

#include "process.h"

#include <QDBusConnection>

/// A bus daemon that lets everyone do everything, and starts only the services added to it.
class PrivateBus
{
public:
    /// A socket in the file system, unlike an abstract one, is reachable from every test host.
    explicit PrivateBus(const QString &socketPath);
    ~PrivateBus();

    QString address() const { return m_address; }
    /// The test's own connection.
    QDBusConnection connection() const;
    /// From now on the bus starts this command when a message comes for the name and no one owns
    /// it.
    void addService(const QString &name, const QStringList &command) const;

private:
    const QString m_address;
    const QString m_serviceFolder;
    Process m_daemon;
};
