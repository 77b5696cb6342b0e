#pragma once

#include <KJob>
#include <QSharedPointer>
#include <QTimer>

#include <array>

class QIODevice;
class QSslSocket;
class StreamEnd;

namespace Moorline {

/// Streams one open device into another through a fixed buffer, and closes both at the end.
///
/// A socket that it reads from is closed in order only once the copy has succeeded, with what a
/// subclass still does to keep it; one whose copy fails, or is killed or deleted, is reset. So a
/// sender that judges by how its connection ends learns whether what it sent was kept.
///
/// The job deletes itself when it has ended. If its parent deletes it earlier, it ends as killed.
class CopyJob : public KJob
{
    Q_OBJECT

public:
    /// The code of every failure; the text tells them apart.
    static constexpr int CopyError = 2;

    /// A negative size stands for all that the source delivers.
    CopyJob(const QString &deviceId, const QSharedPointer<QIODevice> &source,
            const QSharedPointer<QIODevice> &destination, qint64 size, QObject *parent = nullptr);
    ~CopyJob() override;

    void start() override;
    QString deviceId() const { return m_deviceId; }

    /// Both are ignored once the job has started.
    void setSource(const QSharedPointer<QIODevice> &source);
    void setDestination(const QSharedPointer<QIODevice> &destination);

protected:
    bool doKill() override;
    qint64 writtenBytes() const { return m_written; }
    /// Copies anew from the start of another source, into a destination that the caller has
    /// rewound, once the job has started and while it runs. The old source is no longer read.
    void restartFrom(const QSharedPointer<QIODevice> &source);
    /// Reports the result, which is a success when there is no error text.
    void end(const QString &errorText);
    /// Runs once all of the input has been written: what a subclass must still do before the copy
    /// counts as done. Returns why that failed, or nothing.
    virtual QString commit() { return {}; }
    /// Runs when the copy has failed for this reason, before the result is reported: what a
    /// subclass must still do then. Returns the error text.
    virtual QString concludeFailure(const QString &reason) { return reason; }

protected Q_SLOTS:
    virtual void doStart();

private Q_SLOTS:
    void poll();

private:
    static constexpr int BufferSize = 512 * 1024;

    void connectSource();
    void connectDevices();
    void takeArrivals();
    void schedulePoll();
    void pollAtSourceClose();
    void reportProgress();
    bool fillBuffer();
    bool drainBuffer();
    qint64 pendingBytes() const;
    QString shortfall() const;
    void finish();
    void close();

    QSharedPointer<QIODevice> m_source;
    QSharedPointer<QIODevice> m_destination;
    QSslSocket *m_tlsDestination = nullptr;
    StreamEnd *m_sourceEnd = nullptr;
    qint64 m_size;
    qint64 m_written = 0;
    /// The source can deliver no more than it holds now.
    bool m_sourceDone = false;
    bool m_started = false;
    bool m_finished = false;
    bool m_pollScheduled = false;
    /// What the source has to hold before it is read, unless it holds all that is still to come.
    qint64 m_batchSize = 1;
    QTimer m_timer;
    const QString m_deviceId;
    int m_bufferFill = 0;
    std::array<char, BufferSize> m_buffer;
};

} // namespace Moorline
