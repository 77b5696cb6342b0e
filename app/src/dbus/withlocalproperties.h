#pragma once

#include <QMetaObject>

namespace Moorline {

/// A base class for a proxy with properties that the remote object does not have.
///
/// A D-Bus proxy turns the reading of any property into a call on the bus, even when a subclass
/// declared it with a getter of its own. This leaves the properties of subclasses to them.
template<typename Proxy>
class WithLocalProperties : public Proxy
{
public:
    using Proxy::Proxy;

    int qt_metacall(QMetaObject::Call call, int id, void **arguments) override
    {
        const int remoteCount = Proxy::staticMetaObject.propertyCount();
        if (call == QMetaObject::ReadProperty && id >= remoteCount)
            return id - remoteCount;
        return Proxy::qt_metacall(call, id, arguments);
    }
};

} // namespace Moorline
