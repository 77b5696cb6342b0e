#pragma once

#include <QObject>

namespace QmlJs {

/// The singleton "Path". It belongs to the QML engine.
class PathStatic : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// The folder that holds the file; "." for a bare name.
    Q_INVOKABLE QString dirname(const QString &path) const;
};

} // namespace QmlJs
