/*
 * Makes Url values and wraps them in a QVariant, the form in which the methods return them to QML.
 */
#include "urlstatic.h"

#include "url.h"

namespace QmlJs {

QVariant UrlStatic::fromUrl(const QUrl &url) const
{
    return QVariant::fromValue(Url(url));
}

QVariant UrlStatic::fromString(const QString &str) const
{
    return QVariant::fromValue(Url(str));
}

} // namespace QmlJs
