#pragma once

#include <QDir>
#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

class DownloadAlbumArtJob;
class TethraPluginConfig;

/// The folder of one device's album art, and the downloads that fill it. Each address is fetched
/// once, and its image kept for good. A child of the plugin, for use on the main thread.
class AlbumArtCache : public QObject
{
    Q_OBJECT

public:
    static constexpr char ImageProviderId[] = "albumart";

    AlbumArtCache(const QString &deviceId, TethraPluginConfig *config, QObject *parent);

    /// The key of an address.
    static QString urlHash(const QUrl &url);
    static QString cacheFileName(const QUrl &url);
    /// The key that a cache file name begins with.
    static QString keyOf(const QString &fileName);
    QString cacheFile(const QUrl &url) const;
    /// Where QML finds the image of this address.
    QUrl imageUrl(const QUrl &url) const;

    /// Returns null when there is nothing to start. The job stays a child of the cache after it
    /// has finished.
    DownloadAlbumArtJob *startFetching(const QString &url, const QString &playerName);
    /// Takes the peer's answer to requestAlbumArt().
    void endFetching(const QUrl &url, const QSharedPointer<QIODevice> &payload, qint64 size);

    /// Null when the key is not being fetched.
    DownloadAlbumArtJob *runningJob(const QString &key) const { return m_jobs.value(key); }
    /// The path of the image; empty when the key is not cached.
    QString indexedFile(const QString &key) const;

Q_SIGNALS:
    /// The address is a file on the peer, which only the peer can send.
    void requestAlbumArt(const QString &url, const QString &playerName);

private:
    void indexFolder();
    void fetchFinished(DownloadAlbumArtJob *job, const QString &cacheFile,
                       const QString &errorString);

    const QString m_deviceId;
    QHash<QString, DownloadAlbumArtJob *> m_jobs;
    /// File names by key.
    QHash<QString, QString> m_index;
    qint64 m_diskUsage = 0;
    const QDir m_dir;
};
