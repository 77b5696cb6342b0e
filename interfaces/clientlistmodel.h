#pragma once

#include <QAbstractListModel>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <vector>

/// What the flat lists of this folder have in common.
class ClientListModel : public QAbstractListModel
{
    Q_OBJECT

Q_SIGNALS:
    /// After rows were inserted or removed, but not after a reset.
    void rowsChanged();

protected:
    explicit ClientListModel(QObject *parent);

    bool hasRow(int row) const { return row >= 0 && row < rowCount(); }
    /// The standard role names, with these added or put in their place.
    QHash<int, QByteArray> standardRoleNamesWith(const QHash<int, QByteArray> &names) const;

    /// The number of the first row that matches, or -1.
    template<typename Row, typename Predicate>
    static int findRow(const std::vector<Row> &rows, Predicate matches)
    {
        const auto found = std::find_if(rows.cbegin(), rows.cend(), matches);
        return found == rows.cend() ? -1 : int(found - rows.cbegin());
    }

    /// Has appendRow() add one row at the end for each of the ids.
    template<typename AppendRow>
    void appendRows(const QStringList &ids, AppendRow appendRow)
    {
        if (ids.isEmpty())
            return;

        beginInsertRows({}, rowCount(), rowCount() + ids.size() - 1);
        for (const QString &id : ids)
            appendRow(id);
        endInsertRows();
    }

    /// Removes rows from the container that holds them. It destroys them only after the views have
    /// let go, since a row may be an object that a view refers to.
    template<typename Row>
    void eraseRows(std::vector<Row> &rows, int first, int count)
    {
        if (count == 0)
            return;

        beginRemoveRows({}, first, first + count - 1);
        const auto begin = rows.begin() + first;
        const std::vector<Row> removed(std::make_move_iterator(begin),
                                       std::make_move_iterator(begin + count));
        rows.erase(begin, begin + count);
        endRemoveRows();
    }
};
