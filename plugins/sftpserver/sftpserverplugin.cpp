#include "sftpserverplugin.h"

#include <KPluginFactory>

K_PLUGIN_CLASS_WITH_JSON(SftpServerPlugin, "metadata.json")

namespace {

constexpr char RequestPacket[] = "tethra.sftp.request";
constexpr char AnswerPacket[] = "tethra.sftp";

} // namespace

bool SftpServerPlugin::receivePacket(const NetworkPacket &np)
{
    if (np.type() != RequestPacket)
        return false;
    sendPacket(AnswerPacket);
    return true;
}

#include "sftpserverplugin.moc"
