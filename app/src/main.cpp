#include "appinfo.h"
#include "core/bustools.h"
#include "core/daemon.h"
#include "core/tethraconfig.h"
#include "helper/jobsnotificator.h"
#include "io/installationmove.h"
#include "io/jobmanager.h"
#include "platform/sailfishapp.h"
#include "qmltypes.h"
#include "ui.h"
#include "uilogging.h"

#include <KLocalizedString>
#include <KSignalHandler>
#include <QCommandLineParser>
#include <QDBusError>
#include <QGuiApplication>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <pthread.h>

namespace Moorline {

namespace {

constexpr char Banner[] = R"( __  __                _ _
|  \/  |___  ___  _ _ | (_)_ _  ___
| |\/| / _ \/ _ \| '_|| | | ' \/ -_)
|_|  |_\___/\___/|_|  |_|_|_||_\___|
)";

void printBanner()
{
    std::printf("%s --- Version %s\n", Banner, MOORLINE_VERSION);
    std::fflush(stdout);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    if (type == QtFatalMsg)
        std::abort();
}

void initI18n()
{
    QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = "/usr/local/share/:/usr/share/";
    if (!qputenv("XDG_DATA_DIRS", dataDirs + ":/usr/share/" + AppInfo::PackageName + '/'))
        qCWarning(lcUi) << "Failed to set XDG_DATA_DIRS. Translations will be missing.";

    KLocalizedString::setApplicationDomain("moorline-app");
    qCDebug(lcUi) << "availableApplicationTranslations"
                  << KLocalizedString::availableApplicationTranslations();
    qCDebug(lcUi) << "languages" << KLocalizedString::languages();
}

/// Ends the process for the help and version options, and for one that is not known.
bool parseDaemonOption(const QCoreApplication &app)
{
    const QCommandLineOption daemonOption(
        {"d", "daemon"},
        "Start application in daemon mode. Window is not shown until a call without is flag.");

    QCommandLineParser parser;
    parser.setApplicationDescription("Tethra client for Sailfish OS");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(daemonOption);
    parser.process(app);
    return parser.isSet(daemonOption);
}

/// The service manager ends the app with SIGTERM, a terminal with SIGINT or SIGHUP.
constexpr std::array TerminationSignals{SIGTERM, SIGINT, SIGHUP};

/// Until the handler is in place, a signal waits instead of ending the app wherever it is, such as
/// halfway through moving an older installation.
void holdTerminationSignals(int how)
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : TerminationSignals)
        sigaddset(&signals, signal);
    pthread_sigmask(how, &signals, nullptr);
}

/// Each signal is taken as the app's own quit, which ends every transfer and tells its outcome,
/// once the event loop runs. Those that came before are handled then.
void handleTerminationSignals()
{
    KSignalHandler *handler = KSignalHandler::self();
    for (const int signal : TerminationSignals)
        handler->watchSignal(signal);
    holdTerminationSignals(SIG_UNBLOCK);
}

void tellOfMoveLeftUndone(const InstallationMove &move)
{
    Daemon::instance()->reportError(
        i18n("Moorline"),
        i18n("The settings of an older version could not be moved up from %1: %2. They are used "
             "where they are, and the move is tried again at the next start.",
             TethraConfig::olderInstallationFolder(), move.failure()));
}

int runFirstInstance(bool daemonMode)
{
    // Only here, so that a second start never moves the folder of a running first one.
    InstallationMove move;
    const bool isMoved = move.run();

    registerQmlTypes();

    UI ui(daemonMode);
    QObject::connect(KSignalHandler::self(), &KSignalHandler::signalReceived, &ui, &UI::quit);
    if (!isMoved)
        tellOfMoveLeftUndone(move);
    if (!daemonMode)
        ui.showMainWindow();

    const JobsNotificator notificator(
        qobject_cast<JobManager *>(Daemon::instance()->transferTracker()));
    return QCoreApplication::exec();
}

int run(bool daemonMode)
{
    QDBusConnection bus = BusTools::sessionBus();
    if (!bus.isConnected()) {
        qCCritical(lcUi).noquote()
            << "Cannot start without a session bus:" << bus.lastError().message();
        return EXIT_FAILURE;
    }
    if (bus.registerService(AppInfo::ServiceName))
        return runFirstInstance(daemonMode);

    qCInfo(lcUi) << "Other daemon exists.";
    if (!daemonMode)
        UI::raise();
    return EXIT_SUCCESS;
}

} // namespace

} // namespace Moorline

int main(int argc, char **argv)
{
    using namespace Moorline;

    holdTerminationSignals(SIG_BLOCK);
    printBanner();
    qInstallMessageHandler(logMessageHandler);
    QLoggingCategory::setFilterRules("tethra.*=true");
    initI18n();

    const std::unique_ptr<QGuiApplication> app(SailfishApp::application(argc, argv));
    handleTerminationSignals();
    QGuiApplication::setApplicationVersion(MOORLINE_VERSION);
    QGuiApplication::setApplicationDisplayName(i18n("Moorline"));
    QGuiApplication::setQuitLockEnabled(false);

    return run(parseDaemonOption(*app));
}
