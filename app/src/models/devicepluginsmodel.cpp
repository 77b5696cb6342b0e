/*
 * Lists the plugins that the loader knows and lets a view switch them for the chosen device. The
 * rows are read once, at construction, and do not depend on the device. It supplies only the
 * enabled state, which is read from it on demand and written through to it.
 */
#include "devicepluginsmodel.h"

#include "core/pluginloader.h"

namespace Moorline {

DevicePluginsModel::DevicePluginsModel(QObject *parent)
    : QAbstractListModel(parent)
{
    const PluginLoader *loader = PluginLoader::instance();
    for (const QString &id : loader->pluginIds())
        m_plugins.append(loader->pluginMetaData(id));
}

void DevicePluginsModel::setDevice(DeviceApi *device)
{
    beginResetModel();
    // Without this, the destruction of the former device would still clear the new one, and
    // setting the same device twice would connect it twice.
    if (m_device)
        m_device->disconnect(this);
    m_device = device;
    // By then m_device already reads null; the reset makes views read the switches again.
    if (device)
        connect(device, &QObject::destroyed, this, [this] { setDevice(nullptr); });
    endResetModel();
    Q_EMIT deviceChanged();
}

int DevicePluginsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_plugins.size();
}

QVariant DevicePluginsModel::data(const QModelIndex &index, int role) const
{
    if (!hasRow(index.row()))
        return {};

    const KPluginMetaData &plugin = m_plugins.at(index.row());
    switch (role) {
    case NameRole:
        return plugin.name();
    case EnabledRole:
        // Without a device each plugin reads as disabled.
        return m_device && m_device->isPluginEnabled(plugin.pluginId());
    case DescriptionRole:
        return plugin.description();
    case IconUrlRole:
        return plugin.iconName();
    case IdRole:
        return plugin.pluginId();
    default:
        return {};
    }
}

bool DevicePluginsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!hasRow(index.row()) || role != EnabledRole || !m_device)
        return false;

    // An unchanged value is not sent to the device, yet still counts as success.
    if (data(index, role) != value)
        m_device->setPluginEnabled(m_plugins.at(index.row()).pluginId(), value.toBool());
    return true;
}

Qt::ItemFlags DevicePluginsModel::flags(const QModelIndex & /*index*/) const
{
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled
         | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> DevicePluginsModel::roleNames() const
{
    return {
        {NameRole, "pluginName"},
        {EnabledRole, "pluginEnabled"},
        {DescriptionRole, "pluginDescription"},
        {IconUrlRole, "pluginIconUrl"},
        {IdRole, "pluginId"},
    };
}

} // namespace Moorline
