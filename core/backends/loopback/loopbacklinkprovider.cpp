/*
 * Gives the daemon a link to itself, announced with its own identity and replaced on each network
 * change.
 */
#include "loopbacklinkprovider.h"

#include "loopbackdevicelink.h"

LoopbackLinkProvider::LoopbackLinkProvider()
{
    NetworkPacket::buildIdentity(&m_identity);
}

QString LoopbackLinkProvider::name() const
{
    return QStringLiteral("LoopbackLinkProvider");
}

int LoopbackLinkProvider::priority()
{
    return 0;
}

void LoopbackLinkProvider::onStart()
{
    onNetworkChange();
}

void LoopbackLinkProvider::onStop()
{
    // The QPointer turns null with the link, so a second stop or a later start deletes nothing
    // twice.
    delete m_link;
}

void LoopbackLinkProvider::onNetworkChange()
{
    // The old link goes last, so that the device stays reachable throughout.
    auto *link = new LoopbackDeviceLink("loopback", this);
    Q_EMIT onConnectionReceived(m_identity, link);
    delete m_link;
    m_link = link;
}
