#include "mprisremoteplugin.h"

#include "albumartcache.h"
#include "core/bustools.h"
#include "core/device.h"
#include "mprisplayer.h"

#include <KPluginFactory>
#include <QSet>

K_PLUGIN_CLASS_WITH_JSON(MprisRemotePlugin, "metadata.json")

namespace {

constexpr char PluginId[] = "moorline_mprisremote";
constexpr char RequestPacket[] = "tethra.mpris.request";

QStringList difference(const QStringList &names, const QStringList &excluded)
{
    return QSet<QString>(names.cbegin(), names.cend())
        .subtract({excluded.cbegin(), excluded.cend()})
        .values();
}

} // namespace

MprisRemotePlugin::MprisRemotePlugin(QObject *parent, const QVariantList &args)
    : TethraPlugin(parent, args)
    , m_albumArtCache(new AlbumArtCache(device()->id(), config(), this))
{
    requestPlayerList();
    connect(m_albumArtCache, &AlbumArtCache::requestAlbumArt, this,
            &MprisRemotePlugin::requestAlbumArt);
}

MprisRemotePlugin *MprisRemotePlugin::of(const Device &device)
{
    return qobject_cast<MprisRemotePlugin *>(device.plugin(PluginId));
}

QString MprisRemotePlugin::dbusPath() const
{
    return BusTools::pluginPath(device()->id(), "moor_mprisremote");
}

bool MprisRemotePlugin::receivePacket(const NetworkPacket &np)
{
    if (np.bodyValue<bool>("transferringAlbumArt")) {
        m_albumArtCache->endFetching(QUrl(np.bodyValue<QString>("albumArtUrl")), np.payload(),
                                     np.payloadSize());
        return true;
    }

    m_supportAlbumArtPayload = np.bodyValue("supportAlbumArtPayload", m_supportAlbumArtPayload);
    if (np.hasBodyValue("player"))
        updatePlayer(np);
    if (np.hasBodyValue("playerList"))
        setPlayers(np.bodyValue<QStringList>("playerList"));
    return true;
}

void MprisRemotePlugin::sendCommand(const QString &player, const QString &method,
                                    const QString &value) const
{
    sendPacket(RequestPacket, {{"player", player}, {method, value}});
}

void MprisRemotePlugin::sendCommand(const QString &player, const QString &method, int value) const
{
    sendPacket(RequestPacket, {{"player", player}, {method, value}});
}

void MprisRemotePlugin::requestPlayerList() const
{
    sendPacket(RequestPacket, {{"requestPlayerList", true}});
}

void MprisRemotePlugin::requestPlayerStatus(const QString &player) const
{
    sendPacket(RequestPacket,
               {{"player", player}, {"requestNowPlaying", true}, {"requestVolume", true}});
}

void MprisRemotePlugin::updatePlayer(const NetworkPacket &np)
{
    MprisPlayer *updated = player(np.bodyValue<QString>("player"));
    if (!updated)
        return;

    AlbumArtCache *cache = m_supportAlbumArtPayload ? m_albumArtCache : nullptr;
    updated->update(np, cache);
    if (cache)
        cache->startFetching(updated->remoteAlbumArtUrl(), updated->name());
}

void MprisRemotePlugin::setPlayers(const QStringList &names)
{
    const QStringList added = difference(names, players());
    const QStringList removed = difference(players(), names);

    for (const QString &name : added) {
        m_players.insert(name, new MprisPlayer(this, name));
        requestPlayerStatus(name);
    }
    for (const QString &name : removed)
        m_players.take(name)->deleteLater();

    for (const QString &name : added)
        Q_EMIT playerAdded(name);
    for (const QString &name : removed)
        Q_EMIT playerRemoved(name);
}

void MprisRemotePlugin::requestAlbumArt(const QString &url, const QString &playerName) const
{
    if (!m_supportAlbumArtPayload || url.isEmpty())
        return;

    const MprisPlayer *owner = player(playerName);
    if (owner && owner->remoteAlbumArtUrl() == url)
        sendCommand(playerName, "albumArtUrl", url);
}

#include "mprisremoteplugin.moc"
