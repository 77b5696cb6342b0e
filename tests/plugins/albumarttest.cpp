#include "core/device.h"
#include "plugins/mprisremote/albumartcache.h"
#include "plugins/mprisremote/albumartprovider.h"
#include "plugins/mprisremote/downloadalbumartjob.h"
#include "plugins/mprisremote/mprisplayer.h"
#include "plugins/mprisremote/mprisremoteplugin.h"
#include "pluginscommon/imagelimits.h"
#include "tests/support/httpserver.h"
#include "tests/support/imageproviderspy.h"
#include "tests/support/rig.h"
#include "tests/support/testdaemon.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace std::chrono_literals;
using Moorline::MaxImageFileSize;

namespace {

constexpr char Mpris[] = "tethra.mpris";
constexpr char PluginId[] = "moorline_mprisremote";
constexpr char PeerFile[] = "file:///music/cover.png";
constexpr QSize ArtSize(30, 20);

QByteArray art(const QSize &size = ArtSize)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    image.save(&buffer, "PNG");
    return buffer.data();
}

QString cacheRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

/// Every file of the cache, wherever in it, with its path from the top.
QStringList cacheFiles()
{
    return filesBelow(cacheRoot());
}

/// Empty for an Image that shows nothing.
QSize shownSize(const std::unique_ptr<QObject> &image)
{
    ImageProviderSpy::awaitStatus(*image);
    return {image->property("implicitWidth").toInt(), image->property("implicitHeight").toInt()};
}

} // namespace

class AlbumArtTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void showsDownloadAndFetchesItOnce();
    void givesEachImageItsOwnDownload();
    void showsPayload();
    void followsTenRedirects_data();
    void followsTenRedirects();
    void failedDownloadLeavesNoFile_data();
    void failedDownloadLeavesNoFile();
    void boundsAnswer_data();
    void boundsAnswer();
    void givesUpAnswerWithoutProgress();
    void failedPayloadLeavesNoFile_data();
    void failedPayloadLeavesNoFile();
    void fetchesOnlyWebAddresses_data();
    void fetchesOnlyWebAddresses();
    void staysInsideFolder_data();
    void staysInsideFolder();
    void reportsFolderThatCannotBeWritten();
    void givesNullImageForUnknownIds();
    void unloadingEndsDownloadsAndResponses();
    void finishesOnceWhenJobEndsAndIsDestroyed();
    void releasesCancelledResponses();
    void survivesDaemonThatGoesFirst();

private:
    Device *device() const { return m_daemon->deviceById("desk"); }
    AlbumArtCache *cache() const { return MprisRemotePlugin::of(*device())->albumArtCache(); }
    /// Has the peer name this album art, and returns the id of its image.
    QString announce(const QString &url);
    PayloadServer *announcePayload(qint64 size);
    void answerRequest(const QByteArray &response);

    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<TestDaemon> m_daemon;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<ImageProviderSpy> m_images;
};

void AlbumArtTest::init()
{
    m_server = std::make_unique<HttpServer>();
    m_daemon = std::make_unique<TestDaemon>();
    m_peer = std::make_unique<ScriptedPeer>();
    m_engine = std::make_unique<QQmlEngine>();
    registerAlbumArtProvider(m_engine.get());
    m_images = std::make_unique<ImageProviderSpy>(m_engine.get(), "albumart");

    QVERIFY(m_peer->pairWith(Sandbox::machine()));
    m_peer->send(Mpris, R"({"playerList":["A"],"supportAlbumArtPayload":true})");
}

void AlbumArtTest::cleanup()
{
    m_engine.reset();
    m_daemon.reset();
    m_peer.reset();
    m_server.reset();
    QDir(cacheRoot()).removeRecursively();
    QCOMPARE(m_images->livingResponses(), 0);
}

QString AlbumArtTest::announce(const QString &url)
{
    m_peer->send(Mpris, QJsonObject{{"player", "A"}, {"albumArtUrl", url}});
    if (!m_peer->sync())
        return {};
    const QUrl imageUrl = MprisRemotePlugin::of(*device())->player("A")->albumArtUrl();
    return imageUrl.toString(QUrl::FullyEncoded).remove("image://albumart/");
}

PayloadServer *AlbumArtTest::announcePayload(qint64 size)
{
    return m_peer->announcePayload(
        Mpris, {{"transferringAlbumArt", true}, {"albumArtUrl", PeerFile}}, size);
}

void AlbumArtTest::answerRequest(const QByteArray &response)
{
    QTcpSocket *socket = m_server->takeWaiting();
    QVERIFY(socket);
    socket->write(response);
    socket->disconnectFromHost();
}

void AlbumArtTest::showsDownloadAndFetchesItOnce()
{
    // Servers do not always deliver the format that the address suggests.
    const QString url = m_server->url("/cover.jpg");
    const QString id = announce(url);
    const auto waiting = m_images->load(id);
    QVERIFY(!cache()->startFetching(url, "A"));
    m_peer->sendWithPayload(Mpris, {{"transferringAlbumArt", true}, {"albumArtUrl", url}}, "other");
    QVERIFY(m_peer->sync());

    answerRequest(HttpServer::ok(art()));

    QCOMPARE(shownSize(waiting), ArtSize);
    QVERIFY(!cache()->startFetching(url, "A"));
    QCOMPARE(shownSize(m_images->load(id)), ArtSize);
    QCOMPARE(m_server->requests(), QStringList("/cover.jpg"));

    device()->setPluginEnabled(PluginId, false);
    device()->setPluginEnabled(PluginId, true);
    QCOMPARE(shownSize(m_images->load(id)), ArtSize);
}

void AlbumArtTest::givesEachImageItsOwnDownload()
{
    const auto slow = m_images->load(announce(m_server->url("/slow.png")));
    m_server->serve("/fast.png", HttpServer::ok(art({5, 5})));

    QCOMPARE(shownSize(m_images->load(announce(m_server->url("/fast.png")))), QSize(5, 5));
    answerRequest(HttpServer::ok(art()));
    QCOMPARE(shownSize(slow), ArtSize);
}

void AlbumArtTest::showsPayload()
{
    const auto image = m_images->load(announce(PeerFile));
    announcePayload(art().size())->write(art());
    QCOMPARE(shownSize(image), ArtSize);
}

void AlbumArtTest::followsTenRedirects_data()
{
    QTest::addColumn<int>("redirects");
    QTest::addColumn<QString>("error");

    QTest::newRow("ten") << 10 << "";
    QTest::newRow("eleven") << 11 << "too many redirects";
}

void AlbumArtTest::followsTenRedirects()
{
    QFETCH(int, redirects);
    QFETCH(QString, error);

    // Each target is one folder deeper, so it is found only from the address that gave it.
    QString folder = "/first/";
    for (int i = 1; i < redirects; ++i, folder += "next/")
        m_server->serve(folder + "a", HttpServer::redirect("next/a"));
    m_server->serve(folder + "a", HttpServer::ok(art()));

    const auto image = m_images->load(announce(m_server->url("/cover.png")));
    answerRequest(HttpServer::redirect(m_server->url("/first/a")));

    QCOMPARE(shownSize(image), error.isEmpty() ? ArtSize : QSize(0, 0));
    QCOMPARE(m_images->results(), QStringList(error));
    QCOMPARE(cacheFiles().size(), error.isEmpty() ? 1 : 0);
}

void AlbumArtTest::failedDownloadLeavesNoFile_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("error");

    const QString secret = writeFile(Sandbox::machine().homePath("secret.png"), art());
    QTest::newRow("not found") << HttpServer::response("404 Not Found", art())
                               << "status code was not 200";
    QTest::newRow("partial") << HttpServer::response("206 Partial Content", art())
                             << "status code was not 200";
    QTest::newRow("cut short") << HttpServer::ok(art()).chopped(10) << "Read error: ";
    QTest::newRow("chunks cut short")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n")
        << "Read error: ";
    QTest::newRow("redirect to file")
        << HttpServer::redirect("file://" + secret) << "not an http or https address";
    QTest::newRow("redirect to data")
        << HttpServer::redirect("data:,abc") << "not an http or https address";
    QTest::newRow("redirect to closed port")
        << HttpServer::redirect("https://127.0.0.1:1/a") << "Read error: ";
}

void AlbumArtTest::failedDownloadLeavesNoFile()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, error);
    const QString url = m_server->url("/cover.png");
    const auto image = m_images->load(announce(url));

    answerRequest(response);

    QCOMPARE(ImageProviderSpy::awaitStatus(*image), ImageProviderSpy::Error);
    QCOMPARE(m_images->results().value(0).left(error.size()), error);
    QCOMPARE(cacheFiles(), QStringList());

    m_server->serve("/cover.png", HttpServer::ok(art()));
    QCOMPARE(shownSize(m_images->load(announce(url))), ArtSize);
}

void AlbumArtTest::boundsAnswer_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("declaresLength");
    QTest::addColumn<QString>("error");

    QTest::newRow("at the limit") << MaxImageFileSize << false << "";
    QTest::newRow("one byte more") << MaxImageFileSize + 1 << false << "answer too large";
    QTest::newRow("declared larger") << 300 * MaxImageFileSize << true << "answer too large";
    QTest::newRow("endless") << HttpServer::Endless << false << "answer too large";
}

void AlbumArtTest::boundsAnswer()
{
    QFETCH(qint64, size);
    QFETCH(bool, declaresLength);
    QFETCH(QString, error);
    const QString url = m_server->url("/cover.png");
    if (!declaresLength)
        m_server->serveBody("/cover.png", size);
    const auto image = m_images->load(announce(url));
    const QSignalSpy finishes(cache()->runningJob(AlbumArtCache::urlHash(QUrl(url))),
                              &DownloadAlbumArtJob::finished);

    // Only the head, which leaves its length as the one reason to give up before patience runs out.
    QTcpSocket *socket = declaresLength ? m_server->takeWaiting() : nullptr;
    if (declaresLength) {
        QVERIFY(socket);
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size)
                      + "\r\n\r\n");
    }

    ImageProviderSpy::awaitStatus(*image);
    QCOMPARE(m_images->results(), QStringList(error));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(finishes.size(), 1);
    if (!error.isEmpty()) {
        QCOMPARE(cacheFiles(), QStringList());
        if (socket)
            TRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        m_server->serve("/cover.png", HttpServer::ok(art()));
        QCOMPARE(shownSize(m_images->load(announce(url))), ArtSize);
        return;
    }
    const QString file = "desk/albumart/" + AlbumArtCache::cacheFileName(QUrl(url));
    QCOMPARE(cacheFiles(), QStringList(file));
    QCOMPARE(QFileInfo(cacheRoot() + '/' + file).size(), size);
}

void AlbumArtTest::givesUpAnswerWithoutProgress()
{
    constexpr auto Timeout = DownloadAlbumArtJob::NoProgressTimeout;
    constexpr auto MoreArrives = Timeout / 2;
    const QString url = m_server->url("/cover.png");
    QElapsedTimer clock;
    clock.start();
    const auto stalled = m_images->load(announce(url));
    QTcpSocket *socket = m_server->takeWaiting();
    QVERIFY(socket);
    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nfirst");
    QTimer::singleShot(MoreArrives, socket, [socket] { socket->write("more"); });

    m_server->serve("/other.png", HttpServer::ok(art({5, 5})));
    QCOMPARE(shownSize(m_images->load(announce(m_server->url("/other.png")))), QSize(5, 5));

    QVERIFY(waitUntil([&] { return stalled->property("status") != ImageProviderSpy::Loading; },
                      int(std::chrono::milliseconds(2 * Timeout).count())));
    // Halfway between where a timer that missed the later bytes would run out and where one that
    // saw them does, which leaves room for the slack of either.
    QVERIFY(std::chrono::milliseconds(clock.elapsed()) > Timeout + MoreArrives / 2);
    QCOMPARE(m_images->results(), QStringList({"", "no progress"}));
    QCOMPARE(
        cacheFiles(),
        QStringList("desk/albumart/" + cache()->cacheFileName(QUrl(m_server->url("/other.png")))));
    TRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);

    m_server->serve("/cover.png", HttpServer::ok(art()));
    QCOMPARE(shownSize(m_images->load(announce(url))), ArtSize);
}

void AlbumArtTest::failedPayloadLeavesNoFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("error");

    QTest::newRow("none") << -1 << "Empty payload";
    QTest::newRow("no bytes") << 0 << "Empty payload";
    QTest::newRow("cut short") << 100 << "Early end of input stream: ";
}

void AlbumArtTest::failedPayloadLeavesNoFile()
{
    QFETCH(int, size);
    QFETCH(QString, error);
    const auto image = m_images->load(announce(PeerFile));

    if (size < 0) {
        m_peer->send(Mpris, QJsonObject{{"transferringAlbumArt", true}, {"albumArtUrl", PeerFile}});
    } else {
        PayloadServer *payload = announcePayload(size);
        payload->write("frag");
        payload->finish();
    }

    QCOMPARE(ImageProviderSpy::awaitStatus(*image), ImageProviderSpy::Error);
    QCOMPARE(m_images->results().value(0).left(error.size()), error);
    QCOMPARE(cacheFiles(), QStringList());
    QVERIFY(cache()->startFetching(PeerFile, "A"));
}

void AlbumArtTest::fetchesOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("url");

    QTest::newRow("bare path") << writeFile(Sandbox::machine().homePath("secret.png"), art());
    QTest::newRow("resource") << "qrc:/a.png";
    QTest::newRow("data") << "data:,abc";
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.png";
}

void AlbumArtTest::fetchesOnlyWebAddresses()
{
    QFETCH(QString, url);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Failed download of .*not an http or https address"));

    QCOMPARE(shownSize(m_images->load(announce(url))), QSize(0, 0));
    QCOMPARE(cacheFiles(), QStringList());
}

void AlbumArtTest::staysInsideFolder_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("escaped slashes") << "file:///a.%2F..%2F..%2Fb"
                                     << "";
    QTest::newRow("parent") << "file:///a/.."
                            << "";
    QTest::newRow("backslashes") << "file:///a.%5C..%5Cb"
                                 << ".\\b";
    QTest::newRow("delimiters") << "file:///a.b%3Fc%23d%2541"
                                << ".b?c#d%41";
    QTest::newRow("null character") << "file:///a.b%00c"
                                    << "";
    QTest::newRow("too long") << "file:///a." + QString(300, 'b') << "";
}

void AlbumArtTest::staysInsideFolder()
{
    QFETCH(QString, url);
    QFETCH(QString, suffix);
    const QString id = announce(url);
    const auto image = m_images->load(id);

    m_peer->sendWithPayload(Mpris, {{"transferringAlbumArt", true}, {"albumArtUrl", url}}, art());

    QCOMPARE(shownSize(image), ArtSize);
    QCOMPARE(shownSize(m_images->load(id)), ArtSize);
    QCOMPARE(cacheFiles(),
             QStringList("desk/albumart/" + AlbumArtCache::urlHash(QUrl(url)) + suffix));
}

void AlbumArtTest::reportsFolderThatCannotBeWritten()
{
    const auto image = m_images->load(announce(PeerFile));
    QVERIFY(QDir(cacheRoot()).removeRecursively());

    announcePayload(art().size())->write(art());

    QCOMPARE(ImageProviderSpy::awaitStatus(*image), ImageProviderSpy::Error);
    QCOMPARE(m_images->results(), QStringList("Failed to create cache file"));
}

void AlbumArtTest::givesNullImageForUnknownIds()
{
    m_server->serve("/cover.png", HttpServer::ok(art()));
    const QString id = announce(m_server->url("/cover.png"));
    QCOMPARE(shownSize(m_images->load(id)), ArtSize);

    const QString name = id.section('/', 1);
    for (const QString &wrong :
         QStringList{name, "desk//" + name, id + '/', "other/" + name, "desk/0.png", "desk/.."}) {
        QCOMPARE(shownSize(m_images->load(wrong)), QSize(0, 0));
    }
    device()->setPluginEnabled(PluginId, false);
    QCOMPARE(shownSize(m_images->load(id)), QSize(0, 0));
    QCOMPARE(m_images->results().join(""), "");
}

void AlbumArtTest::unloadingEndsDownloadsAndResponses()
{
    const auto fromPeer = m_images->load(announce(PeerFile));
    announcePayload(100)->write("frag");
    TRY_COMPARE(readFile(cacheRoot() + '/' + cacheFiles().value(0)), QByteArray("frag"));
    const auto fromWeb = m_images->load(announce(m_server->url("/cover.png")));
    QTcpSocket *socket = m_server->takeWaiting();
    QVERIFY(socket);
    socket->write(HttpServer::ok(art()).chopped(10));

    device()->setPluginEnabled(PluginId, false);

    QCOMPARE(cacheFiles(), QStringList());
    QCOMPARE(ImageProviderSpy::awaitStatus(*fromPeer), ImageProviderSpy::Error);
    QCOMPARE(ImageProviderSpy::awaitStatus(*fromWeb), ImageProviderSpy::Error);
    QCOMPARE(m_images->results(), QStringList({"job destroyed", "job destroyed"}));
    TRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
}

void AlbumArtTest::finishesOnceWhenJobEndsAndIsDestroyed()
{
    const QString id = announce(PeerFile);

    // Without an engine the response stays, and gets to see both events.
    AlbumArtProvider provider(m_daemon.get());
    const std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, {}));
    const QSignalSpy finishes(response.get(), &QQuickImageResponse::finished);
    announcePayload(art().size())->write(art());
    TRY_COMPARE(finishes.size(), 1);

    device()->setPluginEnabled(PluginId, false);
    response->cancel();
    QCoreApplication::sendPostedEvents();

    QCOMPARE(finishes.size(), 1);
    QCOMPARE(response->errorString(), "");
}

void AlbumArtTest::releasesCancelledResponses()
{
    const QString id = announce(m_server->url("/cover.png"));
    const auto kept = m_images->load(id);

    // One goes while it waits for the download, the other before it has even been looked up.
    m_images->load(id).reset();
    m_images->startLoading(id).reset();
    TRY_COMPARE(m_images->results().size(), 2);
    TRY_COMPARE(m_images->livingResponses(), 1);

    answerRequest(HttpServer::ok(art()));
    QCOMPARE(shownSize(kept), ArtSize);
    QCOMPARE(m_images->results().size(), 3);
}

void AlbumArtTest::survivesDaemonThatGoesFirst()
{
    const QString id = announce(m_server->url("/cover.png"));
    const auto waiting = m_images->load(id);
    const auto handedOver = m_images->startLoading(id);

    m_daemon.reset();

    QCOMPARE(ImageProviderSpy::awaitStatus(*waiting), ImageProviderSpy::Error);
    QCOMPARE(ImageProviderSpy::awaitStatus(*handedOver), ImageProviderSpy::Ready);
}

MOORLINE_TEST_MAIN(AlbumArtTest)

#include "albumarttest.moc"
