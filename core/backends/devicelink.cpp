/*
 * Holds the identity and pairing state that all kinds of link share.
 */
#include "devicelink.h"

#include "linkprovider.h"

DeviceLink::DeviceLink(const QString &deviceId, LinkProvider *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_provider(parent)
{
    Q_ASSERT(!deviceId.isEmpty());
    // A dynamic property lives in the QObject base, which outlasts m_deviceId during destruction.
    setProperty(DeviceIdProperty, deviceId);
}

void DeviceLink::applyPairState(PairStatus status)
{
    if (m_pairStatus == status)
        return;
    // Stored before the signal, so that a slot reading pairStatus() sees the new state.
    m_pairStatus = status;
    Q_EMIT pairStatusChanged(status);
}
