#pragma once

#include <QObject>
#include <QUrl>
#include <QVariant>

namespace QmlJs {

/// The singleton "Url", which makes Url values. It belongs to the QML engine.
class UrlStatic : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE QVariant fromUrl(const QUrl &url) const;
    Q_INVOKABLE QVariant fromString(const QString &str) const;
};

} // namespace QmlJs
