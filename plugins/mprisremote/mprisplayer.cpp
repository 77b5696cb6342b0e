#include "mprisplayer.h"

#include "albumartcache.h"
#include "mprisremoteplugin.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

constexpr char SpotifyName[] = "spotify";
constexpr char SpotifyPlayerHost[] = "open.spotify.com";
constexpr char SpotifyImageHost[] = "i.scdn.co";

/// Spotify names its album art on a host that does not serve it.
QString withImageHost(const QString &address)
{
    QUrl url(address);
    if (url.host() != SpotifyPlayerHost)
        return address;
    url.setHost(SpotifyImageHost);
    return url.toString();
}

} // namespace

MprisPlayer::MprisPlayer(MprisRemotePlugin *plugin, const QString &name)
    : QObject(plugin)
    , m_plugin(plugin)
    , m_name(name)
    , m_isSpotify(name.toLower() == SpotifyName)
{
}

void MprisPlayer::update(const NetworkPacket &np, AlbumArtCache *cache)
{
    m_currentSong = np.bodyValue("nowPlaying", m_currentSong);
    m_title = np.bodyValue("title", m_title);
    m_artist = np.bodyValue("artist", m_artist);
    m_album = np.bodyValue("album", m_album);
    m_length = np.bodyValue("length", m_length);
    m_isPlaying = np.bodyValue("isPlaying", m_isPlaying);
    m_playAllowed = np.bodyValue("canPlay", m_playAllowed);
    m_pauseAllowed = np.bodyValue("canPause", m_pauseAllowed);
    m_goNextAllowed = np.bodyValue("canGoNext", m_goNextAllowed);
    m_goPreviousAllowed = np.bodyValue("canGoPrevious", m_goPreviousAllowed);
    m_canSeek = np.bodyValue("canSeek", m_canSeek);

    if (const auto address = np.bodyValue<QString>("albumArtUrl"); !address.isEmpty()) {
        m_remoteAlbumArtUrl = withImageHost(address);
        if (cache)
            m_albumArtUrl = cache->imageUrl(QUrl(m_remoteAlbumArtUrl));
    }
    if (np.hasBodyValue("pos") && !m_isSpotify)
        storePosition(np.bodyValue<qint64>("pos"));

    Q_EMIT propertiesChanged();
}

void MprisPlayer::setVolume(int volume)
{
    if (!setVolumeAllowed())
        return;
    sendCommand("setVolume", volume);
    m_volume = volume;
    Q_EMIT propertiesChanged();
}

qint64 MprisPlayer::position() const
{
    if (!m_isPlaying || !hasPosition())
        return m_position;

    // The peer may have reported a position so large that the sum would overflow.
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_lastPositionTime;
    return m_position + std::min(elapsed, std::numeric_limits<qint64>::max() - m_position);
}

void MprisPlayer::setPosition(int position)
{
    if (!seekAllowed())
        return;
    sendCommand("SetPosition", position);
    storePosition(position);
    Q_EMIT propertiesChanged();
}

bool MprisPlayer::seekAllowed() const
{
    return m_canSeek && m_length >= 0 && hasPosition() && !m_isSpotify;
}

void MprisPlayer::playPause()
{
    if (m_pauseAllowed || m_playAllowed)
        sendCommand("action", "PlayPause");
}

void MprisPlayer::play()
{
    if (m_playAllowed)
        sendCommand("action", "Play");
}

void MprisPlayer::pause()
{
    if (m_pauseAllowed)
        sendCommand("action", "Pause");
}

void MprisPlayer::stop()
{
    sendCommand("action", "Stop");
}

void MprisPlayer::previous()
{
    if (m_goPreviousAllowed)
        sendCommand("action", "Previous");
}

void MprisPlayer::next()
{
    if (m_goNextAllowed)
        sendCommand("action", "Next");
}

void MprisPlayer::seek(int value)
{
    if (seekAllowed())
        sendCommand("seek", value);
}

template<typename T>
void MprisPlayer::sendCommand(const QString &method, const T &value) const
{
    if (m_plugin)
        m_plugin->sendCommand(m_name, method, value);
}

void MprisPlayer::storePosition(qint64 position)
{
    m_position = position;
    m_lastPositionTime = QDateTime::currentMSecsSinceEpoch();
}
