#include "runcommandplugin.h"

#include "core/daemon.h"
#include "core/device.h"
#include "core/protocol.h"
#include "core/tethrapluginconfig.h"

#include <KPluginFactory>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcess>

K_PLUGIN_CLASS_WITH_JSON(RunCommandPlugin, "metadata.json")

namespace {

Q_LOGGING_CATEGORY(lcRunCommand, "tethra.plugin.runcommand", QtWarningMsg)

constexpr char Shell[] = "/bin/sh";
constexpr char CommandsKey[] = "commands";
constexpr char NoCommands[] = "{}";

} // namespace

RunCommandPlugin::RunCommandPlugin(QObject *parent, const QVariantList &args)
    : TethraPlugin(parent, args)
{
    connect(config(), &TethraPluginConfig::configChanged, this, &RunCommandPlugin::configChanged);
}

bool RunCommandPlugin::receivePacket(const NetworkPacket &np)
{
    if (np.bodyValue<bool>("requestCommandList")) {
        sendConfig();
        return true;
    }
    if (np.hasBodyValue("key")) {
        runCommand(np.bodyValue<QString>("key"));
        return true;
    }
    if (np.hasBodyValue("setup"))
        Daemon::instance()->openConfiguration(device()->id(), "tethra_runcommand");
    return false;
}

void RunCommandPlugin::connected()
{
    sendConfig();
}

void RunCommandPlugin::configChanged()
{
    sendConfig();
}

QString RunCommandPlugin::commandList() const
{
    return config()->getString(CommandsKey, NoCommands);
}

void RunCommandPlugin::sendConfig()
{
    sendPacket(PacketType::RunCommand, {{"commandList", commandList()}});
}

void RunCommandPlugin::runCommand(const QString &key)
{
    const QJsonObject commands =
        QJsonDocument::fromJson(config()->getByteArray(CommandsKey, NoCommands)).object();
    if (!commands.contains(key))
        qCWarning(lcRunCommand) << key << "is not a configured command";

    const QString command = commands[key]["command"].toString();
    qCInfo(lcRunCommand) << "Running:" << Shell << "-c" << command;
    QProcess::startDetached(Shell, {"-c", command});
}

#include "runcommandplugin.moc"
