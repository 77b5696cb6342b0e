#pragma once

#include "core/tethraplugin.h"

/// Puts the peer's clipboard text into the phone's clipboard, and sends the phone's on request.
/// The clipboard is not watched: nothing leaves the phone unless the user pushes it.
class ClipboardPlugin : public TethraPlugin
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.moorline_clipboard")

public:
    ClipboardPlugin(QObject *parent, const QVariantList &args);

    QString dbusPath() const override;
    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}

    Q_SCRIPTABLE void pushClipboard();

private:
    void setContent(const QString &content, qint64 timestamp);
    /// Tells the user that the clipboard did not reach the device.
    void tellNotSent() const;

    /// When a text was last received or pushed, in milliseconds since the epoch.
    qint64 m_updateTimestamp = 0;
};
