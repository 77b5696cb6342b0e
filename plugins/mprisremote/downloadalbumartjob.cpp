#include "downloadalbumartjob.h"

#include "albumartlogging.h"
#include "core/daemon.h"
#include "core/networkpacket.h"
#include "pluginscommon/copyjob.h"
#include "pluginscommon/imagelimits.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

namespace {

constexpr int MaxRedirects = 10;
/// As much as the copy takes in one step. More would only wait in memory.
constexpr qint64 ReplyBufferSize = 512 * 1024;
constexpr int HttpOk = 200;
constexpr char CannotCreateFile[] = "Failed to create cache file";
constexpr char EmptyPayload[] = "Empty payload";

QString fragmentName(const QString &key)
{
    return u'.' + key + ".part";
}

bool isWebAddress(const QUrl &url)
{
    return url.scheme() == "http" || url.scheme() == "https";
}

/// Empty unless the reply is a redirect.
QUrl redirectTarget(const QNetworkReply &reply)
{
    const QUrl target = reply.attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    return target.isEmpty() ? target : reply.url().resolved(target);
}

/// A server that never answered has not refused.
bool isRefusal(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() != HttpOk;
}

} // namespace

DownloadAlbumArtJob::DownloadAlbumArtJob(const QUrl &url, const QString &cacheFile, QObject *parent)
    : QObject(parent)
    , m_url(url)
    , m_cacheFile(cacheFile)
{
    m_noProgressTimer.setSingleShot(true);
    m_noProgressTimer.setInterval(NoProgressTimeout);
    connect(&m_noProgressTimer, &QTimer::timeout, this, [this] { abandon("no progress"); });
}

DownloadAlbumArtJob::~DownloadAlbumArtJob()
{
    // The reply goes only with its copy job, after this, and must not go on loading until then.
    stopReply();
    removeFragment();
}

void DownloadAlbumArtJob::removeFragments(const QDir &folder)
{
    for (const QString &name : folder.entryList({fragmentName("*")}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

void DownloadAlbumArtJob::download(const QUrl &address)
{
    // The network manager would as readily read a file or a device of the phone.
    if (!isWebAddress(address)) {
        failed("not an http or https address");
        return;
    }

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    m_reply = Daemon::instance()->sharedNetworkManager()->get(request);
    m_reply->setParent(nullptr);
    // Unbounded, the reply would hold all that the server sends until the answer ends.
    m_reply->setReadBufferSize(ReplyBufferSize);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        watchProgress(m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this, &DownloadAlbumArtJob::watchProgress);
    m_noProgressTimer.start();

    // The reply may still be reporting when the copy job goes, so it must not go at once.
    gotData(QSharedPointer<QIODevice>(m_reply.data(), &QObject::deleteLater),
            NetworkPacket::UnknownSize);
}

bool DownloadAlbumArtJob::gotData(const QSharedPointer<QIODevice> &source, qint64 size)
{
    if (m_copyJob) {
        qCDebug(lcAlbumArt) << "Already downloading" << m_url;
        return false;
    }
    if (!source || size == 0) {
        qCDebug(lcAlbumArt) << EmptyPayload;
        finish(EmptyPayload);
        return false;
    }

    const QFileInfo target(m_cacheFile);
    m_fragmentFile = target.dir().filePath(fragmentName(target.baseName()));
    const auto file = QSharedPointer<QFile>::create(m_fragmentFile);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        qCCritical(lcAlbumArt) << CannotCreateFile << m_cacheFile << file->errorString();
        finish(CannotCreateFile);
        return false;
    }

    m_copyJob = new Moorline::CopyJob({}, source, file, size, this);
    connect(m_copyJob, &KJob::result, this, &DownloadAlbumArtJob::copyFinished);
    m_copyJob->start();
    return true;
}

/// Takes a declared length as well as what has arrived.
void DownloadAlbumArtJob::watchProgress(qint64 bytesReceived)
{
    if (bytesReceived > Moorline::MaxImageFileSize)
        abandon("answer too large");
    else
        m_noProgressTimer.start();
}

void DownloadAlbumArtJob::abandon(const QString &errorString)
{
    // An aborted reply reports its progress once more, and the copy would report its end as a
    // failure of its own.
    stopReply();
    if (m_copyJob)
        std::exchange(m_copyJob, nullptr)->kill(KJob::Quietly);
    failed(errorString);
}

void DownloadAlbumArtJob::copyFinished(KJob *job)
{
    if (job != m_copyJob)
        return;
    m_copyJob.clear();

    // The status comes first, because a reply such as 404 also fails the copy, with a vaguer text.
    if (const QUrl target = m_reply ? redirectTarget(*m_reply) : QUrl(); !target.isEmpty())
        followRedirect(target);
    else if (m_reply && isRefusal(*m_reply))
        failed("status code was not 200");
    else if (job->error() != KJob::NoError)
        failed(job->errorText());
    else
        succeeded(qint64(job->processedAmount(KJob::Bytes)));
}

void DownloadAlbumArtJob::followRedirect(const QUrl &target)
{
    if (++m_redirects > MaxRedirects)
        failed("too many redirects");
    else
        download(target);
}

void DownloadAlbumArtJob::succeeded(qint64 size)
{
    if (!QFile::rename(m_fragmentFile, m_cacheFile)) {
        failed(CannotCreateFile);
        return;
    }
    m_size = size;
    finish({});
}

void DownloadAlbumArtJob::failed(const QString &errorString)
{
    // Whoever reads of the failure finds no part of the image left.
    removeFragment();
    qCWarning(lcAlbumArt) << "Failed download of" << m_url << errorString;
    finish(errorString);
}

void DownloadAlbumArtJob::finish(const QString &errorString)
{
    stopReply();
    // By the time this job is deleted, the file may be that of the next one for the same address.
    removeFragment();
    Q_EMIT finished(m_cacheFile, errorString);
}

void DownloadAlbumArtJob::stopReply()
{
    m_noProgressTimer.stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void DownloadAlbumArtJob::removeFragment()
{
    if (!m_fragmentFile.isEmpty())
        QFile::remove(std::exchange(m_fragmentFile, {}));
}
