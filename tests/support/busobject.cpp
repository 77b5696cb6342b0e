/*
 * Calls methods, reads and writes properties, and lists the members of an object on D-Bus, without
 * generated proxies. All of it goes through tryCall(), which sends a message and runs the event
 * loop until the reply or a timeout. Properties and introspection use a copy of the object that
 * has a standard interface in place of its own. tryCall() hands errors back as messages, while
 * call() passes them to checked(), which fails the test.
 */
#include "busobject.h"

#include "testing.h"

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QXmlStreamReader>

namespace {

constexpr char PropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char IntrospectableInterface[] = "org.freedesktop.DBus.Introspectable";
constexpr int AnswerMs = 1000;

// Expects the reader at the start of a member and leaves it at that member's end, so the caller's
// loop goes on with the next one. The name and attributes are copied first, because they change as
// the children are read.
QString readMember(QXmlStreamReader &xml)
{
    const QString kind = xml.name().toString();
    const QXmlStreamAttributes member = xml.attributes();

    QString arguments;
    QString results;
    // Children without a type, such as annotations, add nothing to either text.
    for (; xml.readNextStartElement(); xml.skipCurrentElement()) {
        // Only a method has results. The arguments of a signal are listed in the parentheses, even
        // when marked "out".
        const bool isResult = kind == "method" && xml.attributes().value("direction") == "out";
        (isResult ? results : arguments) += xml.attributes().value("type");
    }

    const QString head = kind + ' ' + member.value("name");
    if (kind == "property")
        return head + ": " + member.value("type") + ' ' + member.value("access");
    return head + '(' + arguments + ')' + (results.isEmpty() ? "" : " -> " + results);
}

} // namespace

QDBusMessage BusObject::tryCall(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);

    // The watcher's only task is to wake the event loop when the reply is there.
    const QDBusPendingCallWatcher call(bus.asyncCall(message));
    // A timeout becomes an error message like those from the bus, so callers have one kind of
    // failure to handle.
    if (!waitUntil([&call] { return call.isFinished(); }))
        return QDBusMessage::createError(QDBusError::NoReply, "No reply to " + method);
    return call.reply();
}

QVariant BusObject::property(const QString &name) const
{
    const QDBusMessage reply = withInterface(PropertiesInterface).tryCall("Get", {interface, name});
    // An error reply holds no QDBusVariant, so this gives an invalid QVariant and does not fail
    // the test.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

void BusObject::setProperty(const QString &name, const QVariant &value) const
{
    // Set takes its value as a D-Bus variant. Without the QDBusVariant around it, the value would
    // be sent under its own type, which does not match the method's signature.
    withInterface(PropertiesInterface)
        .call("Set", interface, name, QVariant::fromValue(QDBusVariant(value)));
}

QStringList BusObject::members() const
{
    QXmlStreamReader xml(introspection());
    // Enters the root element, so that the loop sees its direct children. An empty text has no
    // root, and the list stays empty.
    xml.readNextStartElement();

    QStringList members;
    while (xml.readNextStartElement()) {
        if (xml.attributes().value("name") != interface) {
            // Without skipping, the reader would go down into the members of another interface or
            // into a child node.
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement())
            members.append(readMember(xml));
    }
    members.sort();
    return members;
}

QString BusObject::introspection() const
{
    return withInterface(IntrospectableInterface)
        .tryCall("Introspect")
        .arguments()
        .value(0)
        .toString();
}

QStringList BusObject::introspectedNames(const QString &element) const
{
    QXmlStreamReader xml(introspection());
    xml.readNextStartElement();

    QStringList names;
    for (; xml.readNextStartElement(); xml.skipCurrentElement()) {
        if (xml.name() == element)
            names.append(xml.attributes().value("name").toString());
    }
    names.sort();
    return names;
}

QVariant BusObject::checked(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return reply.arguments().value(0);
    failTest(reply.errorName() + ": " + reply.errorMessage());
    return {};
}

QDBusMessage callAtOnce(const BusObject &object, const QString &method,
                        const QVariantList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    // An error that comes in time passes, as only the time is judged here. A late reply is still
    // returned after the test is marked as failed.
    const QDBusMessage reply = object.tryCall(method, arguments);
    qInfo("%s answered in %lld ms", qPrintable(method), timer.elapsed());
    if (timer.elapsed() > AnswerMs)
        failTest(method + " was answered late");
    return reply;
}
