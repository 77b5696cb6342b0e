#include "app/src/qmltypes.h"
#include "app/src/ui.h"
#include "core/daemon.h"
#include "plugins/mprisremote/mprisplayer.h"
#include "plugins/mprisremote/mprisremoteplugin.h"
#include "tests/support/httpserver.h"
#include "tests/support/imageproviderspy.h"
#include "tests/support/rig.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>

/// Ends the application's own window and daemon while album art is on its way. A deadlock shows as
/// a time-out, and the use of a deleted object in the sanitizer build.
class AlbumArtQuitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { Moorline::registerQmlTypes(); }
    void endsWhileArtIsLoading_data();
    void endsWhileArtIsLoading();
};

void AlbumArtQuitTest::endsWhileArtIsLoading_data()
{
    QTest::addColumn<bool>("isLookedUp");

    QTest::newRow("handing_over") << false;
    QTest::newRow("waiting_for_download") << true;
}

void AlbumArtQuitTest::endsWhileArtIsLoading()
{
    QFETCH(bool, isLookedUp);
    HttpServer server;
    ScriptedPeer peer(QTest::currentDataTag());
    auto ui = std::make_unique<Moorline::UI>(false);
    TRY_VERIFY(Sandbox::machine().daemon().exists());
    QVERIFY(peer.pairWith(Sandbox::machine()));

    ui->showMainWindow();
    auto *view = qobject_cast<QQuickView *>(QGuiApplication::allWindows().value(0));
    QVERIFY(view);
    ImageProviderSpy images(view->engine(), "albumart");

    peer.send("tethra.mpris", R"({"playerList":["A"],"supportAlbumArtPayload":true})");
    peer.send("tethra.mpris", QJsonObject{{"player", "A"}, {"albumArtUrl", server.url("/a.png")}});
    QVERIFY(server.takeWaiting());
    const auto *plugin = MprisRemotePlugin::of(*Daemon::instance()->deviceById(peer.id()));
    const QString id = plugin->player("A")->albumArtUrl().path().mid(1);

    // As a child of the root item, the Image goes when those of the interface do.
    view->setSource(QUrl::fromLocalFile(
        writeFile(Sandbox::machine().homePath("Root.qml"), "import QtQuick 2.15; Item {}")));
    (isLookedUp ? images.load(id) : images.startLoading(id))
        .release()
        ->setParent(view->rootObject());
    ui.reset();

    QCOMPARE(images.results().size(), 1);
    QCOMPARE(images.livingResponses(), 0);
    QCoreApplication::sendPostedEvents();

    const QDir cache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + '/'
                     + peer.id() + "/albumart");
    QVERIFY(cache.exists());
    QCOMPARE(cache.entryList(QDir::Files | QDir::Hidden), QStringList());
}

MOORLINE_TEST_MAIN(AlbumArtQuitTest)

#include "albumartquittest.moc"
