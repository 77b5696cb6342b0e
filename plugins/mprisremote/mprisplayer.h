#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class AlbumArtCache;
class MprisRemotePlugin;
class NetworkPacket;

/// One media player of the peer, as last reported. A child of its plugin. Times are in
/// milliseconds, and a number that is not known is -1.
///
/// A command that the player does not allow does nothing.
class MprisPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY propertiesChanged)
    Q_PROPERTY(QString currentSong READ currentSong NOTIFY propertiesChanged)
    Q_PROPERTY(QString title READ title NOTIFY propertiesChanged)
    Q_PROPERTY(QString artist READ artist NOTIFY propertiesChanged)
    Q_PROPERTY(QString album READ album NOTIFY propertiesChanged)
    Q_PROPERTY(QUrl albumArtUrl READ albumArtUrl NOTIFY propertiesChanged)
    Q_PROPERTY(int volume READ volume WRITE setVolume NOTIFY propertiesChanged)
    Q_PROPERTY(qlonglong length READ length NOTIFY propertiesChanged)
    Q_PROPERTY(qlonglong position READ position WRITE setPosition)
    Q_PROPERTY(bool hasPosition READ hasPosition NOTIFY propertiesChanged)
    Q_PROPERTY(bool playAllowed READ playAllowed NOTIFY propertiesChanged)
    Q_PROPERTY(bool pauseAllowed READ pauseAllowed NOTIFY propertiesChanged)
    Q_PROPERTY(bool goNextAllowed READ goNextAllowed NOTIFY propertiesChanged)
    Q_PROPERTY(bool goPreviousAllowed READ goPreviousAllowed NOTIFY propertiesChanged)
    Q_PROPERTY(bool seekAllowed READ seekAllowed NOTIFY propertiesChanged)
    Q_PROPERTY(bool setVolumeAllowed READ setVolumeAllowed NOTIFY propertiesChanged)

public:
    MprisPlayer(MprisRemotePlugin *plugin, const QString &name);

    /// Keeps whatever the packet does not mention. Without a cache, albumArtUrl() stays too.
    void update(const NetworkPacket &np, AlbumArtCache *cache);

    QString name() const { return m_name; }
    bool isPlaying() const { return m_isPlaying; }
    QString currentSong() const { return m_currentSong; }
    QString title() const { return m_title; }
    QString artist() const { return m_artist; }
    QString album() const { return m_album; }
    /// The address under which QML finds the album art.
    QUrl albumArtUrl() const { return m_albumArtUrl; }
    /// The address from which the album art is fetched.
    QString remoteAlbumArtUrl() const { return m_remoteAlbumArtUrl; }

    /// The volume that was last set from here.
    int volume() const { return m_volume; }
    void setVolume(int volume);
    qint64 length() const { return m_length; }
    /// Runs on from the last report while the player is playing.
    qint64 position() const;
    void setPosition(int position);
    bool hasPosition() const { return m_position >= 0; }

    bool playAllowed() const { return m_playAllowed; }
    bool pauseAllowed() const { return m_pauseAllowed; }
    bool goNextAllowed() const { return m_goNextAllowed; }
    bool goPreviousAllowed() const { return m_goPreviousAllowed; }
    bool seekAllowed() const;
    bool setVolumeAllowed() const { return !m_isSpotify; }

public Q_SLOTS:
    Q_SCRIPTABLE void playPause();
    Q_SCRIPTABLE void play();
    Q_SCRIPTABLE void pause();
    Q_SCRIPTABLE void stop();
    Q_SCRIPTABLE void previous();
    Q_SCRIPTABLE void next();
    /// The value is an offset from the present position.
    Q_SCRIPTABLE void seek(int value);

Q_SIGNALS:
    void propertiesChanged();

private:
    template<typename T>
    void sendCommand(const QString &method, const T &value) const;
    void storePosition(qint64 position);

    /// QML can still call a player while it reacts to the destruction of the plugin.
    const QPointer<MprisRemotePlugin> m_plugin;
    const QString m_name;
    /// That player has no usable position or volume, whatever it claims.
    const bool m_isSpotify;
    bool m_isPlaying = false;
    bool m_playAllowed = false;
    bool m_pauseAllowed = false;
    bool m_goNextAllowed = false;
    bool m_goPreviousAllowed = false;
    bool m_canSeek = false;
    int m_volume = -1;
    qint64 m_length = -1;
    qint64 m_position = -1;
    /// By the wall clock, which goes on while the phone sleeps, as the peer's player does.
    qint64 m_lastPositionTime = -1;
    QString m_currentSong;
    QString m_title;
    QString m_artist;
    QString m_album;
    QUrl m_albumArtUrl;
    QString m_remoteAlbumArtUrl;
};
