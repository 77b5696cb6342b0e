#pragma once

#include "process.h"

#include <QDBusConnection>

/// A bus daemon that lets everyone do everything, and starts no services.
class PrivateBus
{
public:
    /// A socket in the file system, unlike an abstract one, is reachable from every test host.
    explicit PrivateBus(const QString &socketPath);
    ~PrivateBus();

    QString address() const { return m_address; }
    /// The test's own connection.
    QDBusConnection connection() const;

private:
    const QString m_address;
    Process m_daemon;
};
