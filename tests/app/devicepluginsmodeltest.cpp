#include "app/src/models/devicepluginsmodel.h"
#include "core/device.h"
#include "core/pluginloader.h"
#include "tests/support/clienttest.h"

#include <QSignalSpy>

using namespace Moorline;

namespace {

QModelIndex pluginIndex(const DevicePluginsModel &model, const QString &id)
{
    return model.match(model.index(0), 258, id, 1, Qt::MatchExactly).value(0);
}

} // namespace

class DevicePluginsModelTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void listsTheFeaturePlugins();
    void switchesAPlugin();
    void letsGoOfADeletedDevice();
};

void DevicePluginsModelTest::listsTheFeaturePlugins()
{
    const DevicePluginsModel model;
    const QHash<int, QByteArray> names{{0, "pluginName"},
                                       {10, "pluginEnabled"},
                                       {256, "pluginDescription"},
                                       {257, "pluginIconUrl"},
                                       {258, "pluginId"}};
    QCOMPARE(model.roleNames(), names);

    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.index(row).data(258).toString());
    QCOMPARE(ids, PluginLoader::instance()->pluginIds());

    const QModelIndex ping = pluginIndex(model, "tethra_ping");
    QCOMPARE(ping.data(0), "Ping");
    QCOMPARE(ping.data(256), "Send and receive pings");
    QCOMPARE(ping.data(257), "dialog-ok");
    QCOMPARE(int(ping.flags()), 177);
    QCOMPARE(model.rowCount(ping), 0);
    QVERIFY(!model.data({}, 0).isValid());
}

void DevicePluginsModelTest::switchesAPlugin()
{
    const Device *device = daemon().deviceById("desk");
    DeviceApi api("desk");
    DevicePluginsModel model;
    model.setDevice(&api);
    const QModelIndex ping = pluginIndex(model, "tethra_ping");
    QCOMPARE(ping.data(10), true);

    QVERIFY(!model.setData(ping, false, 0));
    QVERIFY(!model.setData({}, false, 10));
    QVERIFY(model.setData(ping, true, 10));
    QCOMPARE(readFile(device->pluginsConfigFile()), "");

    for (const bool enabled : {false, true}) {
        QVERIFY(model.setData(ping, enabled, 10));
        QCOMPARE(device->hasPlugin("tethra_ping"), enabled);
        QCOMPARE(ping.data(10), enabled);
    }
}

void DevicePluginsModelTest::letsGoOfADeletedDevice()
{
    auto first = std::make_unique<DeviceApi>("desk");
    auto second = std::make_unique<DeviceApi>("desk");
    DevicePluginsModel model;
    const QSignalSpy changes(&model, &DevicePluginsModel::deviceChanged);
    const QSignalSpy resets(&model, &DevicePluginsModel::modelReset);

    model.setDevice(first.get());
    model.setDevice(second.get());
    model.setDevice(second.get());
    first.reset();
    QCOMPARE(model.device(), second.get());

    // A view may read while the device is being destroyed.
    connect(&model, &DevicePluginsModel::modelAboutToBeReset, this,
            [&model] { QCOMPARE(model.index(0).data(10), false); });
    second.reset();
    QCOMPARE(model.device(), nullptr);
    QCOMPARE(changes.size(), 4);
    QCOMPARE(resets.size(), 4);
    QVERIFY(!model.setData(model.index(0), true, 10));
}

MOORLINE_TEST_MAIN(DevicePluginsModelTest)

#include "devicepluginsmodeltest.moc"
