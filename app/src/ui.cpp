/*
 * Runs the application's window and daemon and answers calls from other processes over D-Bus. The
 * constructor makes the daemon and exports this object, while the window is only built by
 * createView(), when showMainWindow() or openDevicePage() first needs it. quit() and the
 * destructor both end in tearDown(), after which the daemon pointer is null and the D-Bus slots
 * have to check it. setRunInBackground() ties the stored setting, Qt's quit rule and the systemd
 * service together.
 */
#include "ui.h"

#include "appdaemon.h"
#include "appinfo.h"
#include "core/bustools.h"
#include "dbus/daemonapi.h"
#include "helper/keyboardlayoutprovider.h"
#include "platform/notification.h"
#include "platform/sailfishapp.h"
#include "plugins/mprisremote/albumartprovider.h"
#include "uilogging.h"

#include <KLocalizedContext>
#include <KLocalizedString>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlContext>
#include <QQuickView>

namespace Moorline {

namespace {

constexpr char RunInBackgroundKey[] = "UI/runInBackground";

void handleSystemCtlResult(QProcess *process, bool registering)
{
    // Deferred, since this runs inside a signal of the process. It runs once per process, from
    // finished() or from a failed start, never from both.
    process->deleteLater();

    const char *verb = registering ? "register" : "unregister";
    // The order matters: a program that never started has no exit status, and one that crashed has
    // no valid exit code.
    if (process->error() == QProcess::FailedToStart) {
        qCCritical(lcUi) << "Unable to " << verb
                         << "service: systemctl could not be started:" << process->errorString();
    } else if (process->exitStatus() != QProcess::NormalExit) {
        qCCritical(lcUi) << "Unable to " << verb
                         << "service: systemctl crashed:" << process->errorString();
    } else if (process->exitCode() != 0) {
        qCCritical(lcUi).nospace() << "Unable to " << verb << " service: systemctl exited with "
                                   << process->exitCode() << ": " << process->readAll();
    } else {
        qCDebug(lcUi) << (registering ? "Registered" : "Unregistered")
                      << "service:" << process->readAll();
    }
}

} // namespace

UI::UI(bool /*daemonMode*/, QObject *parent)
    : QObject(parent)
    , m_daemon(std::make_unique<AppDaemon>())
    , m_daemonApi(new DaemonApi(this))
    , m_keyboardLayout(new KeyboardLayoutProvider(this))
    , m_settings(applicationSettingsPath())
{
    // Only the slots marked Q_SCRIPTABLE can be called from outside. If the registration fails,
    // the application goes on without them.
    if (!BusTools::sessionBus().registerObject(AppInfo::UiPath, AppInfo::UiInterface, this,
                                               QDBusConnection::ExportScriptableSlots)) {
        qCCritical(lcUi) << "Registering" << AppInfo::UiInterface << "on" << AppInfo::UiPath
                         << "failed";
    }
}

UI::~UI()
{
    // Done here, while this object and its children still exist, because the window's QML context
    // refers to them.
    tearDown();
}

void UI::raise()
{
    QDBusInterface running(AppInfo::ServiceName, AppInfo::UiPath, AppInfo::UiInterface,
                           BusTools::sessionBus());
    if (!running.isValid())
        qCCritical(lcUi) << "Cannot communicate with daemon";

    // Blocks until the other process answers or the call times out.
    const QDBusMessage reply = running.call("showMainWindow");
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCCritical(lcUi) << "Daemon raise call failed:" << reply.errorName() << "/"
                         << reply.errorMessage();
    }
}

QVariant UI::openDevicePageDbusAction(const QString &deviceId)
{
    return Notification::remoteAction("default", "default", AppInfo::ServiceName, AppInfo::UiPath,
                                      AppInfo::UiInterface, "openDevicePage", {deviceId});
}

// Stores the value first and applies it only if that worked, so the file, the member and the
// service do not drift apart over a failed write.
void UI::setRunInBackground(bool value)
{
    // At the first window, a stored false equals the initial value and ends here, while a stored
    // true runs through all the steps below.
    if (m_runInBackground == value)
        return;

    const StoreResult stored = m_settings.change(
        i18n("whether the app keeps running in the background"),
        [value](SettingsValues &settings) { settings.setValue(RunInBackgroundKey, value); });
    if (!stored) {
        // A switch that was moved goes back to what is stored.
        Q_EMIT runInBackgroundChanged();
        return;
    }

    m_runInBackground = value;
    // By default Qt quits when the last window closes, which would end the background mode too.
    QGuiApplication::setQuitOnLastWindowClosed(!value);
    setServiceEnabled(value);
    Q_EMIT runInBackgroundChanged();
}

bool UI::eventFilter(QObject *watched, QEvent *event)
{
    // Only looks on: the base class returns false, so the window still handles its close event.
    if (event->type() == QEvent::Close && !m_runInBackground)
        quit();
    return QObject::eventFilter(watched, event);
}

void UI::showMainWindow()
{
    // A call may still arrive after tearDown(), and createView() needs the daemon.
    if (!m_daemon)
        return;
    // Later calls show the same window again, with its QML state.
    if (!m_view)
        createView();
    m_view->showFullScreen();
}

void UI::quit()
{
    // The call may come from within the window that is about to be deleted.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Window and daemon go while the application object still exists. The destructor's
            // later call then finds nothing left to do.
            tearDown();
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

void UI::openDevicePage(const QString &deviceId)
{
    // Checked before the window is built, so an unknown id does not load the interface.
    if (!m_daemon || !m_daemon->deviceById(deviceId)) {
        qCCritical(lcUi) << "while opening device page: device with id" << deviceId
                         << "does not exist.";
        return;
    }
    qCDebug(lcUi) << "opening device page" << deviceId;

    // It is the interface that answers the signal and shows the window, so it has to be loaded.
    if (!m_view)
        createView();
    Q_EMIT openingDevicePage(deviceId);
}

void UI::createView()
{
    m_view.reset(SailfishApp::createView());
    QQmlContext *context = m_view->rootContext();
    // Makes the i18n functions available to QML. As a child of the view, it is deleted with it.
    context->setContextObject(new KLocalizedContext(m_view.get()));
    m_daemon->setQmlEngine(m_view->engine());
    registerAlbumArtProvider(m_view->engine());
    m_view->installEventFilter(this);

    // Runs before the QML is loaded, so the interface starts with the stored choice. A missing key
    // keeps the current value.
    setRunInBackground(m_settings->value(RunInBackgroundKey, m_runInBackground).toBool());

    // Context properties have to be set before setSource(), which evaluates the bindings that use
    // these names.
    context->setContextProperty("daemon", m_daemonApi);
    context->setContextProperty("ui", this);
    context->setContextProperty("keyboardLayout", m_keyboardLayout);
    m_view->setSource(SailfishApp::pathToMainQml());
}

// Does not wait for systemctl: the result is only logged, and a failure does not undo the setting.
void UI::setServiceEnabled(bool enabled)
{
    auto *process = new QProcess(this);
    // Puts the error output into the same stream, so that readAll() in the handler includes
    // systemctl's own message.
    process->setProcessChannelMode(QProcess::MergedChannels);

    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            [process, enabled] { handleSystemCtlResult(process, enabled); });
    // A program that was never started does not finish either.
    connect(process, &QProcess::errorOccurred, this,
            [process, enabled](QProcess::ProcessError error) {
                // Other errors, such as a crash, are followed by finished(), and handling them
                // here as well would report them twice.
                if (error == QProcess::FailedToStart)
                    handleSystemCtlResult(process, enabled);
            });

    const QLatin1String action(enabled ? "enable" : "disable");
    // Addresses the user's own service manager. Enabling or disabling only decides about later
    // automatic starts; it neither starts nor stops the service now.
    process->start("systemctl", {"--user", action, AppInfo::SystemdServiceFile});
}

// May run twice, since resetting an empty pointer does nothing.
void UI::tearDown()
{
    // The window's models and its image provider use the daemon.
    m_view.reset();
    m_daemon.reset();
}

} // namespace Moorline
