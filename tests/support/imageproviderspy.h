#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class QQmlEngine;

/// Loads images through QML and one of the engine's asynchronous providers, and records what
/// happens on the image-loading thread. It may outlive the engine.
class ImageProviderSpy
{
public:
    /// The values of an Image's property "status".
    enum Status { Null, Ready, Loading, Error };

    ImageProviderSpy(QQmlEngine *engine, const QString &providerId);

    /// Makes an Image for "image://<provider>/<id>". Returns as the loading thread calls the
    /// provider, and does not run the event loop until then.
    std::unique_ptr<QObject> startLoading(const QString &id);
    /// The same, but returns when the main thread has handled what the provider posted to it.
    std::unique_ptr<QObject> load(const QString &id);
    /// Waits until the Image is no longer loading.
    static Status awaitStatus(const QObject &image);

    /// The error text of the response, for each time that one emitted `finished`.
    QStringList results() const;
    int livingResponses() const;

private:
    struct Record;
    class Provider;

    QQmlEngine *const m_engine;
    const std::shared_ptr<Record> m_record;
    int m_requests = 0;
};
