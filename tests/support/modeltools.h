#pragma once

#include <QAbstractItemModel>
#include <QStringList>

/// One text for each row: the values of the roles that QML knows by these names, joined by "|".
inline QStringList rowsOf(const QAbstractItemModel &model, const QByteArrayList &roleNames)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList values;
        for (const QByteArray &name : roleNames)
            values.append(model.index(row, 0).data(model.roleNames().key(name, -1)).toString());
        rows.append(values.join('|'));
    }
    return rows;
}
