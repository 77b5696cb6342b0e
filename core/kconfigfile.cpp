#include "kconfigfile.h"

#include "corelogging.h"
#include "failurereason.h"
#include "wholefile.h"
#include "writerlock.h"

#include <KConfig>
#include <KConfigGroup>
#include <KLocalizedString>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

/// The files that a sync makes at once: its lock file, and the new file that it writes beside the
/// old one before it takes its place. The second name that keeps the old file meanwhile is no file
/// of its own.
constexpr fsfilcnt_t KConfigSyncFiles = 2;
constexpr char PreviousSuffix[] = ".previous";

/// The most that KConfig can write for these entries, escaping every byte as it may, with room for
/// its lock file.
qint64 kconfigSizeBound(const KConfig &config)
{
    constexpr int EscapedByte = 4;
    constexpr int LineOverhead = 4;
    constexpr int LockFileSize = 4096;
    qint64 size = LockFileSize;
    for (const QString &group : config.groupList()) {
        size += EscapedByte * group.toUtf8().size() + LineOverhead;
        const QMap<QString, QString> entries = config.group(group).entryMap();
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            size += EscapedByte * (entry.key().toUtf8().size() + entry.value().toUtf8().size())
                  + LineOverhead;
        }
    }
    return size;
}

/// Whether the file system of the folder has this many files left to make. One that does not
/// count its files says so by a total of none.
bool hasFilesLeft(const QString &folder, fsfilcnt_t files)
{
    struct statvfs status = {};
    return ::statvfs(QFile::encodeName(folder).constData(), &status) != 0 || status.f_files == 0
        || status.f_favail >= files;
}

/// Empty when the folder of the file can be written, with this much room; otherwise why not.
QString whyNotWritable(const QString &path, qint64 size)
{
    if (QString error = WholeFile::makeFolderOf(path); !error.isEmpty())
        return error;
    if (QString error = WholeFile::whyNotReplaceable(path); !error.isEmpty())
        return error;
    const QFileInfo file(path);

    if (!hasFilesLeft(file.absolutePath(), KConfigSyncFiles))
        return FailureReason::ofSystemError(ENOSPC);

    QTemporaryFile probe(file.absolutePath() + QLatin1String("/.probe-XXXXXX"));
    if (!probe.open())
        return FailureReason::ofFile(probe);
    if (const int failure = ::posix_fallocate(probe.handle(), 0, size); failure != 0)
        return FailureReason::ofSystemError(failure);
    return {};
}

using Entries = QMap<QString, QMap<QString, QString>>;

Entries entriesOf(const KConfig &config)
{
    Entries entries;
    for (const QString &group : config.groupList()) {
        // A group without entries is not written.
        if (const QMap<QString, QString> groupEntries = config.group(group).entryMap();
            !groupEntries.isEmpty()) {
            entries.insert(group, groupEntries);
        }
    }
    return entries;
}

/// The file from before a change that the library writes, which writes a new file in its place. A
/// second name keeps the old one, for as long as this lives.
class PreviousFile
{
public:
    explicit PreviousFile(const QString &path)
        : m_path(path)
        , m_kept(path + PreviousSuffix)
    {
        QFile::remove(m_kept);
        m_isKept =
            QFileInfo::exists(path)
            && ::link(QFile::encodeName(path).constData(), QFile::encodeName(m_kept).constData())
                   == 0;
    }
    ~PreviousFile() { QFile::remove(m_kept); }
    Q_DISABLE_COPY_MOVE(PreviousFile)

    void putBack() const
    {
        if (m_isKept
            && std::rename(QFile::encodeName(m_kept).constData(),
                           QFile::encodeName(m_path).constData())
                   != 0) {
            qCWarning(coreLoggingCategory)
                << "Could not put back" << m_path << qt_error_string(errno);
        }
    }

private:
    const QString m_path;
    const QString m_kept;
    bool m_isKept = false;
};

} // namespace

StoreResult changeKConfigFile(const QString &path, const QString &what,
                              const std::function<void(KConfig &)> &change)
{
    // The library writes through a link; the checks and the old file are those of its target.
    QString reason;
    const QString file = WholeFile::target(path, reason);
    if (!reason.isEmpty())
        return failToStore(path, what, reason);

    // The library takes its lock beside the file that a link leads to.
    WriterLock::removeStale(file);
    KConfig config(path, KConfig::SimpleConfig);
    change(config);
    if (reason = whyNotWritable(file, kconfigSizeBound(config)); !reason.isEmpty()) {
        config.markAsClean();
        return failToStore(path, what, reason);
    }

    const Entries meant = entriesOf(config);
    const PreviousFile previous(file);
    if (!config.sync()) {
        // Not dirty, the destructor does not sync again. The library may have failed after its
        // new file took the place of the old one, which then comes back; otherwise the old one
        // is still there, and stays. Room may have come back meanwhile, so an empty reason is
        // no success.
        config.markAsClean();
        previous.putBack();
        return failToStore(path, what, whyNotWritable(file, kconfigSizeBound(config)));
    }
    if (entriesOf(KConfig(path, KConfig::SimpleConfig)) != meant) {
        previous.putBack();
        return failToStore(path, what, i18n("what was written is not what was meant"));
    }
    return {};
}
