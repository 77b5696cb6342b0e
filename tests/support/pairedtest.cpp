/*
 * Gives each test function a newly paired host and peer, which Qt Test has init() build and
 * cleanup() destroy. The helpers return with transfers still under way, for tests that interrupt
 * or watch them.
 */
#include "pairedtest.h"

namespace {

constexpr char Share[] = "tethra.share.request";

} // namespace

void PairedTest::init()
{
    m_host = std::make_unique<Host>();
    m_peer = std::make_unique<ScriptedPeer>();
    prepareHost();
    QVERIFY(m_host->start());
    QVERIFY(m_peer->pairWith(*m_host));
    // Notices left on screen by the pairing would otherwise mix with those of the test.
    m_host->notifications().dismissAll();
}

std::unique_ptr<QSslSocket> PairedTest::beginHeldUpload(const QStringList &names)
{
    QStringList urls;
    for (const QString &name : names) {
        const QString file = writeFile(host().homePath(name), {});
        if (!QFile::resize(file, HeldUploadSize)) {
            failTest("Cannot make the file to upload");
            return {};
        }
        urls.append(QUrl::fromLocalFile(file).toString());
    }
    plugin("share").call("shareUrls", urls);
    auto receiver = peer().connectToPayload(peer().takePacket(Share));
    // With at most 64 KiB buffered here, unread data backs up to the sender and the upload stalls
    // instead of finishing.
    receiver->setReadBufferSize(64 * 1024);
    if (!waitUntil([&] { return receiver->bytesAvailable() > 0; })) {
        failTest("The upload does not begin");
        return {};
    }
    return receiver;
}

std::unique_ptr<QSslSocket> PairedTest::beginTransfersBothWays()
{
    auto receiver = beginHeldUpload({"outgoing"});
    if (!receiver)
        return {};

    // Only 9 bytes of the announced 100 are written, so the download stays a ".part" file.
    peer().announcePayload(Share, {{"filename", "incoming"}}, 100)->write("beginning");
    if (!waitUntil(
            [this] { return readFile(host().downloadPath("incoming.part")) == "beginning"; })) {
        failTest("The download does not begin");
        return {};
    }
    return receiver;
}

void PairedTest::cleanup()
{
    m_host.reset();
    m_peer.reset();
}
