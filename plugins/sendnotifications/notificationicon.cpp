#include "notificationicon.h"

#include "pluginscommon/imagelimits.h"
#include "sendnotificationslogging.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QUrl>

#include <cstring>

namespace {

constexpr int ThemeIconSize = 128;
/// Far beyond any icon. With the limit on files, it bounds the memory and the time that one
/// notification can cost.
constexpr qint64 MaxPixels = 4096 * 4096;

constexpr char ImageDataSignature[] = "(iiibiiay)";

struct ImageData
{
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0;
    int channels = 0;
    QByteArray samples;
};

bool isReasonableSize(const QSize &size)
{
    return !size.isEmpty() && qint64(size.width()) * size.height() <= MaxPixels;
}

/// A named pipe would block the main thread, and a device may never end.
bool isReasonableFile(const QFileInfo &file)
{
    return file.isFile() && file.size() <= Moorline::MaxImageFileSize;
}

QByteArray imageToPng(const QImage &image)
{
    QBuffer buffer;
    return image.save(&buffer, "PNG") ? buffer.data() : QByteArray();
}

QByteArray themeIconToPng(const QString &name)
{
    const QByteArray png = imageToPng(QIcon::fromTheme(name).pixmap(ThemeIconSize).toImage());
    if (png.isEmpty())
        qCWarning(lcSendNotifications) << "Could not convert theme icon to png:" << name;
    return png;
}

QByteArray readPng(const QString &path)
{
    QFile file(path);
    if (isReasonableFile(QFileInfo(path)) && file.open(QIODevice::ReadOnly))
        return file.read(file.size());

    qCWarning(lcSendNotifications) << "Could not open png:" << path;
    return {};
}

QImage loadImage(const QString &path)
{
    if (!isReasonableFile(QFileInfo(path)))
        return {};

    // A file of a few bytes can claim to hold gigabytes of pixels.
    QImageReader reader(path);
    return isReasonableSize(reader.size()) ? reader.read() : QImage();
}

QByteArray pathToPng(const QString &path)
{
    if (path.endsWith(".png"))
        return readPng(path);

    const QByteArray png = imageToPng(loadImage(path));
    if (png.isEmpty())
        qCWarning(lcSendNotifications) << "Could not convert image to png:" << path;
    return png;
}

bool readImageDataStruct(const QVariant &value, ImageData *data)
{
    if (!value.canConvert<QDBusArgument>())
        return false;
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentSignature() != ImageDataSignature)
        return false;

    argument.beginStructure();
    argument >> data->width >> data->height >> data->rowStride >> data->hasAlpha
        >> data->bitsPerSample >> data->channels >> data->samples;
    argument.endStructure();
    return true;
}

QImage::Format formatOf(const ImageData &data)
{
    if (data.bitsPerSample != 8)
        return QImage::Format_Invalid;
    if (data.channels == 4)
        return data.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888;
    return data.channels == 3 && !data.hasAlpha ? QImage::Format_RGB888 : QImage::Format_Invalid;
}

/// Null unless the samples hold every pixel that the other fields promise.
QImage toImage(const ImageData &data)
{
    const QImage::Format format = formatOf(data);
    if (format == QImage::Format_Invalid || !isReasonableSize({data.width, data.height}))
        return {};

    // The last row need not be padded to the stride.
    const qint64 rowSize = qint64(data.width) * data.channels;
    const qint64 stride = data.rowStride;
    if (stride < rowSize || stride * (data.height - 1) + rowSize > data.samples.size())
        return {};

    // Copied, because QImage wants its rows aligned.
    QImage image(data.width, data.height, format);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(image.scanLine(y), data.samples.constData() + y * stride, rowSize);
    return image;
}

} // namespace

QByteArray NotificationIcon::find(const QString &appIcon, const QVariantMap &hints)
{
    // The standard's order of precedence, with the spellings of its older versions.
    for (const QString &hint : QStringList{"image-data", "image_data"}) {
        if (hints.contains(hint))
            return iconForImageData(hints.value(hint));
    }
    for (const QString &hint : QStringList{"image-path", "image_path"}) {
        if (hints.contains(hint))
            return iconForIconName(hints.value(hint).toString());
    }
    if (!appIcon.isEmpty())
        return iconForIconName(appIcon);
    if (hints.contains("icon_data"))
        return iconForImageData(hints.value("icon_data"));
    if (hints.contains("x-nemo-icon"))
        return iconForIconName(hints.value("x-nemo-icon").toString());
    return {};
}

QByteArray NotificationIcon::iconForIconName(const QString &name)
{
    qCDebug(lcSendNotifications) << "convert icon name" << name << "to png";
    if (!name.contains(u'/'))
        return themeIconToPng(name);

    const QUrl url = QUrl::fromUserInput(name);
    if (!url.isLocalFile()) {
        qCWarning(lcSendNotifications) << "Not supported file scheme for icon file" << url.scheme();
        return {};
    }
    return pathToPng(url.path(QUrl::FullyDecoded));
}

QByteArray NotificationIcon::iconForImageData(const QVariant &value)
{
    ImageData data;
    if (!readImageDataStruct(value, &data))
        return {};

    const QImage image = toImage(data);
    if (image.isNull()) {
        qCWarning(lcSendNotifications)
            << "Unsupported image format:"
            << "width=" << data.width << "height=" << data.height << "rowStride=" << data.rowStride
            << "bitsPerSample=" << data.bitsPerSample << "channels=" << data.channels
            << "hasAlpha=" << data.hasAlpha;
    }
    return imageToPng(image);
}
