/*
 * Tests an editable model of strings by what it announces as well as by what it holds. Before each
 * test, init() builds a model holding "a" and "b" and connects a recorder that notes the joined
 * list at the moment of each stringListChanged signal. Comparing those notes shows the number of
 * signals, their order, and that the list was already up to date when each was sent.
 */
#include "app/src/models/stringlistmodel.h"
#include "tests/support/sandbox.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using Moorline::StringListModel;

class StringListModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void announcesEachChangeOnceItIsComplete();
    void staysSilentWhenNothingChanges();
    void editsRow();

private:
    std::unique_ptr<StringListModel> m_model;
    QStringList m_announced;
};

void StringListModelTest::init()
{
    m_model = std::make_unique<StringListModel>();
    new QAbstractItemModelTester(m_model.get(), m_model.get());
    m_model->setStringList({"a", "b"});

    // Recording starts after the list is filled, so the setup does not count as a change.
    m_announced.clear();
    connect(m_model.get(), &StringListModel::stringListChanged, this,
            [this] { m_announced.append(m_model->stringList().join("")); });
}

void StringListModelTest::announcesEachChangeOnceItIsComplete()
{
    m_model->setStringList({"b", "a"});
    m_model->append("b");
    // Only the first match goes: "bab" becomes "ab".
    QVERIFY(m_model->removeOne("b"));
    QVERIFY(m_model->removeAt(1));
    QVERIFY(m_model->removeAt(0));
    m_model->append("c");

    QCOMPARE(m_announced, QStringList({"ba", "bab", "ab", "a", "", "c"}));
}

void StringListModelTest::staysSilentWhenNothingChanges()
{
    m_model->setStringList({"a", "b"});
    QVERIFY(!m_model->removeAt(-1));
    QVERIFY(!m_model->removeAt(2));
    QVERIFY(!m_model->removeOne("A"));
    // Writing the value already there succeeds but announces nothing, whereas a wrong role or row
    // is refused.
    QVERIFY(m_model->setData(m_model->index(0), "a", Qt::EditRole));
    QVERIFY(!m_model->setData(m_model->index(0), "x", Qt::DecorationRole));
    QVERIFY(!m_model->setData(m_model->index(2), "x", Qt::EditRole));

    QCOMPARE(m_announced, QStringList());
    QCOMPARE(m_model->stringList(), QStringList({"a", "b"}));
}

void StringListModelTest::editsRow()
{
    const QModelIndex row = m_model->index(1);
    const QSignalSpy changes(m_model.get(), &StringListModel::dataChanged);
    QVERIFY(row.flags().testFlag(Qt::ItemIsEditable));

    // The number is stored as the text "42". If the role name were missing, -1 would make the edit
    // fail.
    QVERIFY(m_model->setData(row, 42, m_model->roleNames().key("edit", -1)));

    QCOMPARE(m_announced, QStringList({"a42"}));
    QCOMPARE(row.data(m_model->roleNames().key("display", -1)), "42");
    QCOMPARE(row.data(Qt::EditRole), "42");
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0][0].toModelIndex(), row);
    // Both roles show the same string, so one edit must report both.
    QCOMPARE(changes[0][2].value<QVector<int>>(), QVector<int>({Qt::DisplayRole, Qt::EditRole}));
}

MOORLINE_TEST_MAIN(StringListModelTest)

#include "stringlistmodeltest.moc"
