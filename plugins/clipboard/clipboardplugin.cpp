#include "clipboardplugin.h"

#include "core/bustools.h"
#include "core/device.h"

#include <KPluginFactory>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

K_PLUGIN_CLASS_WITH_JSON(ClipboardPlugin, "metadata.json")

namespace {

constexpr char ClipboardPacket[] = "tethra.clipboard";
/// What a peer had in its clipboard when it connected. The metadata does not subscribe to it.
constexpr char ConnectPacket[] = "tethra.clipboard.connect";

} // namespace

QString ClipboardPlugin::dbusPath() const
{
    return BusTools::pluginPath(device()->id(), "moorline_clipboard");
}

bool ClipboardPlugin::receivePacket(const NetworkPacket &np)
{
    const auto content = np.bodyValue<QString>("content");
    if (np.type() == ClipboardPacket) {
        setContent(content, QDateTime::currentMSecsSinceEpoch());
    } else if (np.type() == ConnectPacket) {
        const auto timestamp = np.bodyValue<qint64>("timestamp");
        if (timestamp > m_updateTimestamp)
            setContent(content, timestamp);
    }
    return true;
}

void ClipboardPlugin::pushClipboard()
{
    m_updateTimestamp = QDateTime::currentMSecsSinceEpoch();
    sendPacket(ClipboardPacket, {{"content", QGuiApplication::clipboard()->text()}});
}

void ClipboardPlugin::setContent(const QString &content, qint64 timestamp)
{
    m_updateTimestamp = timestamp;
    QGuiApplication::clipboard()->setText(content);
}

#include "clipboardplugin.moc"
