#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariant>

/// An object on a bus, addressed by literal names as any outside client would. Calls run the event
/// loop while they wait, so that the test's own services and peers keep answering.
struct BusObject
{
    QDBusConnection bus;
    QString service;
    QString path;
    QString interface;

    /// Returns the first value of the reply. An error fails the test.
    template<typename... Arguments>
    QVariant call(const QString &method, const Arguments &...arguments) const
    {
        return checked(tryCall(method, {QVariant(arguments)...}));
    }
    QDBusMessage tryCall(const QString &method, const QVariantList &arguments = {}) const;

    /// Not valid when there is no such object or property.
    QVariant property(const QString &name) const;
    void setProperty(const QString &name, const QVariant &value) const;

    /// The members of the interface, sorted, in forms such as "method name(sb) -> as",
    /// "signal name(s)" and "property name: as read". Empty when the object does not exist.
    QStringList members() const;
    bool exists() const { return !members().isEmpty(); }
    /// The names of all interfaces at the object's path, sorted.
    QStringList interfaces() const { return introspectedNames("interface"); }
    /// The names of the objects right below the object, sorted.
    QStringList childNodes() const { return introspectedNames("node"); }

private:
    QString introspection() const;
    QStringList introspectedNames(const QString &element) const;
    BusObject withInterface(const QString &name) const { return {bus, service, path, name}; }
    static QVariant checked(const QDBusMessage &reply);
};

/// Calls the method and fails the test unless the answer came at once: within a second, longer than
/// any reading or writing of ours may take, and far shorter than a lock file's wait. Returns the
/// answer.
QDBusMessage callAtOnce(const BusObject &object, const QString &method,
                        const QVariantList &arguments = {});
