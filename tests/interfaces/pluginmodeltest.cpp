#include "interfaces/pluginmodel.h"
#include "core/device.h"
#include "tests/support/clienttest.h"
#include "tests/support/modeltools.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardPaths>

#include <sys/mount.h>

class PluginModelTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void describesThePluginsOnDisk();
    void storesSwitchesWithTheDevice();
    void refusesSwitchesWithoutAKnownDevice();
    void refusesSwitchThatCannotBeStored();
    void showsSwitchAsTheDaemonReadsIt_data();
    void showsSwitchAsTheDaemonReadsIt();
};

void PluginModelTest::initTestCase()
{
    QCoreApplication::addLibraryPath(SAMPLE_PLUGINS);
}

void PluginModelTest::describesThePluginsOnDisk()
{
    PluginModel model;
    const QAbstractItemModelTester tester(&model);
    QCOMPARE(
        rowsOf(model, {"name", "isChecked", "iconName", "pluginId", "configSource", "description"}),
        QStringList("Sample|true|dialog-ok|tethra_sample||Does nothing"));

    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString page = writeFile(data + "/tethra/tethra_sample_config.qml", "Item {}");
    QCOMPARE(model.index(0).data(259), QUrl::fromLocalFile(page));
}

void PluginModelTest::storesSwitchesWithTheDevice()
{
    const QString file = daemon().deviceById("desk")->pluginsConfigFile();
    PluginModel model;
    const QAbstractItemModelTester tester(&model);
    const QSignalSpy changes(&model, &PluginModel::dataChanged);
    model.setDeviceId("desk");
    const QModelIndex sample = model.index(0);

    QVERIFY(!model.setData(sample, false, Qt::DisplayRole));
    QCOMPARE(sample.data(Qt::CheckStateRole), true);

    QVERIFY(model.setData(sample, false, Qt::CheckStateRole));
    QCOMPARE(sample.data(Qt::CheckStateRole), false);
    QCOMPARE(readFile(file), "[Plugins]\ntethra_sampleEnabled=false\n");

    QVERIFY(model.setData(sample, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(sample.data(Qt::CheckStateRole), true);
    QCOMPARE(changes.size(), 2);
}

void PluginModelTest::refusesSwitchesWithoutAKnownDevice()
{
    PluginModel model;
    QVERIFY(!model.setData(model.index(0), false, Qt::CheckStateRole));

    model.setDeviceId("desk");
    QVERIFY(model.setData(model.index(0), false, Qt::CheckStateRole));
    model.setDeviceId("nobody");
    QVERIFY(!model.setData(model.index(0), false, Qt::CheckStateRole));
    QCOMPARE(model.index(0).data(Qt::CheckStateRole), true);
}

void PluginModelTest::refusesSwitchThatCannotBeStored()
{
    const QString file = daemon().deviceById("desk")->pluginsConfigFile();
    PluginModel model;
    model.setDeviceId("desk");
    QVERIFY(model.setData(model.index(0), true, Qt::CheckStateRole));
    const QByteArray stored = readFile(file);
    const QSignalSpy changes(&model, &PluginModel::dataChanged);

    const QByteArray folder = QFileInfo(file).absolutePath().toLocal8Bit();
    QCOMPARE(::mount(folder, folder, nullptr, MS_BIND, nullptr), 0);
    QCOMPARE(::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    const bool isStored = model.setData(model.index(0), false, Qt::CheckStateRole);
    const QVariant shown = model.index(0).data(Qt::CheckStateRole);
    ::umount2(folder, MNT_DETACH);

    QVERIFY(!isStored);
    QCOMPARE(shown, true);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(readFile(file), stored);
}

void PluginModelTest::showsSwitchAsTheDaemonReadsIt_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("isOn");

    // As an editor or another program may have written them.
    QTest::newRow("true") << QByteArray("true") << true;
    QTest::newRow("True") << QByteArray("True") << true;
    QTest::newRow("1") << QByteArray("1") << true;
    QTest::newRow("yes") << QByteArray("yes") << true;
    QTest::newRow("on") << QByteArray("on") << true;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("off") << QByteArray("off") << false;
    QTest::newRow("2") << QByteArray("2") << true;
    QTest::newRow("no") << QByteArray("no") << false;
}

void PluginModelTest::showsSwitchAsTheDaemonReadsIt()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, isOn);
    Device *desk = daemon().deviceById("desk");
    writeFile(desk->pluginsConfigFile(), "[Plugins]\ntethra_sampleEnabled=" + stored + '\n');
    PluginModel model;
    model.setDeviceId("desk");

    QCOMPARE(desk->isPluginEnabled("tethra_sample"), isOn);
    QCOMPARE(model.index(0).data(Qt::CheckStateRole), isOn);
}

MOORLINE_TEST_MAIN(PluginModelTest)

#include "pluginmodeltest.moc"
