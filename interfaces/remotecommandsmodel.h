#pragma once

#include "commandlistmodel.h"
#include "daemonwatcher.h"
#include "dbusinterfaces.h"

#include <memory>

/// The commands that one peer offers to run. QML creates and owns it.
class RemoteCommandsModel : public CommandListModel
{
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)

public:
    explicit RemoteCommandsModel(QObject *parent = nullptr);

    QString deviceId() const { return m_deviceId; }
    void setDeviceId(const QString &deviceId);

Q_SIGNALS:
    void deviceIdChanged(const QString &value);

private Q_SLOTS:
    void refreshCommandList();
    void clearCommands();

private:
    /// Makes the wrapper of the device's plugin afresh.
    void connectPlugin();

    DaemonWatcher m_service;
    std::unique_ptr<RemoteCommandsDbusInterface> m_plugin;
    QString m_deviceId;
};
