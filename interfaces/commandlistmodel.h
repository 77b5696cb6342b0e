#pragma once

#include "clientlistmodel.h"

#include <vector>

/// A list of commands, be they the peer's or our own. Both are kept as a JSON object of keys, each
/// with its "name" and "command".
class CommandListModel : public ClientListModel
{
    Q_OBJECT

public:
    enum Roles { KeyRole, NameRole, CommandRole };

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

protected:
    struct Command
    {
        QString key;
        QString name;
        QString command;
    };

    using ClientListModel::ClientListModel;

    /// Resets the model to the commands in the order of their keys. Any other text empties it.
    void loadJson(const QByteArray &json);
    QByteArray toJson() const;

    void appendCommand(const Command &command);
    void eraseCommands(int first, int count);

private:
    std::vector<Command> m_commands;
};
