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

MOORLINE_TEST_MAIN(PluginModelTest)

#include "pluginmodeltest.moc"
