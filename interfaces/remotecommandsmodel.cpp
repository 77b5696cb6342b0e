#include "remotecommandsmodel.h"

RemoteCommandsModel::RemoteCommandsModel(QObject *parent)
    : CommandListModel(parent)
{
    connect(&m_service, &DaemonWatcher::registered, this, &RemoteCommandsModel::refreshCommandList);
    connect(&m_service, &DaemonWatcher::unregistered, this, &RemoteCommandsModel::clearCommands);
}

void RemoteCommandsModel::setDeviceId(const QString &deviceId)
{
    m_deviceId = deviceId;
    m_plugin = std::make_unique<RemoteCommandsDbusInterface>(deviceId);
    connect(m_plugin.get(), &RemoteCommandsDbusInterface::commandsChanged, this,
            &RemoteCommandsModel::refreshCommandList);

    refreshCommandList();
    Q_EMIT deviceIdChanged(deviceId);
}

void RemoteCommandsModel::refreshCommandList()
{
    if (m_plugin)
        loadJson(m_service.checkRegistered() ? m_plugin->commands() : QByteArray());
}

void RemoteCommandsModel::clearCommands()
{
    eraseCommands(0, rowCount());
}
