#pragma once

#include "interfaces/dbusinterfaces.h"

namespace Moorline {

/// Sends files, links and texts, for QML. Made by DeviceApi, and owned by the QML engine.
class ShareApi : public ShareDbusInterface
{
    Q_OBJECT

public:
    using ShareDbusInterface::ShareDbusInterface;

    Q_INVOKABLE void openFile(const QString &file);
    Q_INVOKABLE void shareText(const QString &text);
    Q_INVOKABLE void shareUrl(const QString &url);
    Q_INVOKABLE void shareUrls(const QStringList &urls);
};

} // namespace Moorline
