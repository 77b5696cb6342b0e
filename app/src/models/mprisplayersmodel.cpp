/*
 * Shows the media players of a device's plugin as rows keyed by player name. Control runs from the
 * device id to the device, on to its plugin and then to the players, and a change at one stage
 * refreshes those after it. Only the names are stored: data() asks the plugin for the player at
 * each read, so no player values are cached here. A change of plugin resets the whole model, while
 * single players come and go as single rows.
 */
#include "mprisplayersmodel.h"

#include "core/daemon.h"
#include "core/device.h"
#include "plugins/mprisremote/mprisplayer.h"
#include "plugins/mprisremote/mprisremoteplugin.h"

#include <algorithm>
#include <utility>

namespace Moorline {

namespace {

// The player must not be null, which data() checks before the call. A role without a case gives an
// empty QVariant.
QVariant playerData(MprisPlayer *player, int role)
{
    switch (role) {
    case MprisPlayersModel::PlayerRole:
        return QVariant::fromValue<QObject *>(player);
    case MprisPlayersModel::IsPlayingRole:
        return player->isPlaying();
    case MprisPlayersModel::SongRole:
        return player->currentSong();
    case MprisPlayersModel::TitleRole:
        return player->title();
    case MprisPlayersModel::ArtistRole:
        return player->artist();
    case MprisPlayersModel::AlbumRole:
        return player->album();
    case MprisPlayersModel::AlbumArtUrlRole:
        return player->albumArtUrl();
    case MprisPlayersModel::VolumeRole:
        return player->volume();
    case MprisPlayersModel::LengthRole:
        return player->length();
    case MprisPlayersModel::PositionRole:
        return player->position();
    case MprisPlayersModel::PlayAllowedRole:
        return player->playAllowed();
    case MprisPlayersModel::PauseAllowedRole:
        return player->pauseAllowed();
    case MprisPlayersModel::GoNextAllowedRole:
        return player->goNextAllowed();
    case MprisPlayersModel::GoPreviousAllowedRole:
        return player->goPreviousAllowed();
    case MprisPlayersModel::SeekAllowedRole:
        return player->seekAllowed();
    case MprisPlayersModel::SetVolumeAllowedRole:
        return player->setVolumeAllowed();
    default:
        return {};
    }
}

} // namespace

MprisPlayersModel::MprisPlayersModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int MprisPlayersModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_players.size();
}

QVariant MprisPlayersModel::data(const QModelIndex &index, int role) const
{
    if (index.row() < 0 || index.row() >= m_players.size())
        return {};

    const QString &name = m_players.at(index.row());
    if (role == PlayerNameRole)
        return name;

    // Views may read a row whose player or plugin is gone, as they are told of its removal.
    MprisPlayer *player = m_plugin ? m_plugin->player(name) : nullptr;
    return player ? playerData(player, role) : QVariant();
}

QHash<int, QByteArray> MprisPlayersModel::roleNames() const
{
    return {
        {PlayerRole, "player"},
        {PlayerNameRole, "playerName"},
        {IsPlayingRole, "isPlaying"},
        {SongRole, "song"},
        {TitleRole, "title"},
        {ArtistRole, "artist"},
        {AlbumRole, "album"},
        {AlbumArtUrlRole, "albumArtUrl"},
        {VolumeRole, "volume"},
        {LengthRole, "length"},
        {PositionRole, "position"},
        {PlayAllowedRole, "playAllowed"},
        {PauseAllowedRole, "pauseAllowed"},
        {GoNextAllowedRole, "goNextAllowed"},
        {GoPreviousAllowedRole, "goPreviousAllowed"},
        {SeekAllowedRole, "seekAllowed"},
        {SetVolumeAllowedRole, "setVolumeAllowed"},
    };
}

void MprisPlayersModel::setDeviceId(const QString &id)
{
    if (id == m_deviceId)
        return;

    if (m_device)
        m_device->disconnect(this);
    m_device = Daemon::instance()->deviceById(id);
    // An id without a device is stored as empty, so setting it again later repeats the lookup
    // instead of returning early above.
    m_deviceId = m_device ? id : QString();
    if (m_device)
        connect(m_device, &Device::pluginsChanged, this, &MprisPlayersModel::refreshPlugin);
    refreshPlugin();
}

void MprisPlayersModel::refreshPlugin()
{
    MprisRemotePlugin *plugin = m_device ? MprisRemotePlugin::of(*m_device) : nullptr;
    // The device's plugins may change without touching this one; the rows then stay and views are
    // not reset.
    if (plugin != m_plugin)
        setPlugin(plugin);
}

void MprisPlayersModel::setPlugin(MprisRemotePlugin *plugin)
{
    beginResetModel();
    // Must come before the assignments below, as disconnectPlugin goes by the old m_plugin and
    // m_players. A destroyed plugin reads as null here and is skipped.
    if (m_plugin)
        disconnectPlugin();

    m_plugin = plugin;
    m_players = plugin ? plugin->players() : QStringList();
    if (plugin)
        connectPlugin();
    endResetModel();
}

void MprisPlayersModel::connectPlugin()
{
    // Calls setPlugin directly: m_plugin is already null at this signal, so the comparison in
    // refreshPlugin could find no change and leave the old rows.
    connect(m_plugin, &QObject::destroyed, this, [this] { setPlugin(nullptr); });
    connect(m_plugin, &MprisRemotePlugin::playerAdded, this, &MprisPlayersModel::onPlayerAdded);
    connect(m_plugin, &MprisRemotePlugin::playerRemoved, this, &MprisPlayersModel::onPlayerRemoved);
    for (const QString &name : std::as_const(m_players))
        connectPlayer(name);
}

void MprisPlayersModel::disconnectPlugin()
{
    m_plugin->disconnect(this);
    for (const QString &name : std::as_const(m_players)) {
        // A listed name may no longer have a player.
        if (const MprisPlayer *player = m_plugin->player(name))
            player->disconnect(this);
    }
}

void MprisPlayersModel::connectPlayer(const QString &name)
{
    // The plugin must already know the name, since its player is the sender. The handler is given
    // the name rather than a row, which the coming and going of other players would shift.
    connect(m_plugin->player(name), &MprisPlayer::propertiesChanged, this,
            [this, name] { onPlayerPropertiesChanged(name); });
}

void MprisPlayersModel::onPlayerAdded(const QString &name)
{
    // The binary search needs m_players in ascending order, including the list that setPlugin
    // takes over from the plugin. With a and c present, b gets row 1; a name already there is
    // ignored.
    const auto place = std::lower_bound(m_players.cbegin(), m_players.cend(), name);
    if (place != m_players.cend() && *place == name)
        return;

    const int row = int(place - m_players.cbegin());
    beginInsertRows({}, row, row);
    m_players.insert(row, name);
    connectPlayer(name);
    endInsertRows();
}

void MprisPlayersModel::onPlayerRemoved(const QString &name)
{
    const int row = m_players.indexOf(name);
    if (row < 0)
        return;

    beginRemoveRows({}, row, row);
    m_players.removeAt(row);
    endRemoveRows();
}

void MprisPlayersModel::onPlayerPropertiesChanged(const QString &name)
{
    // Without a list of roles dataChanged covers them all, as the handler is told only whose
    // properties changed.
    if (const int row = m_players.indexOf(name); row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

} // namespace Moorline
