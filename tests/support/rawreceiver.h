#pragma once

#include <QSslSocket>

#include <memory>

/// The receiving end of a payload that reads from the kernel only what it is told to, and then
/// closes. A TLS socket takes from the kernel whatever has arrived, so what a receiver leaves
/// unread there, which is all that its sender can ever see of it, is made here by hand: after the
/// handshake the stream is read raw, and never decrypted.
class RawReceiver
{
public:
    enum class Part {
        Nothing,
        Half,
        /// Leaves the last byte of the stream, which for a payload of known size is its own last.
        AllButLastByte,
        /// Reads whole records, as a TLS library that takes one at a time does, until it would hold
        /// all but the payload's last byte, and leaves the records after those.
        RecordsOfAllButLastByte,
        All,
    };

    /// Takes a socket that is connecting to the payload, as ScriptedPeer::connectToPayload() gives.
    explicit RawReceiver(std::unique_ptr<QSslSocket> socket);
    ~RawReceiver();

    /// Waits until the sender has ended its side, so that the whole stream waits in the kernel,
    /// acknowledged, and reads that part of it. Returns the number of bytes read, or -1 after
    /// failing the test.
    qint64 read(Part part);
    /// Ends the connection in order if nothing is left unread, and with a reset otherwise.
    void close();

private:
    bool awaitEndOfStream() const;
    /// The size of the records at the end of the stream that carry nothing of the payload but its
    /// last byte, or -1 after failing the test.
    qint64 recordsAfterAllButLastByte(qint64 available) const;

    std::unique_ptr<QSslSocket> m_socket;
    int m_descriptor = -1;
    /// What the negotiated protection adds to the plain bytes of each record.
    int m_recordOverhead = -1;
};
