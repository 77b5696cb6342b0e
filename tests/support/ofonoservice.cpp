/*
 * Keeps modems in one map and their calls in another, grouped by modem path, and answers GetModems
 * and GetCalls from them. Each change goes into the maps before its signal is emitted, so a
 * listener that asks on hearing the signal gets a listing that agrees with it.
 */
#include "ofonoservice.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace {

constexpr char Manager[] = "org.ofono.Manager";
constexpr char CallManager[] = "org.ofono.VoiceCallManager";
constexpr char Call[] = "org.ofono.VoiceCall";

using Listing = QList<QPair<QDBusObjectPath, QVariantMap>>;

QString modemOf(const QString &callPath)
{
    // "/modem0/call1" gives "/modem0": section -2 is the last but one.
    return callPath.section('/', 0, -2);
}

QVariant objectPath(const QString &path)
{
    // D-Bus has a type of its own for paths; a bare QString would go out as a string.
    return QVariant::fromValue(QDBusObjectPath(path));
}

} // namespace

OfonoService::OfonoService(Machine &machine)
    : SystemService(machine, "org.ofono")
{
    // Qt D-Bus can marshal a list of pairs only once both the pair and the list are registered.
    qDBusRegisterMetaType<Listing::value_type>();
    qDBusRegisterMetaType<Listing>();
}

void OfonoService::addModem(const QString &path)
{
    m_modems.insert(path, {{"Online", true}, {"Interfaces", QStringList{CallManager}}});
    emitSignal("/", Manager, "ModemAdded", {objectPath(path), m_modems[path]});
}

void OfonoService::removeModem(const QString &path)
{
    m_modems.remove(path);
    emitSignal("/", Manager, "ModemRemoved", {objectPath(path)});
}

void OfonoService::addCall(const QString &path, const QVariantMap &properties)
{
    m_callsByModem[modemOf(path)].insert(path, properties);
    emitSignal(modemOf(path), CallManager, "CallAdded", {objectPath(path), properties});
}

void OfonoService::setCallProperty(const QString &path, const QString &name, const QVariant &value)
{
    // Both lookups create what they do not find, so addCall() has to come first, or the call would
    // exist without a CallAdded.
    m_callsByModem[modemOf(path)][path].insert(name, value);
    emitSignal(path, Call, "PropertyChanged", {name, QVariant::fromValue(QDBusVariant(value))});
}

void OfonoService::removeCall(const QString &path)
{
    m_callsByModem[modemOf(path)].remove(path);
    emitSignal(modemOf(path), CallManager, "CallRemoved", {objectPath(path)});
}

QVariant OfonoService::answer(const QDBusMessage &call)
{
    const QString path = call.path();
    if (path == "/" && call.interface() == Manager && call.member() == "GetModems")
        return listing(m_modems);
    // A known modem without calls gets an empty listing, but an unknown path gets the invalid
    // variant below.
    if (m_modems.contains(path) && call.interface() == CallManager && call.member() == "GetCalls")
        return listing(m_callsByModem.value(path));
    return {};
}

QVariant OfonoService::listing(const Objects &objects)
{
    Listing entries;
    for (auto object = objects.cbegin(); object != objects.cend(); ++object)
        entries.append({QDBusObjectPath(object.key()), object.value()});
    return QVariant::fromValue(entries);
}
