#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSet>

class Machine;

/// A service on a machine's system bus. It has a connection of its own, so that its successor is
/// another owner of the name, as after a real restart.
class SystemService : public QDBusVirtualObject
{
    Q_OBJECT

public:
    SystemService(Machine &machine, QString name);
    ~SystemService() override;

    /// From now on calls of this method get the error "Out of order".
    void breakMethod(const QString &method) { m_brokenMethods.insert(method); }
    void leaveBus();

    /// Returns once Moorline has handled all that the service has said, and the bus knows which
    /// signals Moorline has come to listen to as a result.
    void sync() const;

protected:
    /// Not valid for a call that the service does not know.
    virtual QVariant answer(const QDBusMessage &call) = 0;
    void emitSignal(const QString &path, const QString &interface, const QString &name,
                    const QVariantList &arguments) const;

private:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &call, const QDBusConnection &bus) override;
    void pingEveryone() const;

    const Machine &m_machine;
    const QString m_name;
    QDBusConnection m_bus;
    QSet<QString> m_brokenMethods;
};
