#include "clipboardplugin.h"

#include "core/bustools.h"
#include "core/daemon.h"
#include "core/device.h"

#include <KLocalizedString>
#include <KPluginFactory>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

K_PLUGIN_CLASS_WITH_JSON(ClipboardPlugin, "metadata.json")

namespace {

constexpr char ClipboardPacket[] = "tethra.clipboard";
/// What a peer had in its clipboard when it connected. The metadata does not subscribe to it.
constexpr char ConnectPacket[] = "tethra.clipboard.connect";

/// Devices whose unsent clipboard is yet to be told, once for all that their link reported.
QSet<QString> &unsentClipboards()
{
    static QSet<QString> devices;
    return devices;
}

} // namespace

ClipboardPlugin::ClipboardPlugin(QObject *parent, const QVariantList &args)
    : TethraPlugin(parent, args)
{
    connect(device(), &Device::packetNotSent, this, [this](const NetworkPacket &np) {
        if (np.type() == ClipboardPacket)
            tellNotSent();
    });
}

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
    if (!sendPacket(ClipboardPacket, {{"content", QGuiApplication::clipboard()->text()}}))
        tellNotSent();
}

/// The bus call has said success by the time that the link may have to give up on the packet.
void ClipboardPlugin::tellNotSent() const
{
    const QString name = device()->name();
    if (unsentClipboards().contains(name))
        return;
    unsentClipboards().insert(name);
    // The daemon outlives the plugin, which the end of the link may unload.
    QMetaObject::invokeMethod(
        Daemon::instance(),
        [name] {
            unsentClipboards().remove(name);
            Daemon::instance()->reportError(
                i18n("Not sent"),
                i18n("The clipboard was not sent to %1, since the link to it ended", name));
        },
        Qt::QueuedConnection);
}

void ClipboardPlugin::setContent(const QString &content, qint64 timestamp)
{
    m_updateTimestamp = timestamp;
    QGuiApplication::clipboard()->setText(content);
}

#include "clipboardplugin.moc"
