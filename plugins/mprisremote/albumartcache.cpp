#include "albumartcache.h"

#include "albumartlogging.h"
#include "core/tethraconfig.h"
#include "downloadalbumartjob.h"

#include <QCryptographicHash>
#include <QStandardPaths>

#include <climits>

namespace {

constexpr qint64 Megabyte = 1024 * 1024;

QString cacheFolder(const QString &deviceId)
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u'/'
         + TethraConfig::deviceFolderName(deviceId) + "/albumart";
}

bool isPossibleFileName(const QString &name)
{
    return !name.contains(QChar::Null) && QFile::encodeName(name).size() <= NAME_MAX;
}

} // namespace

AlbumArtCache::AlbumArtCache(const QString &deviceId, TethraPluginConfig * /*config*/,
                             QObject *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_dir(cacheFolder(deviceId))
{
    if (!m_dir.mkpath(".")) {
        qCCritical(lcAlbumArt) << "Failed to create cache dir" << m_dir.path();
        return;
    }

    DownloadAlbumArtJob::removeFragments(m_dir);
    indexFolder();
    qCInfo(lcAlbumArt) << "Using" << m_diskUsage / Megabyte << "MB of album art cache";
}

QString AlbumArtCache::urlHash(const QUrl &url)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Md5).toHex());
}

QString AlbumArtCache::cacheFileName(const QUrl &url)
{
    // The name is taken from the decoded path, so not even an escaped slash gets into the suffix.
    const QString suffix = url.fileName(QUrl::FullyDecoded).section(u'.', 1).section(u'.', -1);
    const QString name = urlHash(url) + u'.' + suffix;
    return !suffix.isEmpty() && isPossibleFileName(name) ? name : urlHash(url);
}

QString AlbumArtCache::keyOf(const QString &fileName)
{
    return fileName.section(u'.', 0, 0);
}

QString AlbumArtCache::cacheFile(const QUrl &url) const
{
    return m_dir.filePath(cacheFileName(url));
}

QUrl AlbumArtCache::imageUrl(const QUrl &url) const
{
    return QUrl(QStringLiteral("image://%1/%2/%3")
                    .arg(QString(ImageProviderId), m_deviceId, cacheFileName(url)));
}

DownloadAlbumArtJob *AlbumArtCache::startFetching(const QString &url, const QString &playerName)
{
    if (url.isEmpty())
        return nullptr;

    const QUrl address(url);
    const QString key = urlHash(address);
    if (m_index.contains(key) || m_jobs.contains(key)) {
        qCDebug(lcAlbumArt) << url << "already cached";
        return nullptr;
    }

    auto *job = new DownloadAlbumArtJob(address, cacheFile(address), this);
    m_jobs.insert(key, job);
    connect(job, &DownloadAlbumArtJob::finished, this,
            [this, job](const QString &cacheFile, const QString &errorString) {
                fetchFinished(job, cacheFile, errorString);
            });

    if (address.isLocalFile())
        Q_EMIT requestAlbumArt(url, playerName);
    else
        job->download(address);
    return job;
}

void AlbumArtCache::endFetching(const QUrl &url, const QSharedPointer<QIODevice> &payload,
                                qint64 size)
{
    if (DownloadAlbumArtJob *job = runningJob(urlHash(url)))
        job->gotData(payload, size);
    else
        qCDebug(lcAlbumArt) << "Never started a job for" << url;
}

QString AlbumArtCache::indexedFile(const QString &key) const
{
    return m_index.contains(key) ? m_dir.filePath(m_index.value(key)) : QString();
}

void AlbumArtCache::indexFolder()
{
    for (const QFileInfo &file : m_dir.entryInfoList(QDir::Files, QDir::Unsorted)) {
        m_index.insert(keyOf(file.fileName()), file.fileName());
        m_diskUsage += file.size();
    }
}

void AlbumArtCache::fetchFinished(DownloadAlbumArtJob *job, const QString &cacheFile,
                                  const QString &errorString)
{
    const QString key = urlHash(job->url());
    m_jobs.remove(key);
    if (!errorString.isEmpty())
        return;

    m_index.insert(key, QFileInfo(cacheFile).fileName());
    m_diskUsage += job->size();
    qCDebug(lcAlbumArt).nospace() << "Added " << job->url()
                                  << " (Disk cache: " << m_diskUsage / Megabyte << "MB )";
}
