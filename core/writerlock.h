#pragma once

#include <QString>

#include <chrono>
#include <memory>

class QLockFile;

/// The lock that QSettings and KConfig take on a file for the time of one write: "<file>.lock",
/// made and removed by QLockFile, so that each of them sees it. QSettings takes it beside the path
/// that it was given, KConfig beside the file that a link leads to.
///
/// Held for one change of a file, in which the file is read, changed and written, so that no
/// other writer that takes it comes in between. Never held from one turn of the event loop to the
/// next.
class WriterLock
{
public:
    /// A writer holds the lock for the few milliseconds of one write. One that holds it far longer
    /// is stuck, and waiting for it would hold up the event loop and every peer. Told to the user
    /// as half a second.
    static constexpr std::chrono::milliseconds Patience{500};

    /// Waits for the lock a moment at most, unless told otherwise: another writer holds it only
    /// while it writes.
    explicit WriterLock(const QString &file, std::chrono::milliseconds patience = Patience);
    ~WriterLock();
    Q_DISABLE_COPY_MOVE(WriterLock)

    /// Empty when the lock is held; otherwise why it could not be taken, in the user's words.
    QString error() const { return m_error; }
    explicit operator bool() const { return m_error.isEmpty(); }

    static QString lockPath(const QString &file);
    /// Removes a lock that will never be removed by whoever made it: one of an earlier run of a
    /// process with this id, or one left empty by a writer that died just after it made it.
    static void removeStale(const QString &file);

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_error;
};
