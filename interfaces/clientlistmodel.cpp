#include "clientlistmodel.h"

ClientListModel::ClientListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    connect(this, &ClientListModel::rowsInserted, this, &ClientListModel::rowsChanged);
    connect(this, &ClientListModel::rowsRemoved, this, &ClientListModel::rowsChanged);
}

QHash<int, QByteArray>
ClientListModel::standardRoleNamesWith(const QHash<int, QByteArray> &names) const
{
    QHash<int, QByteArray> all = QAbstractListModel::roleNames();
    all.insert(names);
    return all;
}
