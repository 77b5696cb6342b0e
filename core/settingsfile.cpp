#include "settingsfile.h"

#include "corelogging.h"
#include "daemon.h"

#include <KConfig>
#include <KLocalizedString>
#include <QCoreApplication>
#include <QDBusContext>
#include <QDateTime>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>

namespace {

using namespace std::chrono_literals;

/// More than one change of ours adds to a settings file, with the lock file beside it: a
/// certificate takes about 2 KiB, a plugin's settings a few.
constexpr qint64 Headroom = 64 * 1024;
/// A lock file says who holds it right after it is made. One that still says nothing after this
/// long was left by a writer that died in between, and would hold up every writer for half a
/// minute.
constexpr auto UnfinishedLockAge = 1s;

/// Lock files of earlier runs are older than this.
const QDateTime processStart = QDateTime::currentDateTimeUtc();

bool isStaleLock(const QString &lockPath)
{
    qint64 owner = 0;
    QString host;
    QString application;
    // This process holds no lock between its writes, so one in its name is from an earlier run
    // that had the same process id.
    if (QLockFile(lockPath).getLockInfo(&owner, &host, &application))
        return owner == QCoreApplication::applicationPid() && host == QSysInfo::machineHostName();

    const QDateTime modified = QFileInfo(lockPath).lastModified();
    return modified < processStart
        || modified.msecsTo(QDateTime::currentDateTimeUtc())
               > std::chrono::milliseconds(UnfinishedLockAge).count();
}

/// A lock whose owner is gone is taken over at once by the libraries, but not one that names no
/// owner or names this process.
void removeStaleLock(const QString &path)
{
    const QString lockPath = path + QLatin1String(".lock");
    if (QFileInfo::exists(lockPath) && isStaleLock(lockPath) && QFile::remove(lockPath))
        qCInfo(coreLoggingCategory) << "Removed the stale lock" << lockPath;
}

/// Empty when the file can be written now and grow to this size; otherwise why not.
QString whyNotWritable(const QString &path, qint64 size)
{
    const QFileInfo file(path);
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(file.absolutePath()).toStdString(),
                                        error);
    if (error)
        return QString::fromLocal8Bit(error.message().c_str());
    if (file.exists() && !file.isFile())
        return i18n("%1 is not a file", path);
    if (file.exists() && !file.isWritable())
        return qt_error_string(EACCES);

    QTemporaryFile probe(file.absolutePath() + QLatin1String("/.probe-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    if (const int failure = ::posix_fallocate(probe.handle(), 0, size); failure != 0)
        return qt_error_string(failure);
    return {};
}

StoreResult fail(const QString &path, const QString &what, QString reason)
{
    if (reason.isEmpty())
        reason = i18n("the file %1 could not be written", path);
    return {Daemon::reportStoreFailure(what, reason, path)};
}

/// Whether the change can be written now, so that the libraries do not find out halfway.
StoreResult prepare(const QString &path, const QString &what)
{
    removeStaleLock(path);
    if (const QString reason = whyNotWritable(path, QFileInfo(path).size() + Headroom);
        !reason.isEmpty()) {
        return fail(path, what, reason);
    }
    return {};
}

} // namespace

void replyIfFailed(const QDBusContext &call, const StoreResult &result)
{
    if (!result && call.calledFromDBus())
        call.sendErrorReply(QDBusError::Failed, result.failure);
}

SettingsFile::SettingsFile(const QString &path)
    : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
{
}

SettingsFile::~SettingsFile() = default;

StoreResult SettingsFile::change(const QString &what,
                                 const std::function<void(QSettings &)> &change)
{
    const QString path = m_settings->fileName();
    if (StoreResult prepared = prepare(path, what); !prepared)
        return prepared;

    change(*m_settings);
    m_settings->sync();
    if (m_settings->status() != QSettings::AccessError)
        return {};

    // The object's status would stay failed for good, even after writes that succeed.
    const QString reason = whyNotWritable(path, QFileInfo(path).size() + Headroom);
    m_settings.reset();
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return fail(path, what, reason);
}

StoreResult changeKConfigFile(const QString &path, const QString &what,
                              const std::function<void(KConfig &)> &change)
{
    if (StoreResult prepared = prepare(path, what); !prepared)
        return prepared;

    KConfig config(path, KConfig::FullConfig);
    change(config);
    if (config.sync())
        return {};

    // Not dirty, the destructor does not sync again.
    config.markAsClean();
    return fail(path, what, whyNotWritable(path, QFileInfo(path).size() + Headroom));
}
