#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace Moorline {

/// An editable list of texts that QML creates, and can bind as a whole as well as show in a view.
class StringListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QStringList stringList READ stringList WRITE setStringList NOTIFY stringListChanged)

public:
    explicit StringListModel(QObject *parent = nullptr);

    QStringList stringList() const { return m_strings; }
    void setStringList(const QStringList &strings);

    Q_INVOKABLE void append(const QString &value);
    /// Both return whether there was such a row.
    Q_INVOKABLE bool removeAt(int index);
    Q_INVOKABLE bool removeOne(const QString &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void stringListChanged();

private:
    bool hasRow(int row) const { return row >= 0 && row < m_strings.size(); }

    QStringList m_strings;
};

} // namespace Moorline
