#pragma once

#include "rig.h"
#include "testdaemon.h"

/// A test with the daemon inside the test program. As in the application, its clients share the
/// process and the bus connection with it. Every function gets a fresh daemon that is paired with a
/// scripted peer.
class ClientTest : public QObject
{
    Q_OBJECT

protected:
    static Machine &machine() { return Sandbox::machine(); }
    TestDaemon &daemon() { return *m_daemon; }
    ScriptedPeer &peer() { return *m_peer; }

    /// Makes the daemon's service come or go, while its objects stay as they are.
    static void setServiceRegistered(bool registered);
    /// Returns once the clients have handled every signal that was sent on the bus so far.
    static void syncBus();

protected Q_SLOTS:
    void init();
    void cleanup();

private:
    std::unique_ptr<TestDaemon> m_daemon;
    std::unique_ptr<ScriptedPeer> m_peer;
};
