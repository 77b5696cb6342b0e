#pragma once

#include <QDBusServiceWatcher>
#include <QObject>

namespace Moorline {

/// Tells QML, which creates it, whether any process owns a name on the session bus.
class DBusServiceWatcher : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString service READ service WRITE setService NOTIFY serviceChanged)
    Q_PROPERTY(bool registered READ registered NOTIFY registeredChanged)

public:
    explicit DBusServiceWatcher(QObject *parent = nullptr);

    QString service() const { return m_service; }
    /// Waits for the bus to say whether the name is owned.
    void setService(const QString &name);

    bool registered() const { return m_registered; }

Q_SIGNALS:
    void registeredChanged();
    void serviceChanged();

private:
    bool queryRegistered() const;
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void setRegistered(bool registered);

    /// The signals of QDBusConnectionInterface would only report this connection's own names.
    QDBusServiceWatcher m_watcher;
    QString m_service;
    bool m_registered = false;
};

} // namespace Moorline
