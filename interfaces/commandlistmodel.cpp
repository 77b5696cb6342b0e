#include "commandlistmodel.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr char NameKey[] = "name";
constexpr char CommandKey[] = "command";

} // namespace

int CommandListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_commands.size());
}

QVariant CommandListModel::data(const QModelIndex &index, int role) const
{
    if (!hasRow(index.row()))
        return {};

    const Command &command = m_commands[index.row()];
    switch (role) {
    case KeyRole:
        return command.key;
    case NameRole:
        return command.name;
    case CommandRole:
        return command.command;
    default:
        return {};
    }
}

QHash<int, QByteArray> CommandListModel::roleNames() const
{
    return standardRoleNamesWith({{KeyRole, "key"}, {NameRole, "name"}, {CommandRole, "command"}});
}

void CommandListModel::loadJson(const QByteArray &json)
{
    const QJsonObject commands = QJsonDocument::fromJson(json).object();

    beginResetModel();
    m_commands.clear();
    for (const QString &key : commands.keys()) {
        const QJsonValue entry = commands[key];
        m_commands.push_back({key, entry[NameKey].toString(), entry[CommandKey].toString()});
    }
    endResetModel();
}

QByteArray CommandListModel::toJson() const
{
    QJsonObject commands;
    for (const Command &command : m_commands)
        commands[command.key] = QJsonObject{{NameKey, command.name}, {CommandKey, command.command}};
    return QJsonDocument(commands).toJson(QJsonDocument::Compact);
}

void CommandListModel::appendCommand(const Command &command)
{
    beginInsertRows({}, rowCount(), rowCount());
    m_commands.push_back(command);
    endInsertRows();
}

void CommandListModel::eraseCommands(int first, int count)
{
    eraseRows(m_commands, first, count);
}
