#pragma once

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QUrl>

class KJob;
class QDir;
class QIODevice;
class QNetworkReply;

/// Fills one cache file, from the web or from a payload. A child of the cache.
///
/// The data goes to a hidden file that gets its name only when it is complete, so that a fragment
/// is never taken for an image, however the download or the process ends.
class DownloadAlbumArtJob : public QObject
{
    Q_OBJECT

public:
    DownloadAlbumArtJob(const QUrl &url, const QString &cacheFile, QObject *parent);
    ~DownloadAlbumArtJob() override;

    /// Removes what the jobs of a process that was killed have left in the folder.
    static void removeFragments(const QDir &folder);

    QUrl url() const { return m_url; }
    /// The size of the file, once the job has succeeded.
    qint64 size() const { return m_size; }

    /// Fetches the image from a web server. Any other kind of address fails the job.
    void download(const QUrl &address);
    /// Reads the image from a stream. Returns whether that has started.
    bool gotData(const QSharedPointer<QIODevice> &source, qint64 size);

Q_SIGNALS:
    /// Emitted once. An empty error stands for success.
    void finished(const QString &cacheFile, const QString &errorString);

private:
    void copyFinished(KJob *job);
    void followRedirect(const QUrl &target);
    void succeeded(qint64 size);
    void failed(const QString &errorString);
    void finish(const QString &errorString);
    void removeFragment();

    const QUrl m_url;
    const QString m_cacheFile;
    /// Empty while the job has no file of its own.
    QString m_fragmentFile;
    qint64 m_size = 0;
    QPointer<KJob> m_copyJob;
    /// The source of the copy job, unless that is a payload.
    QPointer<QNetworkReply> m_reply;
    int m_redirects = 0;
};
