#include "writerlock.h"

#include "corelogging.h"
#include "failurereason.h"

#include <KLocalizedString>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/// How often a lock that is held is tried again: short against a write, so that a writer that
/// writes again and again leaves us a turn.
constexpr auto LockRetryInterval = 1ms;
/// A lock file says who holds it right after it is made. One that still says nothing after this
/// long was left by a writer that died in between, and would hold up every writer for half a
/// minute.
constexpr auto UnfinishedLockAge = 1s;
constexpr char LockSuffix[] = ".lock";

/// Lock files of earlier runs are older than this.
const QDateTime processStart = QDateTime::currentDateTimeUtc();

bool isStaleLock(const QString &lockPath)
{
    qint64 owner = 0;
    QString host;
    QString application;
    // This process holds no lock between its writes, so one in its name is from an earlier run
    // that had the same process id. One of another machine, whose holder cannot be looked for,
    // was left in a copy of the folder: no program elsewhere writes in our configuration.
    if (QLockFile(lockPath).getLockInfo(&owner, &host, &application)) {
        return host != QSysInfo::machineHostName() || owner == QCoreApplication::applicationPid();
    }

    const QDateTime modified = QFileInfo(lockPath).lastModified();
    return modified < processStart
        || modified.msecsTo(QDateTime::currentDateTimeUtc())
               > std::chrono::milliseconds(UnfinishedLockAge).count();
}

/// Why a lock file cannot be made beside the file, which QLockFile does not say: the reason that
/// a file of our own cannot be made there either.
QString whyNoLockFile(const QString &lockPath)
{
    const QString folder = QFileInfo(lockPath).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return FailureReason::ofSystemError(errno);
    // A lock file holds a few lines: who holds it.
    constexpr off_t LockFileSize = 4096;
    QTemporaryFile probe(folder + QLatin1String("/.lock-XXXXXX"));
    if (!probe.open())
        return FailureReason::ofFile(probe);
    if (const int failure = ::posix_fallocate(probe.handle(), 0, LockFileSize); failure != 0)
        return FailureReason::ofSystemError(failure);
    return i18n("the lock file %1 could not be made", lockPath);
}

} // namespace

WriterLock::WriterLock(const QString &file, std::chrono::milliseconds patience)
    : m_lock(std::make_unique<QLockFile>(lockPath(file)))
{
    QElapsedTimer waited;
    waited.start();
    while (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = whyNoLockFile(lockPath(file));
            return;
        }
        // One whose owner is gone is taken over by QLockFile itself, but not one that names no
        // owner, or this process.
        removeStale(file);
        if (waited.elapsed() > patience.count()) {
            m_error = patience == Patience
                        ? i18n("another program is writing it, and has not finished within half a "
                               "second")
                        : i18n("another program is writing it, and has not finished in time");
            qCWarning(coreLoggingCategory) << "Gave up waiting for" << lockPath(file);
            return;
        }
        std::this_thread::sleep_for(LockRetryInterval);
    }
}

WriterLock::~WriterLock() = default;

QString WriterLock::lockPath(const QString &file)
{
    return file + LockSuffix;
}

void WriterLock::removeStale(const QString &file)
{
    const QString path = lockPath(file);
    if (QFileInfo::exists(path) && isStaleLock(path) && QFile::remove(path))
        qCInfo(coreLoggingCategory) << "Removed the stale lock" << path;
}
