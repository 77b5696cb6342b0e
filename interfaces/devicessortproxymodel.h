#pragma once

#include <QSortFilterProxyModel>

class DevicesModel;

/// Orders a DevicesModel for display: reachable devices before the others, paired ones first among
/// each, and then by descending name.
class DevicesSortProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    /// The model is both the source and the parent.
    explicit DevicesSortProxyModel(DevicesModel *model = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};
