/*
 * Translates role names and filter settings into what QSortFilterProxyModel works with. The
 * setters store their value and then run update steps, which do nothing while a QML declaration is
 * still being read; componentComplete then runs them all. For an object made outside QML
 * m_complete stays true, so its setters take effect at once. Filtering by equality is done here,
 * while filtering by pattern is left to the base class.
 */
#include "sortfiltermodel.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace Moorline {

namespace {

/// Indexed by SortFilterModel::FilterMode.
constexpr std::array FilterModeNames{"none", "value", "regex"};

} // namespace

SortFilterModel::SortFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // The same names may stand for other numbers afterwards.
    connect(this, &SortFilterModel::sourceModelChanged, this, &SortFilterModel::updateRoles);
    connect(this, &SortFilterModel::modelReset, this, &SortFilterModel::updateRoles);
}

QString SortFilterModel::filterMode() const
{
    return QString::fromLatin1(FilterModeNames.at(m_filterMode));
}

void SortFilterModel::setFilterMode(const QString &name)
{
    // The position in the array becomes the enum value: regex is at 2, which is RegexFilter. Both
    // must therefore keep the same order.
    const auto found = std::find(FilterModeNames.cbegin(), FilterModeNames.cend(), name.toUtf8());
    if (found == FilterModeNames.cend() || name == filterMode())
        return;

    m_filterMode = static_cast<FilterMode>(found - FilterModeNames.cbegin());
    updateFilter();
}

void SortFilterModel::setFilterValue(const QVariant &value)
{
    if (m_filterValue == value)
        return;

    m_filterValue = value;
    // A mode of regex is kept, and the value then serves as the pattern.
    if (m_filterMode == NoFilter)
        m_filterMode = ValueFilter;
    updateFilter();
}

void SortFilterModel::setFilterRole(const QString &name)
{
    if (m_filterRole == name)
        return;

    m_filterRole = name;
    updateRoles();
}

void SortFilterModel::setSortRole(const QString &name)
{
    if (m_sortRole == name)
        return;

    m_sortRole = name;
    updateRoles();
    // A role alone does not make the base class start sorting.
    updateSorting();
}

void SortFilterModel::setSortAscending(bool ascending)
{
    if (m_sortAscending == ascending)
        return;

    m_sortAscending = ascending;
    updateSorting();
}

bool SortFilterModel::removeRow(int row)
{
    return removeRows(row, 1);
}

bool SortFilterModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // The rows are those of this model; the base class maps them to the source's rows before it
    // removes them.
    return QSortFilterProxyModel::removeRows(row, count, parent);
}

void SortFilterModel::classBegin()
{
    m_complete = false;
}

void SortFilterModel::componentComplete()
{
    m_complete = true;
    // Roles come first, so that filtering and sorting work with the resolved numbers.
    updateRoles();
    updateFilter();
    updateSorting();
}

bool SortFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    switch (m_filterMode) {
    case NoFilter:
        break;
    case ValueFilter:
        // Until a declaration is complete, or without a valid value, all rows pass.
        return !m_complete || !m_filterValue.isValid() || hasFilterValue(sourceRow, sourceParent);
    case RegexFilter:
        return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    }
    return true;
}

int SortFilterModel::roleNumber(const QString &name) const
{
    return roleNames().key(name.toLatin1(), Qt::DisplayRole);
}

bool SortFilterModel::hasFilterValue(int sourceRow, const QModelIndex &sourceParent) const
{
    // As with a pattern, a negative key column stands for any column.
    const int keyColumn = filterKeyColumn();
    // With a key column of -1 and three columns the loop checks 0 to 2; with a key column of 1 it
    // checks only that one.
    const int last = keyColumn < 0 ? sourceModel()->columnCount(sourceParent) - 1 : keyColumn;
    for (int column = std::max(keyColumn, 0); column <= last; ++column) {
        const QModelIndex cell = sourceModel()->index(sourceRow, column, sourceParent);
        if (cell.data(QSortFilterProxyModel::filterRole()) == m_filterValue)
            return true;
    }
    return false;
}

void SortFilterModel::updateRoles()
{
    if (!m_complete)
        return;

    QSortFilterProxyModel::setSortRole(roleNumber(m_sortRole));
    QSortFilterProxyModel::setFilterRole(roleNumber(m_filterRole));
}

void SortFilterModel::updateFilter()
{
    if (!m_complete)
        return;

    if (m_filterMode == RegexFilter) {
        // The expression carries the case sensitivity, which a new one would otherwise lose.
        const auto options = filterCaseSensitivity() == Qt::CaseInsensitive
                               ? QRegularExpression::CaseInsensitiveOption
                               : QRegularExpression::NoPatternOption;
        setFilterRegularExpression(QRegularExpression(m_filterValue.toString(), options));
    }
    // The base class knows nothing of m_filterMode and m_filterValue, so it must be told to ask
    // filterAcceptsRow again.
    invalidateFilter();
}

void SortFilterModel::updateSorting()
{
    // Without the name of a sort role no sort is started.
    if (m_complete && !m_sortRole.isEmpty())
        sort(0, m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

} // namespace Moorline
