#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

struct tcp_info;

/// Follows what the peer's kernel acknowledges of what we wrote to a TCP connection, which is the
/// peer's progress. When our kernel lets us write more says little of it: a kernel with megabytes
/// of send buffer wakes a writer only once a third of that has drained.
///
/// While watching, it asks the kernel now and then, and tells of every growth. A child of whoever
/// writes to the connection.
class PeerIntake : public QObject
{
    Q_OBJECT

public:
    /// What the kernel tells of a connection at one moment.
    struct KernelAnswer
    {
        /// The bytes that the peer has acknowledged since the connection began. A kernel before
        /// 4.1 does not count them.
        std::optional<quint64> bytesAcked;
        /// What was handed to the kernel and is not yet acknowledged (SIOCOUTQ).
        quint64 unacknowledged = 0;
    };

    /// The acknowledged count of the connection statistics, if the record that the kernel filled
    /// in, of this many bytes, reaches that far.
    static std::optional<quint64> bytesAckedOf(const tcp_info &info, quint32 size);
    /// Nothing for a connection that is gone, or for no connection.
    static std::optional<KernelAnswer> ask(qintptr descriptor);

    /// For a connection that is read anew each time, since a socket drops its descriptor when it
    /// closes. What the kernel holds unacknowledged at this moment counts as written.
    PeerIntake(std::function<qintptr()> descriptor, QObject *parent = nullptr);

    /// Of what was handed to the kernel, counted from when this began, what the peer has
    /// acknowledged. It never shrinks.
    quint64 acknowledged() const { return m_acknowledged; }
    /// As the kernel told last.
    quint64 unacknowledged() const { return m_answer.unacknowledged; }
    /// Asks the kernel; emits progressed() if the peer has acknowledged more.
    void update();
    /// Takes one answer of the kernel, for a connection to which written() bytes were handed since
    /// this began. Without the acknowledged count, what was written less what still waits decides.
    /// Emits progressed() if the peer has acknowledged more.
    void take(const KernelAnswer &answer);

    /// Counts bytes handed to the kernel since this began, for a kernel without the acknowledged
    /// count.
    void countWritten(qint64 bytes) { m_written += quint64(bytes); }
    quint64 written() const { return m_written; }

    /// While watching, the kernel is asked at intervals.
    void setWatching(bool isWatching);
    bool isWatching() const { return m_poll.isActive(); }

Q_SIGNALS:
    void progressed();

private:
    const std::function<qintptr()> m_descriptor;
    /// Of the first answer, from which the counts start.
    std::optional<KernelAnswer> m_start;
    KernelAnswer m_answer;
    quint64 m_written = 0;
    quint64 m_acknowledged = 0;
    QTimer m_poll;
};
