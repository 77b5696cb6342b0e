#pragma once

#include "albumartimageresponse.h"

#include <QAtomicInteger>
#include <QPointer>
#include <QQuickAsyncImageProvider>

class AlbumArtCache;
class Daemon;
class DownloadAlbumArtJob;
class QQmlEngine;

/// Answers the addresses that AlbumArtCache::imageUrl() makes. It belongs to a QML engine and lives
/// on the main thread, but requests come in on the engine's image-loading thread.
///
/// That thread must never wait for the main thread, which waits for it when the engine is deleted.
/// So a request and its answer are both posted, and matched by a ticket: neither side holds a
/// pointer to an object of the other, and whatever is posted to a deleted object is dropped.
class AlbumArtProvider : public QObject, public QQuickAsyncImageProvider
{
    Q_OBJECT

public:
    explicit AlbumArtProvider(Daemon *daemon);

    /// Images come at their stored size.
    QQuickImageResponse *requestImageResponse(const QString &id,
                                              const QSize &requestedSize) override;

Q_SIGNALS:
    void answered(uint ticket, const AlbumArtImageResponse::Answer &answer);

private:
    void lookUp(uint ticket, const QString &id);
    void answerWhenEnded(uint ticket, const DownloadAlbumArtJob *job);
    const AlbumArtCache *cacheOf(const QString &deviceId) const;

    const QPointer<Daemon> m_daemon;
    QAtomicInteger<uint> m_lastTicket = 0;
};

/// Lets the engine load album art. The daemon must exist.
void registerAlbumArtProvider(QQmlEngine *engine);
