#pragma once

#include "core/settingsfile.h"

#include <QObject>

#include <memory>

class KeyboardLayoutProvider;
class QQuickView;

namespace Moorline {

class AppDaemon;
class DaemonApi;

/// The running instance, as other processes and the QML interface see it. It lives in main() and
/// owns the daemon and the window.
class UI : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.harbour.Moorline.UI")
    Q_PROPERTY(bool runInBackground READ runInBackground WRITE setRunInBackground NOTIFY
                   runInBackgroundChanged)

public:
    explicit UI(bool daemonMode, QObject *parent = nullptr);
    ~UI() override;

    /// Asks the running instance to show its window, and waits for its answer.
    static void raise();
    /// What a notification does when it is tapped.
    static QVariant openDevicePageDbusAction(const QString &deviceId);

    bool runInBackground() const { return m_runInBackground; }
    void setRunInBackground(bool value);

    bool eventFilter(QObject *watched, QEvent *event) override;

public Q_SLOTS:
    Q_SCRIPTABLE void showMainWindow();
    Q_SCRIPTABLE void quit();
    Q_SCRIPTABLE void openDevicePage(const QString &deviceId);

Q_SIGNALS:
    void runInBackgroundChanged();
    Q_SCRIPTABLE void openingDevicePage(const QString &deviceId);

private:
    void createView();
    void setServiceEnabled(bool enabled);
    void tearDown();

    std::unique_ptr<AppDaemon> m_daemon;
    DaemonApi *const m_daemonApi;
    KeyboardLayoutProvider *const m_keyboardLayout;
    std::unique_ptr<QQuickView> m_view;
    SettingsFile m_settings;
    bool m_runInBackground = false;
};

} // namespace Moorline
