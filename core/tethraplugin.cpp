#include "tethraplugin.h"

#include "corelogging.h"
#include "device.h"
#include "tethrapluginconfig.h"

#include <QSet>

struct TethraPlugin::Private
{
    Device *device = nullptr;
    QString pluginName;
    QSet<QString> outgoingCapabilities;
    std::unique_ptr<TethraPluginConfig> config;
    QString iconName;
};

TethraPlugin::TethraPlugin(QObject *parent, const QVariantList &args)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    const QStringList outgoing = args.at(2).toStringList();
    d->device = args.at(0).value<Device *>();
    d->pluginName = args.at(1).toString();
    d->outgoingCapabilities = QSet<QString>(outgoing.cbegin(), outgoing.cend());
    d->iconName = args.at(3).toString();
}

TethraPlugin::~TethraPlugin() = default;

Device *TethraPlugin::device()
{
    return d->device;
}

const Device *TethraPlugin::device() const
{
    return d->device;
}

QString TethraPlugin::iconName() const
{
    return d->iconName;
}

TethraPluginConfig *TethraPlugin::config() const
{
    if (!d->config)
        d->config = std::make_unique<TethraPluginConfig>(d->device->id(), d->pluginName);
    return d->config.get();
}

bool TethraPlugin::sendPacket(NetworkPacket &np) const
{
    if (!d->outgoingCapabilities.contains(np.type())) {
        qCWarning(coreLoggingCategory)
            << metaObject()->className() << "tried to send an unsupported packet type" << np.type()
            << ". Supported:" << d->outgoingCapabilities;
        return false;
    }
    return d->device->sendPacket(np);
}

bool TethraPlugin::sendPacket(const QString &type, const QVariantMap &body) const
{
    NetworkPacket np(type, body);
    return sendPacket(np);
}

QString TethraPlugin::dbusPath() const
{
    return {};
}
