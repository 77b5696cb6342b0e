#include "shareplugin.h"

#include "core/bustools.h"
#include "core/daemon.h"
#include "core/device.h"
#include "core/failurereason.h"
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
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUrl>

#include <cerrno>

K_PLUGIN_CLASS_WITH_JSON(SharePlugin, "metadata.json")

using Moorline::DownloadJob;
using Moorline::sanitizeFileName;

namespace {

Q_LOGGING_CATEGORY(lcShare, "Moorline.Share")

/// How long a file that has arrived whole is taken to be the one of a repetition of its offer. A
/// sender announces again on its new link at once what it still takes to be on offer, as one that
/// has not yet seen the end of the fetch does. The protocol keeps a port whose offer was fetched
/// whole from offering anything else to the same device for this long.
constexpr std::chrono::seconds RepetitionWindow = Protocol::FetchedPortQuarantine;
/// What the name of a received offer's record begins with, beside those of running downloads.
constexpr char ArrivalPrefix[] = "arrived ";
/// On an offer's record: the plugin instance that received it.
constexpr char ReceiverProperty[] = "receiver";

constexpr char TextFileTemplate[] = "tethra-XXXXXX.txt";
constexpr char DeviceNamePlaceholder[] = "%1";
/// Of a text that could not be stored, the notice shows this many characters: enough to tell which
/// text it was, and to keep a short one whole.
constexpr int ToldTextLength = 100;

/// The beginning of the text as one line, cut between two characters as the user sees them.
QString beginningOf(const QString &text)
{
    const QString line = text.simplified();
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, line);
    int end = 0;
    for (int count = 0; count < ToldTextLength && end >= 0; ++count)
        end = characters.toNextBoundary();
    return end < 0 || end == line.size() ? line : line.left(end) + QChar(0x2026);
}

/// Writes the text to a new file in the folder. Returns its path, or nothing after storing why not.
QString storeText(const QString &folder, const QByteArray &text, QString &failure)
{
    if (!QDir(folder).mkpath(".")) {
        failure = FailureReason::ofSystemError(errno);
        return {};
    }
    QTemporaryFile file(QDir(folder).absoluteFilePath(TextFileTemplate));
    if (!file.open() || file.write(text) != text.size() || !file.flush()) {
        failure = FailureReason::ofFile(file);
        qCWarning(lcShare) << "Share failed: failed to create temporary text file"
                           << file.fileName() << failure;
        return {};
    }
    file.setAutoRemove(false);
    return file.fileName();
}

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

/// What did not reach a device when its link ended, told in one notice of each kind once the link
/// has reported all of it.
struct UnsentShares
{
    int texts = 0;
    int links = 0;
};

QHash<QString, UnsentShares> &unsentShares()
{
    static QHash<QString, UnsentShares> shares;
    return shares;
}

void tellUnsentShares(const QString &deviceName)
{
    const UnsentShares unsent = unsentShares().take(deviceName);
    const QString title = i18n("Not sent");
    if (unsent.texts > 0) {
        Daemon::instance()->reportError(
            title, i18np("A text that you shared was not sent to %2, since the link to it ended",
                         "%1 texts that you shared were not sent to %2, since the link to it ended",
                         unsent.texts, deviceName));
    }
    if (unsent.links > 0) {
        Daemon::instance()->reportError(
            title, i18np("A link that you shared was not sent to %2, since the link to it ended",
                         "%1 links that you shared were not sent to %2, since the link to it ended",
                         unsent.links, deviceName));
    }
}

} // namespace

SharePlugin::SharePlugin(QObject *parent, const QVariantList &args)
    : TethraPlugin(parent, args)
    , m_instance([] {
        static quint64 instances = 0;
        return ++instances;
    }())
{
    connect(device(), &Device::packetNotSent, this, &SharePlugin::tellNotSent);
}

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
    send({{"text", text}});
}

void SharePlugin::openFile(const QString &file)
{
    sendUrl(QUrl(file), true);
}

/// The bus call has said success by the time that the link may have to give up on the packet, so
/// the user is told of a failure either way.
void SharePlugin::send(const QVariantMap &body)
{
    NetworkPacket np(PacketType::ShareRequest, body);
    if (!sendPacket(np))
        tellNotSent(np);
}

void SharePlugin::tellNotSent(const NetworkPacket &np) const
{
    // A file's announcement is the upload's own to send again.
    if (np.type() != PacketType::ShareRequest
        || !(np.hasBodyValue("text") || np.hasBodyValue("url")))
        return;
    const QString name = device()->name();
    const bool isFirst = !unsentShares().contains(name);
    UnsentShares &unsent = unsentShares()[name];
    if (np.hasBodyValue("text"))
        ++unsent.texts;
    else if (np.hasBodyValue("url"))
        ++unsent.links;
    // The daemon outlives the plugin, which the end of the link may unload.
    if (isFirst) {
        QMetaObject::invokeMethod(
            Daemon::instance(), [name] { tellUnsentShares(name); }, Qt::QueuedConnection);
    }
}

void SharePlugin::sendUrl(const QUrl &url, bool open)
{
    if (!url.isLocalFile()) {
        send({{"url", url.toString()}});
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
    if (const QString error = config()->whyUnknown(); !error.isEmpty()) {
        qCWarning(lcShare) << "Refused" << name << "from" << device()->id() << ":" << error;
        Daemon::instance()->reportError(
            i18n("Could not receive file"),
            i18n("Could not receive %1 from %2: the folder for received files is not known, "
                 "since the settings of sharing cannot be read (%3)",
                 name, device()->name(), error));
        return;
    }
    const QString offer = offerOf(np, name);
    // A sender whose link dropped announces again on its new link what it still offers.
    if (auto *running = np.hasPayload() ? runningDownload(offer) : nullptr) {
        qCInfo(lcShare) << name << "is announced again by" << device()->id()
                        << "while it arrives; it is kept in case the first fetch was given up";
        running->takeRepetition(np.payload());
        return;
    }
    if (np.hasPayload() && hasJustArrived(offer)) {
        qCInfo(lcShare) << name << "is announced again by" << device()->id()
                        << "just after it arrived; it is fetched once";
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
    // The device holds the job, and so outlives it.
    connect(job, &KJob::result, job,
            [plugin = QPointer(this), job, open, offer, sender = device(), receiver = m_instance] {
                job->setObjectName({});
                if (job->error() == KJob::NoError)
                    rememberArrival(sender, offer, receiver);
                finished(plugin, job, open);
            });
    job->start();
}

DownloadJob *SharePlugin::runningDownload(const QString &offer) const
{
    return device()->findChild<DownloadJob *>(offer, Qt::FindDirectChildrenOnly);
}

/// Only a repetition on a new link: the same offer again on the link that brought it is the same
/// file shared once more, as a user may do, and is received again.
bool SharePlugin::hasJustArrived(const QString &offer) const
{
    const auto *arrival =
        device()->findChild<QTimer *>(QString(ArrivalPrefix) + offer, Qt::FindDirectChildrenOnly);
    return arrival && arrival->property(ReceiverProperty).toULongLong() != m_instance;
}

/// Held by the device, which outlives the plugin across a new link, as a timer named after the
/// offer that ends itself.
void SharePlugin::rememberArrival(Device *device, const QString &offer, quint64 receiver)
{
    const QString name = QString(ArrivalPrefix) + offer;
    delete device->findChild<QTimer *>(name, Qt::FindDirectChildrenOnly);
    auto *arrival = new QTimer(device);
    arrival->setObjectName(name);
    arrival->setProperty(ReceiverProperty, receiver);
    arrival->setSingleShot(true);
    connect(arrival, &QTimer::timeout, arrival, &QObject::deleteLater);
    arrival->start(RepetitionWindow);
}

void SharePlugin::receiveText(const QString &text)
{
    qCDebug(lcShare) << "Received Text" << text;

    // Where the folder that the app was started in cannot take it, the text goes where files from
    // the device go, so that it is kept all the same; the user is told where it went, since it is
    // not where texts are looked for.
    QString failure;
    if (const QString path = storeText(QDir::currentPath(), text.toUtf8(), failure);
        !path.isEmpty()) {
        openReceivedText(path);
        return;
    }
    QString fallbackFailure;
    if (const QString path = storeText(incomingDirectory(), text.toUtf8(), fallbackFailure);
        !path.isEmpty()) {
        // i18n: %1 is the device, %2 the file, %3 why the usual folder could not take it, %4 the
        // text's beginning.
        Daemon::instance()->reportError(
            i18n("A text was kept elsewhere"),
            i18n("The text from %1 was kept as %2, since the folder that Moorline was started in "
                 "cannot take it: %3. It begins: “%4”",
                 device()->name(), path, failure, beginningOf(text)));
        openReceivedText(path);
        return;
    }
    // i18n: %1 is the device, %2 why the text could not be stored, %3 its beginning.
    Daemon::instance()->reportError(i18n("Could not store a text"),
                                    i18n("Could not store the text from %1: %2. It begins: “%3”",
                                         device()->name(), fallbackFailure, beginningOf(text)));
}

void SharePlugin::openReceivedText(const QString &path)
{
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
