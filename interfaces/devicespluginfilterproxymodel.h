#pragma once

#include "devicessortproxymodel.h"

/// The sorted devices that have a given plugin loaded.
class DevicesPluginFilterProxyModel : public DevicesSortProxyModel
{
    Q_OBJECT
    Q_PROPERTY(QString pluginFilter READ pluginFilter WRITE setPluginFilter)

public:
    using DevicesSortProxyModel::DevicesSortProxyModel;

    QString pluginFilter() const { return m_pluginFilter; }
    /// Takes effect the next time that rows are filtered.
    void setPluginFilter(const QString &pluginId) { m_pluginFilter = pluginId; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_pluginFilter;
};
