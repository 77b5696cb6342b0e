/*
 * Checks a proxy model that sorts and filters by role name, using four fruits whose visible
 * letters show both the selection and the order. The proxy is set up either as a QML declaration
 * through declare() or by calling its setters from C++, where classBegin() and componentComplete()
 * bracket a delayed setup. Further tests change the source or its role names and remove rows
 * through the proxy. A model tester watches each proxy for inconsistent signals.
 */
#include "app/src/models/sortfiltermodel.h"
#include "tests/support/sandbox.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QStandardItemModel>

using Moorline::SortFilterModel;

namespace {

/// Shows the letters P, A, C and V, and has the roles "name" and "ripe" from the given number on.
class Fruit : public QStandardItemModel
{
public:
    // Another first role puts the same names under other numbers, which exposes a proxy that holds
    // on to a number from an earlier source.
    explicit Fruit(int firstRole = Qt::UserRole)
    {
        // This replaces the default names, so the letter has no role name and is reached by the
        // number of the display role.
        setItemRoleNames({{firstRole, "name"}, {firstRole + 1, "ripe"}});
        const auto add = [&](const QString &letter, const QString &name, bool ripe) {
            auto *item = new QStandardItem(letter);
            item->setData(name, firstRole);
            item->setData(ripe, firstRole + 1);
            // The model takes ownership of the item.
            appendRow(item);
        };
        add("P", "pear", true);
        add("A", "apple", true);
        add("C", "cherry", false);
        add("V", "avocado", false);
    }

    // Exchanges the names but not the data: afterwards "ripe" leads to the fruit's name. It fits
    // only a model built with the default first role. The reset tells attached models to look the
    // names up again.
    void swapRoleNames()
    {
        beginResetModel();
        setItemRoleNames({{Qt::UserRole, "ripe"}, {Qt::UserRole + 1, "name"}});
        endResetModel();
    }
};

QString letters(const QAbstractItemModel &model)
{
    QString result;
    for (int row = 0; row < model.rowCount(); ++row)
        result += model.index(row, 0).data().toString();
    return result;
}

} // namespace

class SortFilterModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void appliesDeclaration_data();
    void appliesDeclaration();
    void appliesNothingUntilComplete();
    void appliesLaterChangesAtOnce();
    void resolvesNamesAgainForNewOrResetSource();
    void removesRowsAsShown();

private:
    std::unique_ptr<SortFilterModel> declare(Fruit &source, const QByteArray &settings);

    QQmlEngine m_engine;
};

// The source must outlive the returned model. A declaration that cannot be created ends the whole
// program, so callers need no null check.
std::unique_ptr<SortFilterModel> SortFilterModelTest::declare(Fruit &source,
                                                              const QByteArray &settings)
{
    m_engine.rootContext()->setContextProperty("fruit", &source);
    QQmlComponent component(&m_engine);
    component.setData("import Test 1.0; SortFilterModel { sourceModel: fruit; " + settings + " }",
                      {});
    std::unique_ptr<SortFilterModel> model(qobject_cast<SortFilterModel *>(component.create()));
    if (!model)
        qFatal("%s", qPrintable(component.errorString()));
    // As a child of the model, the tester is deleted with it.
    new QAbstractItemModelTester(model.get(), model.get());
    return model;
}

void SortFilterModelTest::initTestCase()
{
    qmlRegisterType<SortFilterModel>("Test", 1, 0, "SortFilterModel");
}

void SortFilterModelTest::appliesDeclaration_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("shown");

    // By name the order is apple, avocado, cherry, pear.
    QTest::newRow("sorted") << "sortRole: 'name'"
                            << "AVCP";
    QTest::newRow("descending") << "sortRole: 'name'; sortAscending: false"
                                << "PCVA";
    // Without a sort role the direction has no effect and the source order stays.
    QTest::newRow("order without role") << "sortAscending: false"
                                        << "PACV";
    // Giving a value is enough to filter; no mode has to be set. Cherry and avocado keep their
    // source order.
    QTest::newRow("value") << "filterRole: 'ripe'; filterValue: false"
                           << "CV";
    // Value mode without a value lets every row through.
    QTest::newRow("no value") << "filterRole: 'ripe'; filterMode: 'value'"
                              << "PACV";
    // An unknown role falls back to the displayed letter, so "C" still finds the cherry.
    QTest::newRow("unknown role") << "filterRole: 'colour'; filterValue: 'C'"
                                  << "C";
    QTest::newRow("any column") << "filterKeyColumn: -1; filterValue: 'C'"
                                << "C";
    // The source has column 0 only, so nothing in column 1 can match and all rows are hidden.
    QTest::newRow("missing column") << "filterKeyColumn: 1; filterValue: 'C'"
                                    << "";
    QTest::newRow("pattern") << "filterRole: 'name'; filterMode: 'regex'; filterValue: '^a'"
                             << "AV";
    // Patterns respect case by default, and the letter is a capital C.
    QTest::newRow("pattern in other case") << "filterMode: 'regex'; filterValue: 'c'"
                                           << "";
    QTest::newRow("pattern in any case")
        << "filterMode: 'regex'; filterValue: 'c'; filterCaseSensitivity: Qt.CaseInsensitive"
        << "C";
}

void SortFilterModelTest::appliesDeclaration()
{
    QFETCH(QString, settings);
    QFETCH(QString, shown);
    Fruit source;

    QCOMPARE(letters(*declare(source, settings.toUtf8())), shown);
}

void SortFilterModelTest::appliesNothingUntilComplete()
{
    Fruit source;
    SortFilterModel model;
    const QAbstractItemModelTester tester(&model);

    // From here until componentComplete() the setters only store their values, which is why all
    // four rows still appear in source order below.
    model.classBegin();
    model.setSortRole("name");
    model.setFilterRole("ripe");
    model.setFilterValue(true);
    model.setSourceModel(&source);
    QCOMPARE(letters(model), "PACV");

    model.componentComplete();
    // Ripe are pear and apple; sorted by name they read apple, pear.
    QCOMPARE(letters(model), "AP");
}

void SortFilterModelTest::appliesLaterChangesAtOnce()
{
    Fruit source;
    // Without classBegin() nothing is held back, and each setter takes effect immediately.
    SortFilterModel model;
    const QAbstractItemModelTester tester(&model);
    model.setSourceModel(&source);

    model.setSortRole("name");
    QCOMPARE(letters(model), "AVCP");
    model.setSortAscending(false);
    QCOMPARE(letters(model), "PCVA");

    // Setting a value switches the mode to "value" by itself. Mode names are case-sensitive, so
    // "Regex" is ignored and the mode stays.
    model.setFilterValue("a");
    QCOMPARE(model.filterMode(), "value");
    model.setFilterMode("Regex");
    QCOMPARE(model.filterMode(), "value");
    // No filter role is set, so "a" is compared with the capital letters and equals none.
    QCOMPARE(letters(model), "");

    model.setFilterMode("regex");
    model.setFilterRole("name");
    // Pear, avocado and apple contain an "a", cherry does not; the descending order still holds.
    QCOMPARE(letters(model), "PVA");
    model.setFilterMode("none");
    QCOMPARE(letters(model), "PCVA");
}

void SortFilterModelTest::resolvesNamesAgainForNewOrResetSource()
{
    // Here "name" has the number Qt::UserRole + 10, in the second source Qt::UserRole. Keeping the
    // old numbers would find no data after the switch.
    Fruit first(Qt::UserRole + 10);
    Fruit second;
    const auto model = declare(first, "sortRole: 'name'; filterRole: 'ripe'; filterValue: false");
    QCOMPARE(letters(*model), "VC");

    model->setSourceModel(&second);
    QCOMPARE(letters(*model), "VC");

    // No "ripe" value equals "pear" until the swap makes that role lead to the names, so the row
    // appears only if the reset triggers a new lookup.
    model->setFilterValue("pear");
    second.swapRoleNames();
    QCOMPARE(letters(*model), "P");
}

void SortFilterModelTest::removesRowsAsShown()
{
    Fruit source;
    const auto model = declare(source, "sortRole: 'name'");
    // The model is the scope object, so a bare removeRow() in the code resolves to its method.
    const auto call = [&](const QString &code) {
        return QQmlExpression(m_engine.rootContext(), model.get(), code).evaluate();
    };

    QCOMPARE(call("removeRow(4)"), false);
    // Rows count as shown, here A, V, C, P: row 3 is the pear, which is row 0 of the source. Row 4
    // above is past the end and refused.
    QCOMPARE(call("removeRow(3)"), true);
    QCOMPARE(letters(source), "ACV");
    // The first two shown rows, A and V, are rows 0 and 2 of the source, so one call must remove
    // rows that are not adjacent there.
    QCOMPARE(call("removeRows(0, 2)"), true);
    QCOMPARE(letters(source), "C");
}

MOORLINE_TEST_MAIN(SortFilterModelTest)

#include "sortfiltermodeltest.moc"
