#pragma once

#include <QQmlParserStatus>
#include <QSortFilterProxyModel>

namespace Moorline {

/// Sorts and filters any model by the names of its roles, which is how QML knows them. QML creates
/// it; the settings of a declaration take effect together, once the source model is there too.
class SortFilterModel : public QSortFilterProxyModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString filterMode READ filterMode WRITE setFilterMode)
    Q_PROPERTY(QVariant filterValue READ filterValue WRITE setFilterValue)
    Q_PROPERTY(QString filterRole READ filterRole WRITE setFilterRole)
    Q_PROPERTY(QString sortRole READ sortRole WRITE setSortRole)
    Q_PROPERTY(bool sortAscending READ sortAscending WRITE setSortAscending)

public:
    explicit SortFilterModel(QObject *parent = nullptr);

    /// "none", "value" or "regex". Any other name is ignored.
    QString filterMode() const;
    void setFilterMode(const QString &name);

    /// What rows must equal, or the pattern that they must match. Turns "none" into "value".
    QVariant filterValue() const { return m_filterValue; }
    void setFilterValue(const QVariant &value);

    /// A name that the source does not know stands for the display role.
    QString filterRole() const { return m_filterRole; }
    void setFilterRole(const QString &name);
    QString sortRole() const { return m_sortRole; }
    void setSortRole(const QString &name);

    bool sortAscending() const { return m_sortAscending; }
    void setSortAscending(bool ascending);

    /// These remove from the source model; QML cannot call those of the base class.
    Q_INVOKABLE bool removeRow(int row);
    Q_INVOKABLE bool removeRows(int row, int count, const QModelIndex &parent = {}) override;

    void classBegin() override;
    void componentComplete() override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    enum FilterMode { NoFilter, ValueFilter, RegexFilter };

    int roleNumber(const QString &name) const;
    bool hasFilterValue(int sourceRow, const QModelIndex &sourceParent) const;
    void updateRoles();
    void updateFilter();
    void updateSorting();

    FilterMode m_filterMode = NoFilter;
    QVariant m_filterValue;
    QString m_filterRole;
    QString m_sortRole;
    bool m_sortAscending = true;
    bool m_complete = true;
};

} // namespace Moorline
