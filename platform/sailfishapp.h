#pragma once

#include <QUrl>

class QGuiApplication;
class QQuickView;

/// Makes the application object and the window. The caller owns both.
namespace SailfishApp {

QGuiApplication *application(int &argc, char **argv);
QQuickView *createView();
QUrl pathToMainQml();

} // namespace SailfishApp
