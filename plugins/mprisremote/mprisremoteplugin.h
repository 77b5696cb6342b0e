#pragma once

#include "core/tethraplugin.h"

#include <QMap>
#include <QStringList>

class AlbumArtCache;
class MprisPlayer;

/// Controls the media players of the peer. It owns an MprisPlayer for each of them, and the
/// device's album-art cache.
class MprisRemotePlugin : public TethraPlugin
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zeb.tethra.device.moorline_mprisremote")
    Q_PROPERTY(QStringList players READ players)

public:
    MprisRemotePlugin(QObject *parent, const QVariantList &args);

    /// Null when the device has not loaded this plugin.
    static MprisRemotePlugin *of(const Device &device);

    QString dbusPath() const override;
    bool receivePacket(const NetworkPacket &np) override;
    void connected() override {}

    Q_SCRIPTABLE void sendCommand(const QString &player, const QString &method,
                                  const QString &value) const;
    Q_SCRIPTABLE void sendCommand(const QString &player, const QString &method, int value) const;

    /// The names, in ascending order.
    Q_SCRIPTABLE QStringList players() const { return m_players.keys(); }
    /// Null for an unknown name.
    MprisPlayer *player(const QString &name) const { return m_players.value(name); }
    AlbumArtCache *albumArtCache() const { return m_albumArtCache; }

    void requestPlayerList() const;
    void requestPlayerStatus(const QString &player) const;

Q_SIGNALS:
    void playerAdded(const QString &player);
    void playerRemoved(const QString &player);

private:
    void updatePlayer(const NetworkPacket &np);
    void setPlayers(const QStringList &names);
    void requestAlbumArt(const QString &url, const QString &playerName) const;

    QMap<QString, MprisPlayer *> m_players;
    bool m_supportAlbumArtPayload = false;
    AlbumArtCache *const m_albumArtCache;
};
