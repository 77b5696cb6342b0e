/*
 * Registers the helpers with QML under one module name. The version of each is the lowest import
 * that sees it: an import of 0.3 gets Url and Humanize, but not Process, which needs 0.4.
 */
#include "qmljs.h"

#include "hostaddressvalidator.h"
#include "humanize.h"
#include "pathstatic.h"
#include "process.h"
#include "url.h"
#include "urlstatic.h"

#include <QQmlEngine>

namespace QmlJs {

namespace {

constexpr char Module[] = "Moorline.Qml";

// The engine calls this when the singleton is first used and then owns the object, so it gets no
// parent.
template<typename Singleton>
QObject *create(QQmlEngine * /*engine*/, QJSEngine * /*scriptEngine*/)
{
    return new Singleton;
}

} // namespace

void registerTypes()
{
    qRegisterMetaType<Url>();

    qmlRegisterSingletonType<UrlStatic>(Module, 0, 3, "Url", create<UrlStatic>);
    qmlRegisterSingletonType<Humanize>(Module, 0, 3, "Humanize", create<Humanize>);
    qmlRegisterType<Process>(Module, 0, 4, "Process");
    qmlRegisterSingletonType<PathStatic>(Module, 0, 4, "Path", create<PathStatic>);
    qmlRegisterType<HostAddressValidator>(Module, 0, 6, "HostAddressValidator");
}

} // namespace QmlJs
