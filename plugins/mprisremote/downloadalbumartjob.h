#pragma once

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>

class KJob;
class QDir;
class QIODevice;
class QNetworkReply;

/// Fills one cache file, from the web or from a payload. A child of the cache.
///
/// The data goes to a hidden file that gets its name only when it is complete, so that a fragment
/// is never taken for an image, however the download or the process ends. A web answer is read as
/// it arrives, and one that grows beyond an image or stops making progress is given up. Its reply
/// belongs to the copy job that reads it.
class DownloadAlbumArtJob : public QObject
{
    Q_OBJECT

public:
    /// A server that sends nothing for so long will hardly send the rest. Until the job gives up,
    /// the address cannot be fetched again.
    static constexpr std::chrono::seconds NoProgressTimeout{30};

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
    void watchProgress(qint64 bytesReceived);
    void abandon(const QString &errorString);
    void copyFinished(KJob *job);
    void followRedirect(const QUrl &target);
    void succeeded(qint64 size);
    void failed(const QString &errorString);
    void finish(const QString &errorString);
    void stopReply();
    void removeFragment();

    const QUrl m_url;
    const QString m_cacheFile;
    /// Empty while the job has no file of its own.
    QString m_fragmentFile;
    qint64 m_size = 0;
    QPointer<KJob> m_copyJob;
    /// The source of the copy job, which owns it, unless that is a payload.
    QPointer<QNetworkReply> m_reply;
    QTimer m_noProgressTimer;
    int m_redirects = 0;
};
