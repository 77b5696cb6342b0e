#include "appinfo.h"
#include "core/bustools.h"
#include "core/daemon.h"
#include "core/tethraconfig.h"
#include "helper/jobsnotificator.h"
#include "io/jobmanager.h"
#include "platform/sailfishapp.h"
#include "qmltypes.h"
#include "ui.h"
#include "uilogging.h"

#include <KLocalizedString>
#include <KSignalHandler>
#include <QCommandLineParser>
#include <QDBusError>
#include <QDir>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

bool copyDirectory(const QString &from, const QString &to)
{
    const QDir source(from);
    const QDir target(to);
    if (!source.exists()) {
        qCCritical(lcUi) << "Directory" << from << "does not exist";
        return false;
    }

    const auto folders = QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    for (const QString &name : source.entryList(folders)) {
        if (!target.mkpath(name)) {
            qCCritical(lcUi) << "Failed to create directory" << target.filePath(name);
            return false;
        }
        if (!copyDirectory(source.filePath(name), target.filePath(name)))
            return false;
    }

    for (const QString &name : source.entryList(QDir::Files | QDir::Hidden)) {
        if (!QFile::copy(source.filePath(name), target.filePath(name))) {
            qCCritical(lcUi) << "Failed to copy file" << source.filePath(name) << "to"
                             << target.filePath(name);
            return false;
        }
    }
    return true;
}

/// Earlier versions kept their configuration one folder deeper.
void migrateOldInstallation()
{
    const QDir current = TethraConfig::configFolder();
    QDir old(current.filePath(AppInfo::PackageName));
    if (!old.exists("certificate.pem") || current.exists("certificate.pem"))
        return;

    qCInfo(lcUi) << "Migrate config from" << old.path() << "to" << current.path();
    if (copyDirectory(old.path(), current.path()))
        old.removeRecursively();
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

/// The service manager ends the app with SIGTERM, a terminal with SIGINT or SIGHUP. Each is taken
/// as the app's own quit, which ends every transfer and tells its outcome.
void quitOnTerminationSignals(UI &ui)
{
    KSignalHandler *handler = KSignalHandler::self();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        handler->watchSignal(signal);
    QObject::connect(handler, &KSignalHandler::signalReceived, &ui, &UI::quit);
}

int runFirstInstance(bool daemonMode)
{
    registerQmlTypes();

    UI ui(daemonMode);
    quitOnTerminationSignals(ui);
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

    printBanner();
    qInstallMessageHandler(logMessageHandler);
    QLoggingCategory::setFilterRules("tethra.*=true");
    initI18n();
    migrateOldInstallation();

    const std::unique_ptr<QGuiApplication> app(SailfishApp::application(argc, argv));
    QGuiApplication::setApplicationVersion(MOORLINE_VERSION);
    QGuiApplication::setApplicationDisplayName(i18n("Moorline"));
    QGuiApplication::setQuitLockEnabled(false);

    return run(parseDaemonOption(*app));
}
