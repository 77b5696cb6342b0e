#pragma once

#include "commandlistmodel.h"
#include "core/tethrapluginconfig.h"

/// Edits the commands that one peer may run on this device. It reads them when the device id is
/// set, and does not follow what others store afterwards.
class CommandsModel : public CommandListModel
{
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)

public:
    explicit CommandsModel(QObject *parent = nullptr);

    QString deviceId() const { return m_config.deviceId(); }
    void setDeviceId(const QString &deviceId);

    Q_INVOKABLE void addCommand(const QString &name, const QString &command);
    Q_INVOKABLE void removeCommand(int index);

Q_SIGNALS:
    void deviceIdChanged(const QString &value);

private Q_SLOTS:
    void refreshCommandList();

private:
    void saveCommands();

    TethraPluginConfig m_config;
};
