#include "tethrapluginconfig.h"

#include "bustools.h"
#include "tethraconfig.h"

#include <QDBusMessage>
#include <QSettings>

namespace {

constexpr char ChangeInterface[] = "org.zeb.tethra.config";
constexpr char ChangeMember[] = "configChanged";
constexpr char ListElementKey[] = "value";

} // namespace

struct TethraPluginConfig::Private
{
    std::unique_ptr<QSettings> store;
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
    if (!d->store)
        return;
    d->store->setValue(key, value);
    commit();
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

    d->store->beginWriteArray(key);
    for (int i = 0; i < list.size(); ++i) {
        d->store->setArrayIndex(i);
        d->store->setValue(ListElementKey, list.at(i));
    }
    d->store->endArray();
    commit();
}

QVariantList TethraPluginConfig::readList(const QString &key, const QVariantList &defaultList)
{
    if (!d->store)
        return defaultList;

    d->store->sync();
    QVariantList list;
    const int size = d->store->beginReadArray(key);
    for (int i = 0; i < size; ++i) {
        d->store->setArrayIndex(i);
        list.append(d->store->value(ListElementKey));
    }
    d->store->endArray();
    return list.isEmpty() ? defaultList : list;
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

    const QDir folder = TethraConfig::instance().pluginFolder(deviceId, pluginName);
    folder.mkpath(".");
    d->store = std::make_unique<QSettings>(folder.filePath(TethraConfig::SettingsFileName),
                                           QSettings::IniFormat);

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
    d->store->sync();
    return d->store->value(key, defaultValue);
}

void TethraPluginConfig::commit()
{
    d->store->sync();
    BusTools::sessionBus().send(d->changeSignal);
}
