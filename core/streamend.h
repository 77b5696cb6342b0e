#pragma once

#include <QObject>

class QIODevice;

/// Notices when nothing more will arrive on a sequential device, and whether that is a failure.
///
/// Devices differ here: a payload socket that is refused, or fails its handshake, never reports the
/// end of its read channel, and may have failed before anyone could listen.
class StreamEnd : public QObject
{
    Q_OBJECT

public:
    /// The device must outlive this object.
    StreamEnd(QIODevice *device, QObject *parent);

    /// Bytes that arrived before the end may still be waiting to be read.
    bool isReached() const { return m_reached; }
    /// Whether the stream broke, as opposed to being closed by its sender.
    bool isFailure() const;
    /// Whether the sender said that its data ends here, as opposed to its connection ending where
    /// it did. On a payload connection only TLS's closing alert says so.
    bool isMarkedBySender() const;

    /// Ends a stream whose data was not kept. A socket is reset, so that a sender that judges by
    /// how the connection ends learns it; an end in order would tell it that all was kept.
    static void refuse(QIODevice &device);

Q_SIGNALS:
    /// Emitted once, from the event loop.
    void reached();

private:
    void reachLater();

    QIODevice *const m_device;
    bool m_reached = false;
};
