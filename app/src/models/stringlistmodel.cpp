/*
 * Keeps a flat list of texts for QML, where a change to the list ends in stringListChanged(). The
 * mutators change m_strings between the begin and end calls of QAbstractItemModel, or emit
 * dataChanged() after replacing a text. The constructor forwards the resulting model signals to
 * the property's notifier, so a new mutator only has to announce its change to the views.
 */
#include "stringlistmodel.h"

namespace Moorline {

namespace {

bool isTextRole(int role)
{
    return role == Qt::DisplayRole || role == Qt::EditRole;
}

} // namespace

StringListModel::StringListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    connect(this, &StringListModel::rowsRemoved, this, &StringListModel::stringListChanged);
    connect(this, &StringListModel::rowsInserted, this, &StringListModel::stringListChanged);
    connect(this, &StringListModel::rowsMoved, this, &StringListModel::stringListChanged);
    connect(this, &StringListModel::modelReset, this, &StringListModel::stringListChanged);
    connect(this, &StringListModel::dataChanged, this, &StringListModel::stringListChanged);
}

void StringListModel::setStringList(const QStringList &strings)
{
    // An equal list causes no reset, so views keep their state and a binding that writes the same
    // list back comes to rest.
    if (m_strings == strings)
        return;

    beginResetModel();
    m_strings = strings;
    endResetModel();
}

void StringListModel::append(const QString &value)
{
    // The new row's number is the old size: with three texts, first and last are both 3.
    beginInsertRows({}, m_strings.size(), m_strings.size());
    m_strings.append(value);
    endInsertRows();
}

bool StringListModel::removeAt(int index)
{
    if (!hasRow(index))
        return false;

    beginRemoveRows({}, index, index);
    m_strings.removeAt(index);
    endRemoveRows();
    return true;
}

bool StringListModel::removeOne(const QString &value)
{
    // indexOf() gives the first match, or -1, which removeAt() rejects. Removing "a" from "a",
    // "b", "a" leaves "b", "a".
    return removeAt(m_strings.indexOf(value));
}

int StringListModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, so a valid parent counts none.
    return parent.isValid() ? 0 : m_strings.size();
}

QVariant StringListModel::data(const QModelIndex &index, int role) const
{
    if (!hasRow(index.row()) || !isTextRole(role))
        return {};
    return m_strings.at(index.row());
}

bool StringListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!hasRow(index.row()) || !isTextRole(role))
        return false;

    // Writing the same text again still succeeds, but emits nothing.
    if (const QString text = value.toString(); text != m_strings.at(index.row())) {
        m_strings.replace(index.row(), text);
        Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    }
    return true;
}

Qt::ItemFlags StringListModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index).setFlag(Qt::ItemIsEditable, index.isValid());
}

QHash<int, QByteArray> StringListModel::roleNames() const
{
    return {{Qt::DisplayRole, "display"}, {Qt::EditRole, "edit"}};
}

} // namespace Moorline
