#pragma once

#include "core/tethraplugin.h"

/// Types on the peer, and passes on the peer's echo of the keys.
class RemoteKeyboardPlugin : public TethraPlugin
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.remotekeyboard")
    Q_PROPERTY(bool remoteState READ remoteState NOTIFY remoteStateChanged)

public:
    using TethraPlugin::TethraPlugin;

    QString dbusPath() const override;
    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}

    bool remoteState() const { return m_remoteState; }

    Q_SCRIPTABLE void sendKeyPress(const QString &key, int specialKey = 0, bool shift = false,
                                   bool ctrl = false, bool alt = false, bool sendAck = true) const;
    /// The event has the entries "key", "modifiers" and "text", as a key event in QML has.
    Q_SCRIPTABLE void sendQKeyEvent(const QVariantMap &keyEvent, bool sendAck = true) const;
    /// The protocol's code for a key that has no text, and 0 for any other.
    Q_SCRIPTABLE int translateQtKey(int qtKey) const;

Q_SIGNALS:
    Q_SCRIPTABLE void keyPressReceived(const QString &key, int specialKey = 0, bool shift = false,
                                       bool ctrl = false, bool alt = false);
    Q_SCRIPTABLE void remoteStateChanged(bool state);

private:
    bool receiveEcho(const NetworkPacket &np);
    void setRemoteState(bool state);

    bool m_remoteState = false;
};
