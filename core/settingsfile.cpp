#include "settingsfile.h"

#include "corelogging.h"
#include "daemon.h"
#include "inicodec.h"

#include <KConfig>
#include <KConfigGroup>
#include <KLocalizedString>
#include <QCoreApplication>
#include <QDBusContext>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

/// A lock file says who holds it right after it is made. One that still says nothing after this
/// long was left by a writer that died in between, and would hold up every writer for half a
/// minute.
constexpr auto UnfinishedLockAge = 1s;
/// What a new settings file may be read by: it holds nothing secret, and the file that it takes
/// the place of keeps its own.
constexpr QFile::Permissions NewFilePermissions = QFile::ReadOwner | QFile::WriteOwner
                                                | QFile::ReadUser | QFile::WriteUser
                                                | QFile::ReadGroup | QFile::ReadOther;
/// Those of a file's mode that its replacement keeps.
constexpr mode_t ModeBits = 07777;
constexpr char LockSuffix[] = ".lock";
constexpr char PreviousSuffix[] = ".previous";
constexpr char GroupSeparator = '/';
constexpr char ArraySizeKey[] = "size";

/// Lock files of earlier runs are older than this.
const QDateTime processStart = QDateTime::currentDateTimeUtc();

QString systemError(int error)
{
    return qt_error_string(error);
}

/// Which file is at a path, so that a change by another program is seen.
struct FileVersion
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileVersion of(const QString &path)
    {
        struct stat status = {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return {};
        return {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    }

    bool operator==(const FileVersion &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode
            && size == other.size && modified.tv_sec == other.modified.tv_sec
            && modified.tv_nsec == other.modified.tv_nsec;
    }
    bool operator!=(const FileVersion &other) const { return !(*this == other); }
};

/// The whole file, or why it cannot be read. A file that is not there reads as empty. Opened so
/// that a fifo in its place cannot block.
QString readWhole(const QString &path, QByteArray &contents)
{
    contents.clear();
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno == ENOENT ? QString() : systemError(errno);

    QFile file;
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0)
        return systemError(errno);
    if (S_ISDIR(status.st_mode))
        return systemError(EISDIR);
    if (!S_ISREG(status.st_mode))
        return i18n("it is not a regular file");
    contents = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        contents.clear();
        return file.errorString();
    }
    return {};
}

void syncFolderOf(const QString &path)
{
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0)
        qCWarning(coreLoggingCategory)
            << "Could not sync the folder of" << path << systemError(errno);
    if (folder >= 0)
        ::close(folder);
}

QString makeFolderOf(const QString &path)
{
    std::error_code error;
    std::filesystem::create_directories(
        QFile::encodeName(QFileInfo(path).absolutePath()).toStdString(), error);
    return error ? QString::fromLocal8Bit(error.message().c_str()) : QString();
}

/// Writes the contents whole and to the disk, with all the room that they need taken first.
QString writeWhole(QTemporaryFile &file, const QByteArray &contents)
{
    if (!contents.isEmpty()) {
        if (const int failure = ::posix_fallocate(file.handle(), 0, contents.size()); failure != 0)
            return systemError(failure);
    }
    if (file.write(contents) != contents.size() || !file.flush())
        return file.errorString();
    if (::fsync(file.handle()) != 0)
        return systemError(errno);

    QByteArray written;
    if (QString error = readWhole(file.fileName(), written); !error.isEmpty())
        return error;
    return written == contents ? QString() : i18n("what was written is not what was meant");
}

/// Gives the new file the mode of the one that it replaces, or that of a new settings file.
QString takeModeOf(const QString &path, QTemporaryFile &file)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return file.setPermissions(NewFilePermissions) ? QString() : file.errorString();
    return ::fchmod(file.handle(), status.st_mode & ModeBits) == 0 ? QString() : systemError(errno);
}

/// Puts the contents in the file's place whole, or leaves the file as it was and says why. The
/// new contents are written beside it and read back before they take its place in one rename; so
/// the old file is never lost for a new one that is cut, whatever the disk and whenever the
/// process is killed.
QString replaceWhole(const QString &path, const QByteArray &contents)
{
    if (QString error = makeFolderOf(path); !error.isEmpty())
        return error;
    const QFileInfo old(path);
    if (old.exists() && !old.isFile())
        return i18n("%1 is not a file", path);
    // The user may have made it so.
    if (old.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return systemError(errno);

    QTemporaryFile file(path + QLatin1String(".XXXXXX"));
    if (!file.open())
        return file.errorString();
    if (QString error = writeWhole(file, contents); !error.isEmpty())
        return error;
    if (QString error = takeModeOf(path, file); !error.isEmpty())
        return error;
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(path).constData())
        != 0) {
        return systemError(errno);
    }
    file.setAutoRemove(false);
    syncFolderOf(path);
    return {};
}

StoreResult fail(const QString &path, const QString &what, QString reason)
{
    if (reason.isEmpty())
        reason = i18n("the file %1 could not be written", path);
    return {Daemon::reportStoreFailure(what, reason, path)};
}

// Plugin switches, which KConfig writes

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

/// A lock whose owner is gone is taken over at once by the library, but not one that names no
/// owner or names this process.
void removeStaleLock(const QString &path)
{
    const QString lockPath = path + LockSuffix;
    if (QFileInfo::exists(lockPath) && isStaleLock(lockPath) && QFile::remove(lockPath))
        qCInfo(coreLoggingCategory) << "Removed the stale lock" << lockPath;
}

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

/// Empty when the folder of the file can be written, with this much room; otherwise why not.
QString whyNotWritable(const QString &path, qint64 size)
{
    if (QString error = makeFolderOf(path); !error.isEmpty())
        return error;
    const QFileInfo file(path);
    if (file.exists() && !file.isFile())
        return i18n("%1 is not a file", path);
    if (file.exists() && !file.isWritable())
        return systemError(EACCES);

    QTemporaryFile probe(file.absolutePath() + QLatin1String("/.probe-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    if (const int failure = ::posix_fallocate(probe.handle(), 0, size); failure != 0)
        return systemError(failure);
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
            qCWarning(coreLoggingCategory) << "Could not put back" << m_path << systemError(errno);
        }
    }

private:
    const QString m_path;
    const QString m_kept;
    bool m_isKept = false;
};

} // namespace

void replyIfFailed(const QDBusContext &call, const StoreResult &result)
{
    if (!result && call.calledFromDBus())
        call.sendErrorReply(QDBusError::Failed, result.failure);
}

QVariant SettingsValues::value(const QString &key, const QVariant &defaultValue) const
{
    return m_values.value(key, defaultValue);
}

void SettingsValues::setValue(const QString &key, const QVariant &value)
{
    m_values.insert(key, value);
}

void SettingsValues::remove(const QString &key)
{
    m_values.remove(key);
    const QString group = key + GroupSeparator;
    for (auto value = m_values.lowerBound(group);
         value != m_values.end() && value.key().startsWith(group);) {
        value = m_values.erase(value);
    }
}

QStringList SettingsValues::childGroups() const
{
    QStringList groups;
    for (auto value = m_values.cbegin(); value != m_values.cend(); ++value) {
        const int separator = value.key().indexOf(GroupSeparator);
        if (separator == -1)
            continue;
        const QString group = value.key().left(separator);
        // The keys are in order, so a group's keys are next to each other.
        if (groups.isEmpty() || groups.constLast() != group)
            groups.append(group);
    }
    return groups;
}

QVariantList SettingsValues::array(const QString &key, const QString &elementKey) const
{
    const QString prefix = key + GroupSeparator;
    const int size = value(prefix + ArraySizeKey).toInt();
    QVariantList elements;
    for (int i = 1; i <= size; ++i)
        elements.append(value(prefix + QString::number(i) + GroupSeparator + elementKey));
    return elements;
}

void SettingsValues::setArray(const QString &key, const QString &elementKey,
                              const QVariantList &elements)
{
    remove(key);
    const QString prefix = key + GroupSeparator;
    setValue(prefix + ArraySizeKey, elements.size());
    for (int i = 0; i < elements.size(); ++i)
        setValue(prefix + QString::number(i + 1) + GroupSeparator + elementKey, elements.at(i));
}

/// What every holder of one file in this process shares. Only the main thread uses settings.
struct SettingsFile::Store
{
    explicit Store(const QString &path)
        : path(path)
    {
        load();
    }
    ~Store() { registry().remove(path); }
    Q_DISABLE_COPY_MOVE(Store)

    static QHash<QString, std::weak_ptr<Store>> &registry()
    {
        // Never destroyed, so that holders that outlive it at exit do not reach a destroyed one.
        static auto *const stores = new QHash<QString, std::weak_ptr<Store>>;
        return *stores;
    }

    void load()
    {
        version = FileVersion::of(path);
        QByteArray contents;
        readError = readWhole(path, contents);
        if (!readError.isEmpty())
            qCWarning(coreLoggingCategory) << "Cannot read" << path << readError;
        values.m_values = readError.isEmpty() ? IniCodec::read(contents) : QVariantMap();
    }

    const QString path;
    SettingsValues values;
    QString readError;
    FileVersion version;
};

SettingsFile::SettingsFile(const QString &path)
{
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    std::weak_ptr<Store> &shared = Store::registry()[absolutePath];
    m_store = shared.lock();
    if (!m_store) {
        m_store = std::make_shared<Store>(absolutePath);
        shared = m_store;
    }
}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::path() const
{
    return m_store->path;
}

QString SettingsFile::readError() const
{
    return m_store->readError;
}

const SettingsValues *SettingsFile::operator->() const
{
    return &m_store->values;
}

void SettingsFile::refresh()
{
    if (FileVersion::of(m_store->path) != m_store->version)
        m_store->load();
}

StoreResult SettingsFile::change(const QString &what,
                                 const std::function<void(SettingsValues &)> &change)
{
    Store &store = *m_store;
    // What another program stored meanwhile is kept.
    refresh();
    if (!store.readError.isEmpty()) {
        return fail(
            store.path, what,
            i18n("%1 cannot be read (%2), and is left as it is", store.path, store.readError));
    }

    SettingsValues changed = store.values;
    change(changed);
    if (changed == store.values)
        return {};
    if (QString error = replaceWhole(store.path, IniCodec::write(changed.all())); !error.isEmpty())
        return fail(store.path, what, error);

    store.values = std::move(changed);
    store.version = FileVersion::of(store.path);
    return {};
}

QString applicationSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/'
         + QCoreApplication::organizationName() + u'/' + QCoreApplication::applicationName()
         + QLatin1String(".conf");
}

StoreResult changeKConfigFile(const QString &path, const QString &what,
                              const std::function<void(KConfig &)> &change)
{
    removeStaleLock(path);
    KConfig config(path, KConfig::SimpleConfig);
    change(config);
    if (const QString reason = whyNotWritable(path, kconfigSizeBound(config)); !reason.isEmpty()) {
        config.markAsClean();
        return fail(path, what, reason);
    }

    const Entries meant = entriesOf(config);
    const PreviousFile previous(path);
    QString reason;
    if (!config.sync()) {
        // Not dirty, the destructor does not sync again.
        config.markAsClean();
        reason = whyNotWritable(path, kconfigSizeBound(config));
    } else if (entriesOf(KConfig(path, KConfig::SimpleConfig)) != meant) {
        reason = i18n("what was written is not what was meant");
        previous.putBack();
    }
    return reason.isEmpty() ? StoreResult{} : fail(path, what, reason);
}
