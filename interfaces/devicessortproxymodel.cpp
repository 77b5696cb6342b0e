#include "devicessortproxymodel.h"

#include "devicesmodel.h"

DevicesSortProxyModel::DevicesSortProxyModel(DevicesModel *model)
    : QSortFilterProxyModel(model)
{
    setSourceModel(model);
    setSortRole(DevicesModel::StatusModelRole);
    sort(0);
}

bool DevicesSortProxyModel::filterAcceptsRow(int /*sourceRow*/,
                                             const QModelIndex & /*sourceParent*/) const
{
    return true;
}

bool DevicesSortProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (!qobject_cast<DevicesModel *>(sourceModel()))
        return QSortFilterProxyModel::lessThan(left, right);

    const int leftStatus = left.data(DevicesModel::StatusModelRole).toInt();
    const int rightStatus = right.data(DevicesModel::StatusModelRole).toInt();
    if (leftStatus != rightStatus)
        return leftStatus > rightStatus;

    return left.data(DevicesModel::NameModelRole).toString()
         > right.data(DevicesModel::NameModelRole).toString();
}
