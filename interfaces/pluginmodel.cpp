#include "pluginmodel.h"

#include "core/pluginswitches.h"
#include "dbusinterfaces.h"

#include <KLocalizedString>
#include <QStandardPaths>
#include <QUrl>

namespace {

constexpr char PluginFolder[] = "tethra/";

QUrl configSource(const KPluginMetaData &plugin)
{
    const QString file = QStringLiteral("tethra/%1_config.qml").arg(plugin.pluginId());
    return QUrl::fromLocalFile(QStandardPaths::locate(QStandardPaths::GenericDataLocation, file));
}

} // namespace

PluginModel::PluginModel(QObject *parent)
    : ClientListModel(parent)
    , m_plugins(KPluginMetaData::findPlugins(PluginFolder))
{
}

void PluginModel::setDeviceId(const QString &deviceId)
{
    if (m_deviceId == deviceId)
        return;
    m_deviceId = deviceId;

    // An unknown device has no file, and an empty name would open the application's own.
    m_switchesFile = awaitValue(DeviceDbusInterface(deviceId).pluginsConfigFile());
}

int PluginModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_plugins.size();
}

QVariant PluginModel::data(const QModelIndex &index, int role) const
{
    if (!hasRow(index.row()))
        return {};

    const KPluginMetaData &plugin = m_plugins.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return plugin.name();
    case Qt::CheckStateRole:
        return isEnabled(plugin);
    case IconRole:
        return plugin.iconName();
    case IdRole:
        return plugin.pluginId();
    case ConfigSourceRole:
        return configSource(plugin);
    case DescriptionRole:
        return plugin.description();
    default:
        return {};
    }
}

bool PluginModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Each switch is stored as it is set, so that there is nothing else to write.
    if (!hasRow(index.row()) || m_switchesFile.isEmpty() || role != Qt::CheckStateRole)
        return false;

    const KPluginMetaData &plugin = m_plugins.at(index.row());
    // A view passes Qt::Checked, which would be stored as "2" and read back as off.
    const StoreResult stored = PluginSwitches::store(
        m_switchesFile, i18n("the switch of %1", plugin.name()), plugin.pluginId(), value.toBool());
    if (!stored)
        return false;
    Q_EMIT dataChanged(index, index);
    return true;
}

QHash<int, QByteArray> PluginModel::roleNames() const
{
    return standardRoleNamesWith({
        {Qt::DisplayRole, "name"},
        {Qt::CheckStateRole, "isChecked"},
        {IconRole, "iconName"},
        {IdRole, "pluginId"},
        {ConfigSourceRole, "configSource"},
        {DescriptionRole, "description"},
    });
}

bool PluginModel::isEnabled(const KPluginMetaData &plugin) const
{
    if (m_switchesFile.isEmpty())
        return plugin.isEnabledByDefault();
    // As the daemon reads them, which runs the plugin by them.
    return PluginSwitches::isEnabled(m_switchesFile, plugin);
}
