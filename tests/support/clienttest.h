#pragma once

#include "rig.h"
#include "testdaemon.h"

/// A test of the daemon's clients. As in the application, they share a process and a bus connection
/// with the daemon. Every function gets a fresh one that is paired with a scripted peer.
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
