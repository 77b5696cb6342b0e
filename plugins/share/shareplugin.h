#pragma once

#include "core/tethraplugin.h"

#include <QPointer>

class KJob;

namespace Moorline {
class DownloadJob;
}

/// Sends and receives files, links and texts. Its downloads belong to the device, and go on while
/// the plugin is unloaded and made anew.
class SharePlugin : public TethraPlugin
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.share")

public:
    SharePlugin(QObject *parent, const QVariantList &args);

    QString dbusPath() const override;
    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}

    /// A "file:" URL sends the file itself, any other is sent as a link.
    Q_SCRIPTABLE void shareUrl(const QString &url);
    Q_SCRIPTABLE void shareUrls(const QStringList &urls);
    Q_SCRIPTABLE void shareText(const QString &text);
    /// Like shareUrl(), and asks the peer to open the file.
    Q_SCRIPTABLE void openFile(const QString &file);

Q_SIGNALS:
    /// With the path of a stored file or text, or with a link.
    void shareReceived(const QString &url);

private:
    void send(const QVariantMap &body);
    void sendUrl(const QUrl &url, bool open);
    /// Tells the user of a text or a link that did not reach the device.
    void tellNotSent(const NetworkPacket &np) const;
    void receiveFile(const NetworkPacket &np);
    /// The device holds its downloads and what it has just received, which outlive the plugin.
    Moorline::DownloadJob *runningDownload(const QString &offer) const;
    bool hasJustArrived(const QString &offer) const;
    static void rememberArrival(Device *device, const QString &offer, quint64 receiver);
    void receiveText(const QString &text);
    void openReceivedText(const QString &path);
    void receiveUrl(const QUrl &url);
    QString incomingDirectory() const;
    /// The plugin may be gone by the time a download ends.
    static void finished(const QPointer<SharePlugin> &plugin, KJob *job, bool open);

    /// Tells this plugin from those that held the device's links before it. The device's plugins
    /// are made anew whenever it links again, so an offer that arrived through an earlier one came
    /// on an earlier link.
    const quint64 m_instance;
};
