/*
 * Registers a provider named "spy" that passes each request on to the watched one and notes what
 * becomes of it. The loading thread fills in a shared Record, on which the test's thread waits:
 * startLoading() for the call, and load() for the return as well. awaitStatus() looks at the Image
 * instead.
 */
#include "imageproviderspy.h"

#include "testing.h"

#include <QMutex>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QSemaphore>

#include <utility>

// Held by the spy, the provider and the responses' connections, so it lasts as long as the last of
// them. More than one thread uses it, hence the atomic counts and the mutex around the list.
struct ImageProviderSpy::Record
{
    QSemaphore calls;
    QAtomicInt returns;
    QAtomicInt livingResponses;
    QMutex mutex;
    QStringList results;
};

class ImageProviderSpy::Provider : public QQuickAsyncImageProvider
{
public:
    Provider(QQuickAsyncImageProvider *watched, std::shared_ptr<Record> record)
        : m_watched(watched)
        , m_record(std::move(record))
    {
    }

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &size) override
    {
        // Comes before the real call, so that startLoading() returns even while the watched
        // provider is still busy in it.
        m_record->calls.release();
        QQuickImageResponse *response = m_watched->requestImageResponse(id, size);

        ++m_record->livingResponses;
        QObject::connect(response, &QObject::destroyed, response,
                         [record = m_record] { --record->livingResponses; });
        QObject::connect(response, &QQuickImageResponse::finished, response,
                         [record = m_record, response] {
                             const QMutexLocker locker(&record->mutex);
                             record->results.append(response->errorString());
                         });
        // Comes last, so that the response is already counted and watched when load() sees the new
        // total.
        ++m_record->returns;
        return response;
    }

private:
    QQuickAsyncImageProvider *const m_watched;
    const std::shared_ptr<Record> m_record;
};

ImageProviderSpy::ImageProviderSpy(QQmlEngine *engine, const QString &providerId)
    : m_engine(engine)
    , m_record(std::make_shared<Record>())
{
    auto *watched = dynamic_cast<QQuickAsyncImageProvider *>(engine->imageProvider(providerId));
    if (!watched)
        qFatal("The engine has no asynchronous provider %s", qPrintable(providerId));
    engine->addImageProvider("spy", new Provider(watched, m_record));
}

std::unique_ptr<QObject> ImageProviderSpy::startLoading(const QString &id)
{
    QQmlComponent component(m_engine);
    // With the cache on, a second Image for the same id might not reach the provider, and
    // startLoading() would wait in vain.
    component.setData("import QtQuick 2.15; Image { cache: false }", {});
    std::unique_ptr<QObject> image(component.create());
    if (!image)
        qFatal("Cannot make an Image: %s", qPrintable(component.errorString()));

    ++m_requests;
    image->setProperty("source", QUrl("image://spy/" + id));
    if (!m_record->calls.tryAcquire(1, PatienceMs))
        failTest("The provider is not called for " + id);
    return image;
}

std::unique_ptr<QObject> ImageProviderSpy::load(const QString &id)
{
    auto image = startLoading(id);
    // Compares totals, so it also waits for requests that startLoading() made earlier.
    if (!waitUntil([this] { return m_record->returns == m_requests; }))
        failTest("The provider does not return for " + id);
    QCoreApplication::sendPostedEvents();
    return image;
}

ImageProviderSpy::Status ImageProviderSpy::awaitStatus(const QObject &image)
{
    const auto status = [&image] { return Status(image.property("status").toInt()); };
    if (!waitUntil([&status] { return status() != Loading; }))
        failTest("The image does not stop loading");
    return status();
}

QStringList ImageProviderSpy::results() const
{
    const QMutexLocker locker(&m_record->mutex);
    return m_record->results;
}

int ImageProviderSpy::livingResponses() const
{
    return m_record->livingResponses;
}
