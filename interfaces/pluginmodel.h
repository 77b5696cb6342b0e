#pragma once

#include "clientlistmodel.h"

#include <KPluginMetaData>
#include <QVector>

/// The plugins that are installed on disk, with their switches in one device's configuration file,
/// which is read afresh for each switch, so that what it shows is what is stored. Without a known
/// device, the switches show their defaults and cannot be changed.
class PluginModel : public ClientListModel
{
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId)

public:
    enum ExtraRoles { IconRole = Qt::UserRole + 1, IdRole, ConfigSourceRole, DescriptionRole };
    Q_ENUM(ExtraRoles)

    explicit PluginModel(QObject *parent = nullptr);

    QString deviceId() const { return m_deviceId; }
    /// Announces no change, so set it before a view reads the switches.
    void setDeviceId(const QString &deviceId);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    /// Never emitted.
    void deviceIdChanged(const QString &value);

private:
    bool isEnabled(const KPluginMetaData &plugin) const;

    const QVector<KPluginMetaData> m_plugins;
    QString m_deviceId;
    /// Empty without a known device.
    QString m_switchesFile;
};
