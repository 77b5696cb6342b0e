#pragma once

#include "app/src/dbus/deviceapi.h"

#include <KPluginMetaData>
#include <QAbstractListModel>
#include <QPointer>
#include <QVector>

namespace Moorline {

/// Every feature plugin of the program, with its switch for one device. QML creates and owns both
/// the model and the device.
class DevicePluginsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Moorline::DeviceApi *device READ device WRITE setDevice NOTIFY deviceChanged)

public:
    enum Roles {
        NameRole = Qt::DisplayRole,
        EnabledRole = Qt::CheckStateRole,
        DescriptionRole = Qt::UserRole,
        IconUrlRole,
        IdRole,
    };

    explicit DevicePluginsModel(QObject *parent = nullptr);

    DeviceApi *device() const { return m_device; }
    void setDevice(DeviceApi *device);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    /// Announces no change: a view sees the new state when it reads the row again.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void deviceChanged();

private:
    bool hasRow(int row) const { return row >= 0 && row < m_plugins.size(); }

    QPointer<DeviceApi> m_device;
    QVector<KPluginMetaData> m_plugins;
};

} // namespace Moorline
