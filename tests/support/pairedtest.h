#pragma once

#include "rig.h"

/// A test in which every function gets a fresh Moorline that is paired with a scripted peer.
class PairedTest : public QObject
{
    Q_OBJECT

protected:
    /// Runs before Moorline is started: the place for files and services that it should find.
    virtual void prepareHost() {}

    Host &host() { return *m_host; }
    ScriptedPeer &peer() { return *m_peer; }
    BusObject device() const { return m_host->device(m_peer->id()); }
    BusObject plugin(const QString &name) const { return m_host->plugin(m_peer->id(), name); }

    /// More than the buffers of both kernels hold, so that an upload of it stays under way for as
    /// long as the peer reads slowly.
    static constexpr qint64 HeldUploadSize = 64 * 1024 * 1024;
    /// Has Moorline share files of HeldUploadSize under these names in one action, of which the
    /// peer has begun to read the first. Returns the peer's end of it, or null after failing the
    /// test.
    std::unique_ptr<QSslSocket> beginHeldUpload(const QStringList &names);
    /// Has Moorline upload a file of HeldUploadSize, of which the peer has begun to read, and
    /// receive "incoming", of which only the beginning has come. Returns the peer's end of the
    /// upload, or null after failing the test.
    std::unique_ptr<QSslSocket> beginTransfersBothWays();

protected Q_SLOTS:
    void init();
    void cleanup();

private:
    std::unique_ptr<Host> m_host;
    std::unique_ptr<ScriptedPeer> m_peer;
};
