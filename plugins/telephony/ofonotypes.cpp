/*
 * Teaches Qt's D-Bus layer to read and write the pairs of path and properties in which oFono lists
 * modems and calls.
 */
#include "ofonotypes.h"

#include <QDBusArgument>
#include <QDBusMetaType>

namespace Moorline::Ofono {

QDBusArgument &operator<<(QDBusArgument &argument, const ObjectProperties &object)
{
    argument.beginStructure();
    // The path goes first on the bus, although the struct declares it second; operator>> must read
    // in this same order.
    argument << object.path << object.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ObjectProperties &object)
{
    argument.beginStructure();
    argument >> object.path >> object.properties;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    qDBusRegisterMetaType<ObjectProperties>();
    qDBusRegisterMetaType<ObjectPropertiesArray>();
}

} // namespace Moorline::Ofono
