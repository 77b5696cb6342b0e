#include "devicespluginfilterproxymodel.h"

#include "devicesmodel.h"

bool DevicesPluginFilterProxyModel::filterAcceptsRow(int sourceRow,
                                                     const QModelIndex &sourceParent) const
{
    const QVariant value =
        sourceModel()->index(sourceRow, 0, sourceParent).data(DevicesModel::DeviceRole);
    auto *device = qobject_cast<DeviceDbusInterface *>(value.value<QObject *>());
    return device && awaitValue(device->hasPlugin(m_pluginFilter));
}
