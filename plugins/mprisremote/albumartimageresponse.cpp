#include "albumartimageresponse.h"

#include "albumartlogging.h"

#include <utility>

void AlbumArtImageResponse::deliver(const Answer &answer)
{
    if (std::exchange(m_finished, true))
        return;

    m_url = answer.url;
    m_errorString = answer.errorString;
    if (m_errorString.isEmpty() && !answer.file.isEmpty())
        m_image.load(answer.file);
    Q_EMIT finished();
}

QQuickTextureFactory *AlbumArtImageResponse::textureFactory() const
{
    if (!m_url.isEmpty())
        qCDebug(lcAlbumArt) << "Deliver" << m_url << m_image;
    return QQuickTextureFactory::textureFactoryForImage(m_image);
}

void AlbumArtImageResponse::cancel()
{
    // The engine deletes only what has finished, and its thread may be about to end.
    deliver({});
}
