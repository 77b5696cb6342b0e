/*
 * Keeps a local copy of one voice call's properties, so that reading them needs no D-Bus call. The
 * copy starts with what the creator passes in, and each PropertyChanged signal from the proxy then
 * updates one entry.
 */
#include "telephonycall.h"

#include "plugins/telephony/ofono_interfaces.h"

using namespace Moorline;

namespace {

constexpr char StateProperty[] = "State";
constexpr char NumberProperty[] = "LineIdentification";

} // namespace

TelephonyCall::TelephonyCall(const QString &path, QVariantMap properties, QObject *parent)
    : QObject(parent)
    , m_proxy(new Ofono::VoiceCall(Ofono::Service, path, QDBusConnection::systemBus(), this))
    , m_properties(std::move(properties))
{
    connect(m_proxy, &Ofono::VoiceCall::DisconnectReason, this, &TelephonyCall::disconnectReason);
    connect(m_proxy, &Ofono::VoiceCall::PropertyChanged, this, &TelephonyCall::onPropertyChanged);
}

QString TelephonyCall::path() const
{
    return m_proxy->path();
}

QString TelephonyCall::state() const
{
    // A property that oFono has not given reads as an empty string.
    return m_properties.value(StateProperty).toString();
}

QString TelephonyCall::lineIdentification() const
{
    return m_properties.value(NumberProperty).toString();
}

void TelephonyCall::onPropertyChanged(const QString &name, const QDBusVariant &value)
{
    // Stored before the signal goes out, since its receivers read the new value through state().
    m_properties.insert(name, value.variant());
    if (name == StateProperty)
        Q_EMIT stateChanged();
}
