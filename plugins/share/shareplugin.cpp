#include "shareplugin.h"

#include "core/bustools.h"
#include "core/daemon.h"
#include "core/device.h"
#include "core/protocol.h"
#include "core/tethrapluginconfig.h"
#include "pluginscommon/downloadjob.h"

#include <KJobTrackerInterface>
#include <KLocalizedString>
#include <KPluginFactory>
#include <QBuffer>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

K_PLUGIN_CLASS_WITH_JSON(SharePlugin, "metadata.json")

using Moorline::DownloadJob;
using Moorline::sanitizeFileName;

namespace {

Q_LOGGING_CATEGORY(lcShare, "Moorline.Share")

constexpr char TextFileTemplate[] = "tethra-XXXXXX.txt";
constexpr char DeviceNamePlaceholder[] = "%1";

/// An empty file is announced without a size or a port, so there is no stream to read it from.
QSharedPointer<QIODevice> contentsOf(const NetworkPacket &np)
{
    if (np.hasPayload())
        return np.payload();

    const auto nothing = QSharedPointer<QBuffer>::create();
    nothing->open(QIODevice::ReadOnly);
    return nothing;
}

/// What a file or folder is called, also when its path ends in a slash, as a folder's often does.
/// The root folder is called by its path.
QString nameOf(const QString &path)
{
    const QString cleanPath = QDir::cleanPath(path);
    const QString name = QFileInfo(cleanPath).fileName();
    return name.isEmpty() ? cleanPath : name;
}

/// Whether the URL's path is one that a file can have and a notice can show as it stands. The
/// system ends a path at a NUL, so it would name another file, and a notice carries neither a NUL
/// nor bytes that are no text. Such a URL is shown as it is written, with those characters escaped.
bool hasFileNamePath(const QUrl &url)
{
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return !path.contains('\0') && QString::fromUtf8(path).toUtf8() == path;
}

/// Empty when the local URL names a file that is there; otherwise why it cannot be shared, with
/// the URL as the user gave it where its path cannot be shown as it stands.
QString whyNotShareable(const QUrl &url)
{
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return i18n("%1 names no file", url.toString());
    if (!hasFileNamePath(url))
        return i18n("%1 is not a valid file name", url.toString());
    if (!QFileInfo::exists(path))
        return i18n("%1 does not exist", path);
    return {};
}

/// What tells one payload on offer from another. A sender offers one payload at a time on a port,
/// so one of the same name and size on the same port, while the first is still arriving, is the
/// first announced again.
QString offerOf(const NetworkPacket &np, const QString &name)
{
    const qint64 port = np.payloadTransferInfo().value("port").toLongLong();
    return QStringLiteral("%1 %2 %3").arg(port).arg(np.payloadSize()).arg(name);
}

} // namespace

QString SharePlugin::dbusPath() const
{
    return BusTools::pluginPath(device()->id(), "share");
}

bool SharePlugin::receivePacket(const NetworkPacket &np)
{
    const bool hasText = np.hasBodyValue("text");
    const bool hasUrl = np.hasBodyValue("url");

    if (np.hasPayload() || (np.hasBodyValue(ShareKey::FileName) && !hasText && !hasUrl))
        receiveFile(np);
    else if (hasText)
        receiveText(np.bodyValue<QString>("text"));
    else if (hasUrl)
        receiveUrl(QUrl::fromEncoded(np.bodyValue<QByteArray>("url")));
    else
        qCWarning(lcShare) << "Empty share received";
    return true;
}

void SharePlugin::shareUrl(const QString &url)
{
    sendUrl(QUrl(url), false);
}

void SharePlugin::shareUrls(const QStringList &urls)
{
    for (const QString &url : urls)
        shareUrl(url);
}

void SharePlugin::shareText(const QString &text)
{
    sendPacket(PacketType::ShareRequest, {{"text", text}});
}

void SharePlugin::openFile(const QString &file)
{
    sendUrl(QUrl(file), true);
}

void SharePlugin::sendUrl(const QUrl &url, bool open)
{
    if (!url.isLocalFile()) {
        sendPacket(PacketType::ShareRequest, {{"url", url.toString()}});
        return;
    }

    if (const QString reason = whyNotShareable(url); !reason.isEmpty()) {
        Daemon::instance()->reportError(i18n("Could not share file"), reason);
        return;
    }
    const auto file = QSharedPointer<QFile>::create(url.toLocalFile());

    NetworkPacket np(PacketType::ShareRequest,
                     {{ShareKey::FileName, nameOf(file->fileName())}, {"open", open}});
    np.setPayload(file, file->size());
    sendPacket(np);
}

void SharePlugin::receiveFile(const NetworkPacket &np)
{
    const QString name =
        sanitizeFileName(np.bodyValue<QString>(ShareKey::FileName, device()->name()));
    const auto lastModified =
        np.bodyValue<qint64>("lastModified", QDateTime::currentMSecsSinceEpoch());
    const auto open = np.bodyValue<bool>("open");
    // Only where the user chose: the folder is a setting.
    if (const QString error = config()->readError(); !error.isEmpty()) {
        qCWarning(lcShare) << "Refused" << name << "from" << device()->id() << ":" << error;
        Daemon::instance()->reportError(
            i18n("Could not receive file"),
            i18n("Could not receive %1 from %2: the folder for received files is not known, "
                 "since the settings of sharing cannot be read (%3)",
                 name, device()->name(), error));
        return;
    }
    const QString offer = offerOf(np, name);
    if (np.hasPayload() && isBeingReceived(offer)) {
        // A sender whose link dropped announces again on its new link what it still offers.
        qCInfo(lcShare) << name << "is announced again by" << device()->id()
                        << "while it arrives; it is fetched once";
        return;
    }
    qCDebug(lcShare) << "Start receiving file" << name << lastModified << open;

    // The device holds the download, so that it goes on while the plugin is unloaded and made
    // anew, as it is whenever the device loses its link for a moment.
    auto *job = new DownloadJob(device()->id(), contentsOf(np), incomingDirectory() + u'/' + name,
                                np.payloadSize(), device());
    // Named after its offer while it runs. One that has ended stays until it is deleted, later.
    job->setObjectName(offer);
    job->followSender(device());
    Daemon::instance()->transferTracker()->registerJob(job);
    connect(job, &KJob::result, job, [plugin = QPointer(this), job, open] {
        job->setObjectName({});
        finished(plugin, job, open);
    });
    job->start();
}

bool SharePlugin::isBeingReceived(const QString &offer) const
{
    return device()->findChild<DownloadJob *>(offer, Qt::FindDirectChildrenOnly) != nullptr;
}

void SharePlugin::receiveText(const QString &text)
{
    qCDebug(lcShare) << "Received Text" << text;

    QTemporaryFile file(QDir::current().absoluteFilePath(TextFileTemplate));
    const QByteArray bytes = text.toUtf8();
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        qCWarning(lcShare) << "Share failed: failed to create temporary text file"
                           << file.fileName();
        return;
    }

    const QString path = file.fileName();
    file.setAutoRemove(false);
    file.close();
    Q_EMIT shareReceived(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void SharePlugin::receiveUrl(const QUrl &url)
{
    qCDebug(lcShare) << "Received URL" << url;

    // The handler gets the link as an argument, and would take "--something" for an option.
    if (url.isRelative() && url.toString().startsWith(u'-')) {
        qCWarning(lcShare) << "Share failed: not a link" << url;
        return;
    }
    QDesktopServices::openUrl(url);
    Q_EMIT shareReceived(url.toString());
}

QString SharePlugin::incomingDirectory() const
{
    const QDir downloads(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    QString path = config()->getString("incoming_path", downloads.path());

    // The name is the peer's own text, and must not choose the folder.
    if (path.contains(QString(DeviceNamePlaceholder)))
        return path.replace(QString(DeviceNamePlaceholder), sanitizeFileName(device()->name()));
    return downloads.absoluteFilePath(path);
}

void SharePlugin::finished(const QPointer<SharePlugin> &plugin, KJob *job, bool open)
{
    if (job->error() != KJob::NoError) {
        qCWarning(lcShare) << "Share failed:" << job->errorText();
        return;
    }

    const QString path = static_cast<DownloadJob *>(job)->destination();
    if (plugin)
        Q_EMIT plugin->shareReceived(path);
    qCDebug(lcShare) << "Share succeeded:" << path;
    if (open)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

#include "shareplugin.moc"
