#include "settingsfile.h"

#include "corelogging.h"
#include "daemon.h"
#include "inicodec.h"
#include "wholefile.h"

#include <KLocalizedString>
#include <QCoreApplication>
#include <QDBusContext>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

namespace {

/// What a new settings file may be read by: it holds nothing secret, and the file that it takes
/// the place of keeps its own.
constexpr WholeFile::Permissions SettingsPermissions{0644, true};
/// Far more than the most that a user stores, such as thousands of addresses to reach directly.
/// Whatever is larger is not ours, and is not read whole.
constexpr qint64 MaxSettingsFileSize = 16 * 1024 * 1024;
constexpr char GroupSeparator = '/';
constexpr char ArraySizeKey[] = "size";

/// Once in a run for each value, however often its file is read.
void tellOfUnreadableValues(const QString &path, const QVariantMap &values)
{
    static QSet<QString> told;
    for (auto value = values.cbegin(); value != values.cend(); ++value) {
        if (value->userType() != qMetaTypeId<IniCodec::UnreadableValue>())
            continue;
        const auto unreadable = value->value<IniCodec::UnreadableValue>();
        const QString id =
            path + u'\n' + value.key() + u'\n' + QString::fromLatin1(unreadable.text);
        if (told.contains(id))
            continue;
        told.insert(id);
        Daemon::reportUnreadable(
            i18n("Cannot read the setting %1 in %2: %3. It is left as it is, and not used.",
                 value.key(), path, unreadable.reason));
    }
}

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
    const QVariant value = m_values.value(key, defaultValue);
    // Kept for the file, and not there for its readers.
    return value.userType() == qMetaTypeId<IniCodec::UnreadableValue>() ? defaultValue : value;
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
        WholeFile::Contents contents = WholeFile::read(path, MaxSettingsFileSize);
        version = contents.version;
        readError = contents.readError;
        if (readError.isEmpty() && contents.bytes.size() > MaxSettingsFileSize)
            readError = i18n("It is larger than any settings file of ours");
        if (!readError.isEmpty())
            qCWarning(coreLoggingCategory) << "Cannot read" << path << readError;
        values.m_values = readError.isEmpty() ? IniCodec::read(contents.bytes) : QVariantMap();
        tellOfUnreadableValues(path, values.m_values);
    }

    const QString path;
    SettingsValues values;
    QString readError;
    WholeFile::Version version;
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
    if (WholeFile::Version::of(m_store->path) != m_store->version)
        m_store->load();
}

StoreResult SettingsFile::change(const QString &what,
                                 const std::function<void(SettingsValues &)> &change)
{
    Store &store = *m_store;
    // What another program stored meanwhile is kept.
    refresh();
    if (!store.readError.isEmpty()) {
        return failToStore(
            store.path, what,
            i18n("%1 cannot be read (%2), and is left as it is", store.path, store.readError));
    }

    SettingsValues changed = store.values;
    change(changed);
    if (changed == store.values)
        return {};
    WholeFile::Version written;
    if (QString error = WholeFile::replace(store.path, IniCodec::write(changed.all()),
                                           SettingsPermissions, &written);
        !error.isEmpty()) {
        return failToStore(store.path, what, error);
    }

    store.values = std::move(changed);
    store.version = written;
    return {};
}

QString applicationSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/'
         + QCoreApplication::organizationName() + u'/' + QCoreApplication::applicationName()
         + QLatin1String(".conf");
}
