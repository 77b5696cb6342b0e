#include "settingsfile.h"

#include "corelogging.h"
#include "daemon.h"
#include "inicodec.h"
#include "wholefile.h"
#include "writerlock.h"

#include <KLocalizedString>
#include <QCoreApplication>
#include <QDBusContext>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

/// What a new settings file may be read by, as for one that QSettings makes: it holds nothing
/// secret, and the file that it takes the place of keeps its own.
constexpr WholeFile::Permissions SettingsPermissions{0666, true};
/// Far more than the most that a user stores, such as thousands of addresses to reach directly.
/// Whatever is larger is not ours, and is not read whole.
constexpr qint64 MaxSettingsFileSize = 16 * 1024 * 1024;
/// An editor that saves a file in place empties it before it writes it anew, and a file on a
/// disk that is being mounted or unmounted may be missing for a moment. A file found so where it
/// held values a moment ago is read again after this long, as long as it keeps changing.
constexpr auto SettleTime = 20ms;
/// With SettleTime, what a change may wait on the event loop for a file to settle.
constexpr int MaxSettleReads = 5;
/// Under the lock no writer that takes it can come in between; one that takes none, such as an
/// editor, can, and is given so many turns before the change is given up.
constexpr int MaxChangeAttempts = 5;
constexpr char GroupSeparator = '/';
constexpr char ArraySizeKey[] = "size";

} // namespace

StoreResult failToStore(const QString &path, const QString &what, QString reason)
{
    if (reason.isEmpty())
        reason = i18n("the file %1 could not be written", path);
    return {Daemon::reportStoreFailure(what, reason, path)};
}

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

    /// What the file holds, and why it cannot be read.
    struct Reading
    {
        WholeFile::Contents contents;
        QVariantMap values;

        bool isEmptyOrUnreadable() const
        {
            return !contents.readError.isEmpty() || values.isEmpty();
        }
    };

    Reading readOnce() const
    {
        Reading reading{WholeFile::read(path, MaxSettingsFileSize), {}};
        QString &error = reading.contents.readError;
        if (error.isEmpty() && reading.contents.bytes.size() > MaxSettingsFileSize)
            error = i18n("It is larger than any settings file of ours");
        if (error.isEmpty())
            reading.values = IniCodec::read(reading.contents.bytes);
        return reading;
    }

    /// Reads the file until it holds still, when it is found empty or unreadable where it held
    /// values a moment ago: nothing is then written over what it may hold a moment later.
    Reading readSettled() const
    {
        const bool heldValues = readError.isEmpty() && !values.all().isEmpty();
        Reading reading = readOnce();
        for (int read = 1; read < MaxSettleReads && heldValues && reading.isEmptyOrUnreadable();
             ++read) {
            std::this_thread::sleep_for(SettleTime);
            Reading again = readOnce();
            const bool isStill = again.contents.version == reading.contents.version
                              && again.contents.readError == reading.contents.readError;
            reading = std::move(again);
            if (isStill)
                break;
        }
        return reading;
    }

    /// What was read stays while the file cannot be read: the pairings and the name that it
    /// held are still those of the user.
    void load()
    {
        Reading reading = readSettled();
        version = reading.contents.version;
        const QString error = reading.contents.readError;
        if (error.isEmpty()) {
            if (!readError.isEmpty())
                qCInfo(coreLoggingCategory) << "Can read" << path << "again";
            readError.clear();
            values.m_values = std::move(reading.values);
            isLoaded = true;
            return;
        }
        if (error != readError)
            qCWarning(coreLoggingCategory) << "Cannot read" << path << error;
        const bool becameUnreadable = isLoaded && readError.isEmpty();
        readError = error;
        isLoaded = true;
        if (becameUnreadable)
            tellOfUnreadable();
    }

    /// Once until it can be read again. One that cannot be read at the start is told by its
    /// owner, which knows what that costs.
    void tellOfUnreadable() const
    {
        Daemon::instance()->reportError(
            i18n("Tethra"),
            i18n("Cannot read %1: %2. What it held is still used, but no change to it can be saved "
                 "until it can be read again.",
                 path, readError));
    }

    void refresh()
    {
        // One that cannot be read may become readable with no change of its own, as of its mode.
        if (!readError.isEmpty() || WholeFile::Version::of(path) != version)
            load();
    }

    const QString path;
    SettingsValues values;
    QString readError;
    WholeFile::Version version;
    /// Read at least once, whether or not that succeeded.
    bool isLoaded = false;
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
    m_store->refresh();
}

StoreResult SettingsFile::change(const QString &what,
                                 const std::function<void(SettingsValues &)> &change)
{
    Store &store = *m_store;
    const auto unreadable = [&store, &what](const QString &reason) {
        return failToStore(
            store.path, what,
            i18n("%1 cannot be read (%2), and is left as it is", store.path, reason));
    };
    // Also so that a file that cannot be read any more is told as such.
    store.refresh();
    if (!store.readError.isEmpty())
        return unreadable(store.readError);
    QString error;
    const QString target = WholeFile::target(store.path, error);
    if (!error.isEmpty())
        return unreadable(error);
    if (error = WholeFile::makeFolderOf(target); !error.isEmpty())
        return failToStore(store.path, what, error);

    // QSettings locks the file as it was named; KConfig, and QSettings given the path of the
    // target, lock the target.
    const WriterLock lock(store.path);
    if (!lock)
        return failToStore(store.path, what, lock.error());
    std::unique_ptr<WriterLock> targetLock;
    if (target != store.path) {
        targetLock = std::make_unique<WriterLock>(target);
        if (!*targetLock)
            return failToStore(store.path, what, targetLock->error());
    }

    for (int attempt = 1;; ++attempt) {
        // What another program stored meanwhile is kept.
        store.refresh();
        if (!store.readError.isEmpty())
            return unreadable(store.readError);

        SettingsValues changed = store.values;
        change(changed);
        if (changed == store.values)
            return {};
        const QByteArray text = IniCodec::write(changed.all());
        // So that every file that is stored can be read again.
        if (text.size() > MaxSettingsFileSize)
            return failToStore(store.path, what,
                               i18n("It would be larger than any settings file of ours"));

        WholeFile::Version written;
        bool isOutdated = false;
        error = WholeFile::replace(store.path, text, SettingsPermissions, &written, &store.version,
                                   &isOutdated);
        if (isOutdated && attempt < MaxChangeAttempts)
            continue;
        if (!error.isEmpty())
            return failToStore(store.path, what, error);

        store.values = std::move(changed);
        store.version = written;
        return {};
    }
}

QString applicationSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/'
         + QCoreApplication::organizationName() + u'/' + QCoreApplication::applicationName()
         + QLatin1String(".conf");
}
