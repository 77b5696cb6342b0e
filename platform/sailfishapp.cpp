#include "sailfishapp.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickView>

namespace {

constexpr char ApplicationName[] = "harbour-moorline";

} // namespace

QGuiApplication *SailfishApp::application(int &argc, char **argv)
{
    QCoreApplication::setApplicationName(ApplicationName);
    QCoreApplication::setOrganizationName(ApplicationName);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    return new QGuiApplication(argc, argv);
}

QQuickView *SailfishApp::createView()
{
    auto *view = new QQuickView;
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    return view;
}

QUrl SailfishApp::pathToMainQml()
{
    // The build tree mirrors the installed layout, so one rule serves both.
    const QString path = QStringLiteral("%1/../" DATA_DIR "/qml/%2.qml")
                             .arg(QCoreApplication::applicationDirPath(), QString(ApplicationName));
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}
