#pragma once

#include <QVariantMap>

/// Turns the icon of a notification into the bytes of a PNG, which are empty if there is no usable
/// icon. Any program on the bus can name the file or describe the pixels, so neither is trusted.
namespace NotificationIcon {

/// From the foremost source that the notification has, whether or not that one is usable.
QByteArray find(const QString &appIcon, const QVariantMap &hints);

/// The name is that of a theme icon, a path or a "file:" URL.
QByteArray iconForIconName(const QString &name);
/// The value is a QDBusArgument that holds the notification standard's image structure.
QByteArray iconForImageData(const QVariant &value);

} // namespace NotificationIcon
