#pragma once

#include <QImage>
#include <QQuickImageResponse>
#include <QUrl>

/// One image on its way to QML. It lives on the image-loading thread and knows nothing of the
/// objects of the main thread. The engine deletes it when it has finished.
class AlbumArtImageResponse : public QQuickImageResponse
{
    Q_OBJECT

public:
    /// With neither a file nor an error, the image is null.
    struct Answer
    {
        QString file;
        QString errorString;
        /// The address of the download that the request had to wait for, if any.
        QUrl url;
    };

    /// Reads the image and finishes. Only the first answer counts.
    void deliver(const Answer &answer);

    QQuickTextureFactory *textureFactory() const override;
    QString errorString() const override { return m_errorString; }
    void cancel() override;

private:
    QUrl m_url;
    QString m_errorString;
    QImage m_image;
    bool m_finished = false;
};

Q_DECLARE_METATYPE(AlbumArtImageResponse::Answer)
