#pragma once

#include <QDBusObjectPath>
#include <QVariantMap>

class OrgOfonoManagerInterface;
class OrgOfonoVoiceCallInterface;
class OrgOfonoVoiceCallManagerInterface;
class QDBusArgument;

namespace Moorline::Ofono {

constexpr char Service[] = "org.ofono";
constexpr char ManagerPath[] = "/";

// The proxies are generated from org.ofono.xml, by a tool that cannot put them in a namespace.
using Manager = OrgOfonoManagerInterface;
using VoiceCallManager = OrgOfonoVoiceCallManagerInterface;
using VoiceCall = OrgOfonoVoiceCallInterface;

/// A modem or a call, as oFono lists them.
struct ObjectProperties
{
    QVariantMap properties;
    QDBusObjectPath path;
};
using ObjectPropertiesArray = QList<ObjectProperties>;

QDBusArgument &operator<<(QDBusArgument &argument, const ObjectProperties &object);
const QDBusArgument &operator>>(const QDBusArgument &argument, ObjectProperties &object);

/// Must precede the first call through a proxy, and may be repeated.
void registerTypes();

} // namespace Moorline::Ofono

Q_DECLARE_METATYPE(Moorline::Ofono::ObjectProperties)
Q_DECLARE_METATYPE(Moorline::Ofono::ObjectPropertiesArray)
