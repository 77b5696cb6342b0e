/*
 * Registers the types that the QML interface uses, before any QML is loaded. Three modules are
 * described by the constants here, and QmlJs::registerTypes() adds the fourth. A type goes through
 * one of three helpers: QML may create it, may only name it, or also receives it as a pointer from
 * a method.
 */
#include "qmltypes.h"

#include "dbus/daemonapi.h"
#include "dbus/dbusservicewatcher.h"
#include "helper/keyboardlayoutprovider.h"
#include "interfaces/devicesmodel.h"
#include "interfaces/devicessortproxymodel.h"
#include "interfaces/notificationsmodel.h"
#include "interfaces/remotecommandsmodel.h"
#include "interfaces/remotesinksmodel.h"
#include "models/devicelistmodel.h"
#include "models/devicepluginsmodel.h"
#include "models/mprisplayersmodel.h"
#include "models/sortfiltermodel.h"
#include "models/stringlistmodel.h"
#include "qmljs/qmljs.h"

#include <QQmlEngine>

namespace Moorline {

namespace {

struct Module
{
    const char *uri;
    int major;
    int minor;
};

constexpr Module ClientModule{"org.zeb.tethra", 1, 0};
constexpr Module UiModule{"Moorline.UI", 0, 6};
constexpr Module ApiModule{"Moorline.Api", 0, 6};

template<typename T>
void registerCreatable(const Module &module, const char *name)
{
    qmlRegisterType<T>(module.uri, module.major, module.minor, name);
}

// Always registers in ApiModule. QML can name the type and reach its enums and properties, but an
// attempt to create one fails with the message below.
template<typename T>
void registerUncreatable(const char *name)
{
    qmlRegisterUncreatableType<T>(ApiModule.uri, ApiModule.major, ApiModule.minor, name,
                                  "Instances are only creatable from C++.");
}

/// For an object that QML gets as the result of a method.
template<typename T>
void registerResult(const char *name)
{
    // The name becomes, for example, "DeviceApi*", without the namespace. Qt looks up a method's
    // return type by the name written in its declaration, so the spelling has to match.
    qRegisterMetaType<T *>(QByteArray(name).append('*').constData());
    registerUncreatable<T>(name);
}

} // namespace

void registerQmlTypes()
{
    registerCreatable<DevicesModel>(ClientModule, "DevicesModel");
    registerCreatable<NotificationsModel>(ClientModule, "NotificationsModel");
    registerCreatable<RemoteCommandsModel>(ClientModule, "RemoteCommandsModel");
    registerCreatable<DevicesSortProxyModel>(ClientModule, "DevicesSortProxyModel");
    registerCreatable<RemoteSinksModel>(ClientModule, "RemoteSinksModel");

    // These are helper types of the interface itself, so they share the UI module and its version.
    registerCreatable<DeviceListModel>(UiModule, "DeviceListModel");
    registerCreatable<SortFilterModel>(UiModule, "SortFilterModel");
    registerCreatable<DevicePluginsModel>(UiModule, "DevicePluginsModel");
    registerCreatable<MprisPlayersModel>(UiModule, "MprisPlayersModel");
    registerCreatable<StringListModel>(UiModule, "StringListModel");
    registerCreatable<KeyboardLayoutProvider>(UiModule, "KeyboardLayoutProvider");

    // UI::createView() hands the one instance to QML as the context property "daemon".
    registerUncreatable<DaemonApi>("DaemonApi");
    registerResult<DeviceApi>("DeviceApi");
    registerResult<RemoteControlApi>("RemoteControlApi");
    registerResult<RemoteKeyboardApi>("RemoteKeyboardApi");
    registerResult<RemoteCommandsApi>("RemoteCommandsApi");
    registerResult<RemoteSystemVolumeApi>("RemoteSystemVolumeApi");
    registerResult<ShareApi>("ShareApi");
    registerResult<PluginConfigApi>("PluginConfigApi");
    // The one type of the Api module that QML creates itself.
    registerCreatable<DBusServiceWatcher>(ApiModule, "DBusServiceWatcher");

    // Adds the module "Moorline.Qml", whose types carry versions of their own.
    QmlJs::registerTypes();

    // Without it, the source of a proxy model cannot be declared in place.
    qmlRegisterAnonymousType<QAbstractItemModel>(UiModule.uri, UiModule.major);
}

} // namespace Moorline
