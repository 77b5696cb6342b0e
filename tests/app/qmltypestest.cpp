/*
 * Loads QML documents against the registered modules to establish which types a document can
 * create and which it can only receive from C++. The first test creates the creatable types, walks
 * from a daemon object to a device and its parts, and condenses the outcome into one string. The
 * second expects a refusal for each API type. Both rely on the registration done in
 * initTestCase().
 */
#include "app/src/qmltypes.h"
#include "app/src/dbus/daemonapi.h"
#include "tests/support/clienttest.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

class QmlTypesTest : public ClientTest
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Moorline::registerQmlTypes(); }

    void offersEveryTypeOfTheFourModules();
    void refusesToCreateApiObjects();
};

void QmlTypesTest::offersEveryTypeOfTheFourModules()
{
    Moorline::DaemonApi api;
    QQmlEngine engine;
    // The bindings start from this name, so it must be set before the component is created. Being
    // declared ahead of the engine, the API object also outlives it.
    engine.rootContext()->setContextProperty("daemon", &api);
    QQmlComponent component(&engine);
    // Qt Quick has a Path of its own.
    component.setData(R"(
        import QtQuick 2.15 as Quick
        import org.zeb.tethra 1.0
        import Moorline.UI 0.6
        import Moorline.Api 0.6
        import Moorline.Qml 0.6

        Quick.Item {
            DevicesModel {} NotificationsModel {} RemoteCommandsModel {} DevicesSortProxyModel {}
            RemoteSinksModel {}
            DeviceListModel {} SortFilterModel {} DevicePluginsModel {} MprisPlayersModel {}
            StringListModel {} KeyboardLayoutProvider {}
            Process {} HostAddressValidator {}
            DBusServiceWatcher { id: watcher; service: "org.zeb.tethra" }

            property DaemonApi api: daemon
            property DeviceApi device: api.getDevice("desk")
            property RemoteControlApi pointer: device.getRemoteControlApi()
            property RemoteKeyboardApi keyboard: device.getRemoteKeyboardApi()
            property RemoteCommandsApi commands: device.getRemoteCommandsApi()
            property RemoteSystemVolumeApi volume: device.getRemoteSystemVolumeApi()
            property ShareApi share: device.getShareApi()
            property PluginConfigApi config: device.getPluginConfig("moorline_share")

            property string summary: [
                device.name, watcher.registered, Humanize.bytes(1), Path.dirname("/a/b"),
                typeof Url.fromString,
                [pointer, keyboard, commands, volume, share, config].includes(null)
            ].join()
        })",
                      {});

    // The typed properties are checks in themselves: an object of the wrong type cannot be
    // assigned and leaves null, which turns the last item of the summary to true.
    const std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    // "Desk" is the device's name, while "desk" is the id used to fetch it. The closing false
    // means that none of the six API objects is null.
    QCOMPARE(root->property("summary").toString(), "Desk,true,1 B,/a,function,false");
}

void QmlTypesTest::refusesToCreateApiObjects()
{
    QQmlEngine engine;
    for (const QByteArray type :
         {"DaemonApi", "DeviceApi", "RemoteControlApi", "RemoteKeyboardApi", "RemoteCommandsApi",
          "RemoteSystemVolumeApi", "ShareApi", "PluginConfigApi"}) {
        // A new component for each type keeps the errors of one from showing up under the next.
        QQmlComponent component(&engine);
        component.setData("import Moorline.Api 0.6; " + type + " {}", {});
        // value(0) yields an empty error when the list is empty, so a type that could be created
        // fails the comparison instead of reading out of range.
        QCOMPARE(component.errors().value(0).description(),
                 "Instances are only creatable from C++.");
        // The pointer type, such as "DeviceApi*", must be known to the meta-type system by name;
        // DaemonApi is exempt from this check.
        QVERIFY(type == "DaemonApi" || QMetaType::type(type + '*') != QMetaType::UnknownType);
    }
}

MOORLINE_TEST_MAIN(QmlTypesTest)

#include "qmltypestest.moc"
