#include "tethrapluginconfig.h"

#include "bustools.h"
#include "daemon.h"
#include "pluginloader.h"
#include "settingsfile.h"
#include "tethraconfig.h"

#include <KLocalizedString>
#include <QDBusMessage>
#include <QSet>

namespace {

constexpr char ChangeInterface[] = "org.zeb.tethra.config";
constexpr char ChangeMember[] = "configChanged";
constexpr char ListElementKey[] = "value";

} // namespace

struct TethraPluginConfig::Private
{
    std::unique_ptr<SettingsFile> store;
    /// What the user is told when a change is not saved.
    QString what;
    QString pluginTitle;
    QString deviceName;
    QDBusMessage changeSignal;
    QString deviceId;
    QString pluginName;
};

TethraPluginConfig::TethraPluginConfig()
    : d(std::make_unique<Private>())
{
}

TethraPluginConfig::TethraPluginConfig(const QString &deviceId, const QString &pluginName)
    : TethraPluginConfig()
{
    bind(deviceId, pluginName);
}

TethraPluginConfig::~TethraPluginConfig() = default;

QString TethraPluginConfig::deviceId() const
{
    return d->deviceId;
}

void TethraPluginConfig::setDeviceId(const QString &deviceId)
{
    d->deviceId = deviceId;
    openStore();
}

QString TethraPluginConfig::pluginName() const
{
    return d->pluginName;
}

void TethraPluginConfig::setPluginName(const QString &pluginName)
{
    d->pluginName = pluginName;
    openStore();
}

void TethraPluginConfig::set(const QString &key, const QVariant &value)
{
    if (d->store)
        commit([&](SettingsValues &store) { store.setValue(key, value); });
}

QString TethraPluginConfig::getString(const QString &key, const QString &defaultValue)
{
    return read(key, defaultValue).toString();
}

bool TethraPluginConfig::getBool(const QString &key, bool defaultValue)
{
    return read(key, defaultValue).toBool();
}

int TethraPluginConfig::getInt(const QString &key, int defaultValue)
{
    return read(key, defaultValue).toInt();
}

QByteArray TethraPluginConfig::getByteArray(const QString &key, const QByteArray &defaultValue)
{
    return read(key, defaultValue).toByteArray();
}

void TethraPluginConfig::writeList(const QString &key, const QVariantList &list)
{
    if (!d->store)
        return;

    commit([&](SettingsValues &store) { store.setArray(key, ListElementKey, list); });
}

QVariantList TethraPluginConfig::readList(const QString &key, const QVariantList &defaultList)
{
    if (!d->store)
        return defaultList;

    d->store->refresh();
    const QVariantList list = (*d->store)->array(key, ListElementKey);
    return list.isEmpty() ? defaultList : list;
}

QString TethraPluginConfig::whyUnknown()
{
    if (!d->store)
        return {};
    d->store->refresh();
    if (d->store->hasBeenRead())
        return {};
    const QString error = d->store->readError();
    // Once in a run for each file and reason, whichever holder asks.
    static QSet<QString> told;
    if (const QString id = d->store->path() + u'\n' + error;
        !error.isEmpty() && !told.contains(id)) {
        told.insert(id);
        Daemon::reportUnreadable(i18n("Cannot read %1: %2. It is left as it is, and until it can "
                                      "be read, %3 does nothing for %4 that it might forbid.",
                                      d->store->path(), error, d->pluginTitle, d->deviceName));
    }
    return error;
}

void TethraPluginConfig::slotConfigChanged()
{
    Q_EMIT configChanged();
}

void TethraPluginConfig::openStore()
{
    if (bind(d->deviceId, d->pluginName))
        Q_EMIT configChanged();
}

bool TethraPluginConfig::bind(const QString &deviceId, const QString &pluginName)
{
    // With an id missing, the path would lead to the device's or the global settings file.
    if (deviceId.isEmpty() || pluginName.isEmpty())
        return false;

    const TethraConfig &config = TethraConfig::instance();
    const QDir folder = config.pluginFolder(deviceId, pluginName);
    folder.mkpath(".");
    d->store = std::make_unique<SettingsFile>(folder.filePath(TethraConfig::SettingsFileName));
    d->pluginTitle = PluginLoader::instance()->pluginName(pluginName);
    d->deviceName = config.trustedDeviceInfo(deviceId).name;
    d->what = i18n("the settings of %1 for %2", d->pluginTitle, d->deviceName);

    const QString path = "/tethra/" + deviceId + u'/' + pluginName;
    d->changeSignal = QDBusMessage::createSignal(path, ChangeInterface, ChangeMember);
    BusTools::sessionBus().connect({}, path, ChangeInterface, ChangeMember, this,
                                   SLOT(slotConfigChanged()));
    return true;
}

QVariant TethraPluginConfig::read(const QString &key, const QVariant &defaultValue)
{
    if (!d->store)
        return defaultValue;
    // Another program may have changed them.
    d->store->refresh();
    return (*d->store)->value(key, defaultValue);
}

void TethraPluginConfig::commit(const std::function<void(SettingsValues &)> &change)
{
    if (d->store->change(d->what, change))
        BusTools::sessionBus().send(d->changeSignal);
}
