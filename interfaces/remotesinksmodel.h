#pragma once

#include "clientlistmodel.h"
#include "daemonwatcher.h"
#include "dbusinterfaces.h"

#include <memory>
#include <vector>

/// The audio outputs of one peer. QML creates and owns it.
class RemoteSinksModel : public ClientListModel
{
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)

public:
    enum Roles { NameRole, DescriptionRole, MaxVolumeRole, VolumeRole, MutedRole };

    explicit RemoteSinksModel(QObject *parent = nullptr);

    QString deviceId() const { return m_deviceId; }
    void setDeviceId(const QString &deviceId);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    /// Asks the peer for a volume or a mute state. The row changes when the peer reports it.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void deviceIdChanged(const QString &value);

private Q_SLOTS:
    void refreshSinkList();

private:
    struct Sink
    {
        QString name;
        QString description;
        int maxVolume = 0;
        int volume = 0;
        bool muted = false;
    };

    /// Makes the wrapper of the device's plugin afresh.
    void connectPlugin();
    template<typename T>
    void updateSink(const QString &name, Roles role, T Sink::*field, T value);

    DaemonWatcher m_service;
    std::unique_ptr<RemoteSystemVolumeDbusInterface> m_plugin;
    std::vector<Sink> m_sinks;
    QString m_deviceId;
};
