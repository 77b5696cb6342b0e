#include "pairedtest.h"

void PairedTest::init()
{
    m_host = std::make_unique<Host>();
    m_peer = std::make_unique<ScriptedPeer>();
    prepareHost();
    QVERIFY(m_host->start());
    QVERIFY(m_peer->pairWith(*m_host));
    m_host->notifications().dismissAll();
}

void PairedTest::cleanup()
{
    m_host.reset();
    m_peer.reset();
}
