/*
 * Hands files, texts and links to the D-Bus interface without waiting, so QML learns nothing of a
 * failed call, which goes to the log.
 */
#include "shareapi.h"

#include "dbuserrors.h"

namespace Moorline {

void ShareApi::openFile(const QString &file)
{
    checkForDbusError(ShareDbusInterface::openFile(file));
}

void ShareApi::shareText(const QString &text)
{
    checkForDbusError(ShareDbusInterface::shareText(text));
}

void ShareApi::shareUrl(const QString &url)
{
    checkForDbusError(ShareDbusInterface::shareUrl(url));
}

void ShareApi::shareUrls(const QStringList &urls)
{
    checkForDbusError(ShareDbusInterface::shareUrls(urls));
}

} // namespace Moorline
