#include "commandsmodel.h"

#include "core/bustools.h"

#include <QUuid>

namespace {

constexpr char PluginId[] = "tethra_runcommand";
constexpr char CommandsKey[] = "commands";

} // namespace

CommandsModel::CommandsModel(QObject *parent)
    : CommandListModel(parent)
{
    m_config.setPluginName(PluginId);
}

void CommandsModel::setDeviceId(const QString &deviceId)
{
    m_config.setDeviceId(deviceId);
    refreshCommandList();
    Q_EMIT deviceIdChanged(deviceId);
}

void CommandsModel::addCommand(const QString &name, const QString &command)
{
    QString key = QUuid::createUuid().toString();
    BusTools::sanitizeId(key);
    appendCommand({key, name, command});
    saveCommands();
}

void CommandsModel::removeCommand(int index)
{
    if (!hasRow(index))
        return;
    eraseCommands(index, 1);
    saveCommands();
}

void CommandsModel::refreshCommandList()
{
    // An emptied id leaves the settings of the previous device open.
    loadJson(deviceId().isEmpty() ? QByteArray() : m_config.getByteArray(CommandsKey, {}));
}

void CommandsModel::saveCommands()
{
    if (!deviceId().isEmpty())
        m_config.set(CommandsKey, toJson());
}
