#include "remotecommandsmodel.h"

RemoteCommandsModel::RemoteCommandsModel(QObject *parent)
    : CommandListModel(parent)
{
    connect(&m_service, &DaemonWatcher::registered, this, [this] {
        if (m_plugin)
            connectPlugin();
        refreshCommandList();
    });
    connect(&m_service, &DaemonWatcher::unregistered, this, &RemoteCommandsModel::clearCommands);
}

void RemoteCommandsModel::setDeviceId(const QString &deviceId)
{
    m_deviceId = deviceId;
    connectPlugin();
    refreshCommandList();
    Q_EMIT deviceIdChanged(deviceId);
}

void RemoteCommandsModel::connectPlugin()
{
    m_plugin = std::make_unique<RemoteCommandsDbusInterface>(m_deviceId);
    connect(m_plugin.get(), &RemoteCommandsDbusInterface::commandsChanged, this,
            &RemoteCommandsModel::refreshCommandList);
}

void RemoteCommandsModel::refreshCommandList()
{
    if (m_plugin)
        loadJson(m_service.checkValid(m_plugin.get()) ? m_plugin->commands() : QByteArray());
}

void RemoteCommandsModel::clearCommands()
{
    eraseCommands(0, rowCount());
}
