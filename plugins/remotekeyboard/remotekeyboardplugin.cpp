#include "remotekeyboardplugin.h"

#include "core/bustools.h"
#include "core/device.h"
#include "core/protocol.h"

#include <KPluginFactory>
#include <QLoggingCategory>

K_PLUGIN_CLASS_WITH_JSON(RemoteKeyboardPlugin, "metadata.json")

namespace {

Q_LOGGING_CATEGORY(lcRemoteKeyboard, "tethra.plugin.remotekeyboard", QtWarningMsg)

constexpr char EchoPacket[] = "tethra.mousepad.echo";
constexpr char KeyboardStatePacket[] = "tethra.mousepad.keyboardstate";

const QMap<int, int> &specialKeysMap()
{
    static const QMap<int, int> codes{
        {Qt::Key_Backspace, 1},   {Qt::Key_Tab, 2},      {Qt::Key_Left, 4},
        {Qt::Key_Up, 5},          {Qt::Key_Right, 6},    {Qt::Key_Down, 7},
        {Qt::Key_PageUp, 8},      {Qt::Key_PageDown, 9}, {Qt::Key_Home, 10},
        {Qt::Key_End, 11},        {Qt::Key_Return, 12},  {Qt::Key_Enter, 12},
        {Qt::Key_Delete, 13},     {Qt::Key_Escape, 14},  {Qt::Key_SysReq, 15},
        {Qt::Key_ScrollLock, 16}, {Qt::Key_F1, 21},      {Qt::Key_F2, 22},
        {Qt::Key_F3, 23},         {Qt::Key_F4, 24},      {Qt::Key_F5, 25},
        {Qt::Key_F6, 26},         {Qt::Key_F7, 27},      {Qt::Key_F8, 28},
        {Qt::Key_F9, 29},         {Qt::Key_F10, 30},     {Qt::Key_F11, 31},
        {Qt::Key_F12, 32},
    };
    return codes;
}

} // namespace

QString RemoteKeyboardPlugin::dbusPath() const
{
    return BusTools::pluginPath(device()->id(), "remotekeyboard");
}

bool RemoteKeyboardPlugin::receivePacket(const NetworkPacket &np)
{
    if (np.type() == EchoPacket)
        return receiveEcho(np);
    if (np.type() != KeyboardStatePacket)
        return false;

    setRemoteState(np.bodyValue<bool>("state"));
    return true;
}

void RemoteKeyboardPlugin::sendKeyPress(const QString &key, int specialKey, bool shift, bool ctrl,
                                        bool alt, bool sendAck) const
{
    sendPacket(PacketType::MousepadRequest, {{"key", key},
                                             {"specialKey", specialKey},
                                             {"shift", shift},
                                             {"ctrl", ctrl},
                                             {"alt", alt},
                                             {"sendAck", sendAck}});
}

void RemoteKeyboardPlugin::sendQKeyEvent(const QVariantMap &keyEvent, bool sendAck) const
{
    if (!keyEvent.contains("key"))
        return;

    const Qt::KeyboardModifiers modifiers(QFlag(keyEvent.value("modifiers").toInt()));
    sendKeyPress(keyEvent.value("text").toString(), translateQtKey(keyEvent.value("key").toInt()),
                 modifiers.testFlag(Qt::ShiftModifier), modifiers.testFlag(Qt::ControlModifier),
                 modifiers.testFlag(Qt::AltModifier), sendAck);
}

int RemoteKeyboardPlugin::translateQtKey(int qtKey) const
{
    return specialKeysMap().value(qtKey);
}

bool RemoteKeyboardPlugin::receiveEcho(const NetworkPacket &np)
{
    if (!np.hasBodyValue("isAck") || !np.hasBodyValue("key")) {
        qCWarning(lcRemoteKeyboard) << "Invalid packet of type" << EchoPacket;
        return false;
    }

    Q_EMIT keyPressReceived(np.bodyValue<QString>("key"), np.bodyValue<int>("specialKey"),
                            np.bodyValue<int>("shift") != 0, np.bodyValue<int>("ctrl") != 0,
                            np.bodyValue<int>("alt") != 0);
    return true;
}

void RemoteKeyboardPlugin::setRemoteState(bool state)
{
    if (m_remoteState == state)
        return;
    m_remoteState = state;
    Q_EMIT remoteStateChanged(state);
}

#include "remotekeyboardplugin.moc"
