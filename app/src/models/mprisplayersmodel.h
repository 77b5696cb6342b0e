#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStringList>

class Device;
class MprisRemotePlugin;

namespace Moorline {

/// The media players of one device, in the order of their names. QML creates and owns it. It reads
/// the device's plugin directly, and has no rows while that is not loaded.
class MprisPlayersModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId)

public:
    enum Role {
        PlayerRole = Qt::UserRole,
        PlayerNameRole,
        IsPlayingRole,
        SongRole,
        TitleRole,
        ArtistRole,
        AlbumRole,
        AlbumArtUrlRole,
        VolumeRole,
        LengthRole,
        PositionRole,
        PlayAllowedRole,
        PauseAllowedRole,
        GoNextAllowedRole,
        GoPreviousAllowedRole,
        SeekAllowedRole,
        SetVolumeAllowedRole,
    };

    explicit MprisPlayersModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString deviceId() const { return m_deviceId; }
    /// An id that the daemon does not know reads back as empty.
    void setDeviceId(const QString &id);

private:
    void refreshPlugin();
    void setPlugin(MprisRemotePlugin *plugin);
    void connectPlugin();
    void disconnectPlugin();
    void connectPlayer(const QString &name);
    void onPlayerAdded(const QString &name);
    void onPlayerRemoved(const QString &name);
    void onPlayerPropertiesChanged(const QString &name);

    QStringList m_players;
    QPointer<MprisRemotePlugin> m_plugin;
    QString m_deviceId;
    QPointer<Device> m_device;
};

} // namespace Moorline
