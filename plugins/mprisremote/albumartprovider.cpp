#include "albumartprovider.h"

#include "albumartcache.h"
#include "albumartlogging.h"
#include "core/daemon.h"
#include "downloadalbumartjob.h"
#include "mprisremoteplugin.h"

#include <QQmlEngine>

using Answer = AlbumArtImageResponse::Answer;

AlbumArtProvider::AlbumArtProvider(Daemon *daemon)
    : m_daemon(daemon)
{
    qRegisterMetaType<Answer>();
}

QQuickImageResponse *AlbumArtProvider::requestImageResponse(const QString &id,
                                                            const QSize & /*requestedSize*/)
{
    const uint ticket = ++m_lastTicket;
    auto *response = new AlbumArtImageResponse;
    connect(this, &AlbumArtProvider::answered, response,
            [response, ticket](uint answeredTicket, const Answer &answer) {
                if (answeredTicket == ticket)
                    response->deliver(answer);
            });

    QMetaObject::invokeMethod(
        this, [this, ticket, id] { lookUp(ticket, id); }, Qt::QueuedConnection);
    return response;
}

void AlbumArtProvider::lookUp(uint ticket, const QString &id)
{
    const QStringList parts = id.split(u'/');
    const AlbumArtCache *cache = parts.size() == 2 ? cacheOf(parts.first()) : nullptr;
    if (!cache) {
        Q_EMIT answered(ticket, {});
        return;
    }

    const QString key = AlbumArtCache::keyOf(parts.last());
    if (const DownloadAlbumArtJob *job = cache->runningJob(key)) {
        answerWhenEnded(ticket, job);
        return;
    }

    // The name in the id will not do: an unusual suffix arrives here in its escaped form.
    const QString file = cache->indexedFile(key);
    if (file.isEmpty())
        qCWarning(lcAlbumArt) << "image not cached yet:" << parts.last();
    Q_EMIT answered(ticket, {file, {}, {}});
}

void AlbumArtProvider::answerWhenEnded(uint ticket, const DownloadAlbumArtJob *job)
{
    const auto answer = [this, ticket, url = job->url()](const QString &file,
                                                         const QString &errorString) {
        Q_EMIT answered(ticket, {file, errorString, url});
    };
    connect(job, &DownloadAlbumArtJob::finished, this, answer);
    connect(job, &QObject::destroyed, this, [answer] { answer({}, "job destroyed"); });
}

const AlbumArtCache *AlbumArtProvider::cacheOf(const QString &deviceId) const
{
    const Device *device = m_daemon ? m_daemon->deviceById(deviceId) : nullptr;
    if (!device) {
        qCDebug(lcAlbumArt) << "non-existing device" << deviceId;
        return nullptr;
    }

    const MprisRemotePlugin *plugin = MprisRemotePlugin::of(*device);
    if (!plugin) {
        qCDebug(lcAlbumArt) << "mpris plugin not loaded";
        return nullptr;
    }
    return plugin->albumArtCache();
}

void registerAlbumArtProvider(QQmlEngine *engine)
{
    engine->addImageProvider(AlbumArtCache::ImageProviderId,
                             new AlbumArtProvider(Daemon::instance()));
}
