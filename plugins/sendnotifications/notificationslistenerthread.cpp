#include "notificationslistenerthread.h"

#include "sendnotificationslogging.h"

#include <QScopeGuard>
#include <QSocketNotifier>

#include <dbus/dbus.h>

namespace {

constexpr char NotificationsInterface[] = "org.freedesktop.Notifications";
constexpr char NotifyMember[] = "Notify";
constexpr char NotifySignature[] = "susssasa{sv}i";
constexpr char NotifyRule[] = "interface='org.freedesktop.Notifications',member='Notify'";

/// Returns what went wrong, if anything. The bus's answer is not awaited.
QString sendBecomeMonitor(DBusConnection *connection, const char *rule)
{
    DBusMessage *call = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                     DBUS_INTERFACE_MONITORING, "BecomeMonitor");
    Q_CHECK_PTR(call);
    const auto release = qScopeGuard([call] { dbus_message_unref(call); });

    const char **rules = &rule;
    const dbus_uint32_t flags = 0;
    if (!dbus_message_append_args(call, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &rules, 1,
                                  DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID)) {
        return "Failed to call dbus_message_append_args";
    }
    if (!dbus_connection_send(connection, call, nullptr))
        return "Failed to call dbus_connection_send";

    dbus_connection_flush(connection);
    return {};
}

void dispatchQueued(DBusConnection *connection)
{
    while (dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS)
        dbus_connection_dispatch(connection);
}

bool atEnd(DBusMessageIter *iterator)
{
    return dbus_message_iter_get_arg_type(iterator) == DBUS_TYPE_INVALID;
}

DBusBasicValue nextBasic(DBusMessageIter *iterator, [[maybe_unused]] int type)
{
    Q_ASSERT(dbus_message_iter_get_arg_type(iterator) == type);
    DBusBasicValue value{};
    dbus_message_iter_get_basic(iterator, &value);
    dbus_message_iter_next(iterator);
    return value;
}

/// Steps over a container, and returns an iterator over its contents.
DBusMessageIter nextContainer(DBusMessageIter *iterator)
{
    DBusMessageIter contents;
    dbus_message_iter_recurse(iterator, &contents);
    dbus_message_iter_next(iterator);
    return contents;
}

QString nextString(DBusMessageIter *iterator)
{
    return QString::fromUtf8(nextBasic(iterator, DBUS_TYPE_STRING).str);
}

QStringList nextStringList(DBusMessageIter *iterator)
{
    QStringList list;
    for (DBusMessageIter elements = nextContainer(iterator); !atEnd(&elements);)
        list.append(nextString(&elements));
    return list;
}

QVariant nextVariant(DBusMessageIter *iterator)
{
    DBusMessageIter content = nextContainer(iterator);
    const int type = dbus_message_iter_get_arg_type(&content);

    // Read only once the type is known: reading a file descriptor would open a copy of it.
    const auto value = [&content, type] { return nextBasic(&content, type); };
    switch (type) {
    case DBUS_TYPE_BOOLEAN:
        return uint(value().bool_val);
    case DBUS_TYPE_BYTE:
        return int(value().byt);
    case DBUS_TYPE_INT16:
        return int(value().i16);
    case DBUS_TYPE_UINT16:
        return int(value().u16);
    case DBUS_TYPE_INT32:
        return int(value().i32);
    case DBUS_TYPE_UINT32:
        return uint(value().u32);
    case DBUS_TYPE_INT64:
        return qint64(value().i64);
    case DBUS_TYPE_UINT64:
        return quint64(value().u64);
    case DBUS_TYPE_DOUBLE:
        return value().dbl;
    case DBUS_TYPE_STRING:
        return nextString(&content);
    default:
        qCWarning(lcSendNotifications)
            << "Unimplemented conversation of type" << QChar(type) << type;
        return {};
    }
}

QVariantMap nextVariantMap(DBusMessageIter *iterator)
{
    QVariantMap map;
    for (DBusMessageIter entries = nextContainer(iterator); !atEnd(&entries);) {
        DBusMessageIter entry = nextContainer(&entries);
        const QString key = nextString(&entry);
        map.insert(key, nextVariant(&entry));
    }
    return map;
}

} // namespace

NotificationsListenerThread::~NotificationsListenerThread()
{
    // QThread remembers the request if the event loop has not been entered yet.
    quit();
    wait();
}

void NotificationsListenerThread::run()
{
    DBusConnection *connection = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
    if (!connection)
        return;
    const auto close = qScopeGuard([connection] {
        dbus_connection_close(connection);
        dispatchQueued(connection);
        dbus_connection_unref(connection);
    });

    // The bus disconnects a monitor that sends anything, so libdbus must be left nothing to answer.
    const auto monitorFilter = [](DBusConnection *, DBusMessage *message, void *self) {
        static_cast<NotificationsListenerThread *>(self)->handleMessage(message);
        return DBUS_HANDLER_RESULT_HANDLED;
    };
    dbus_connection_set_route_peer_messages(connection, true);
    dbus_connection_set_exit_on_disconnect(connection, false);
    dbus_connection_add_filter(connection, monitorFilter, this, nullptr);

    if (const QString error = sendBecomeMonitor(connection, NotifyRule); !error.isEmpty()) {
        qCWarning(lcSendNotifications)
            << "Failed to become a DBus monitor. No notifictions will be send. Error:" << error;
    }
    dispatchUntilClosed(connection);
}

void NotificationsListenerThread::dispatchUntilClosed(DBusConnection *connection)
{
    dispatchQueued(connection);

    int socket = -1;
    if (!dbus_connection_get_socket(connection, &socket))
        return;

    // The waiting is left to Qt's event loop, since another thread cannot interrupt that of
    // libdbus.
    QSocketNotifier notifier(socket, QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, &notifier, [this, connection, &notifier] {
        dbus_connection_read_write(connection, 0);
        dispatchQueued(connection);
        if (!dbus_connection_get_is_connected(connection)) {
            notifier.setEnabled(false);
            quit();
        }
    });
    exec();
}

void NotificationsListenerThread::handleMessage(DBusMessage *message)
{
    switch (dbus_message_get_type(message)) {
    case DBUS_MESSAGE_TYPE_METHOD_CALL:
        if (dbus_message_is_method_call(message, NotificationsInterface, NotifyMember))
            handleNotifyCall(message);
        break;
    case DBUS_MESSAGE_TYPE_METHOD_RETURN:
        qCDebug(lcSendNotifications) << "DBUS_MESSAGE_TYPE_METHOD_RETURN";
        break;
    case DBUS_MESSAGE_TYPE_ERROR:
        qCDebug(lcSendNotifications) << "DBUS_MESSAGE_TYPE_ERROR";
        break;
    case DBUS_MESSAGE_TYPE_SIGNAL:
        qCDebug(lcSendNotifications) << "DBUS_MESSAGE_TYPE_SIGNAL";
        break;
    }
}

void NotificationsListenerThread::handleNotifyCall(DBusMessage *message)
{
    if (!dbus_message_has_signature(message, NotifySignature)) {
        qCWarning(lcSendNotifications).nospace()
            << "Call to Notify has wrong signature. Expected " << NotifySignature << ", got "
            << dbus_message_get_signature(message);
        return;
    }

    DBusMessageIter arguments;
    dbus_message_iter_init(message, &arguments);
    const QString appName = nextString(&arguments);
    const uint replacesId = nextBasic(&arguments, DBUS_TYPE_UINT32).u32;
    const QString appIcon = nextString(&arguments);
    const QString summary = nextString(&arguments);
    const QString body = nextString(&arguments);
    const QStringList actions = nextStringList(&arguments);
    const QVariantMap hints = nextVariantMap(&arguments);
    const int expireTimeout = nextBasic(&arguments, DBUS_TYPE_INT32).i32;

    Q_EMIT Notify(appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout);
}
