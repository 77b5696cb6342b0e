#include "remotesinksmodel.h"

#include <QJsonArray>
#include <QJsonDocument>

RemoteSinksModel::RemoteSinksModel(QObject *parent)
    : ClientListModel(parent)
{
    connect(&m_service, &DaemonWatcher::registered, this, [this] {
        if (m_plugin)
            connectPlugin();
        refreshSinkList();
    });
    connect(&m_service, &DaemonWatcher::unregistered, this, &RemoteSinksModel::refreshSinkList);
}

void RemoteSinksModel::setDeviceId(const QString &deviceId)
{
    m_deviceId = deviceId;
    connectPlugin();
    refreshSinkList();
    Q_EMIT deviceIdChanged(deviceId);
}

void RemoteSinksModel::connectPlugin()
{
    m_plugin = std::make_unique<RemoteSystemVolumeDbusInterface>(m_deviceId);
    connect(m_plugin.get(), &RemoteSystemVolumeDbusInterface::sinksChanged, this,
            &RemoteSinksModel::refreshSinkList);
    connect(m_plugin.get(), &RemoteSystemVolumeDbusInterface::volumeChanged, this,
            [this](const QString &name, int volume) {
                updateSink(name, VolumeRole, &Sink::volume, volume);
            });
    connect(m_plugin.get(), &RemoteSystemVolumeDbusInterface::mutedChanged, this,
            [this](const QString &name, bool muted) {
                updateSink(name, MutedRole, &Sink::muted, muted);
            });
}

int RemoteSinksModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sinks.size());
}

QVariant RemoteSinksModel::data(const QModelIndex &index, int role) const
{
    if (!hasRow(index.row()) || !m_service.isValid(m_plugin.get()))
        return {};

    const Sink &sink = m_sinks[index.row()];
    switch (role) {
    case NameRole:
        return sink.name;
    case DescriptionRole:
        return sink.description;
    case MaxVolumeRole:
        return sink.maxVolume;
    case VolumeRole:
        return sink.volume;
    case MutedRole:
        return sink.muted;
    default:
        return {};
    }
}

bool RemoteSinksModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!hasRow(index.row()) || !m_service.isValid(m_plugin.get()))
        return false;

    const QString name = m_sinks[index.row()].name;
    switch (role) {
    case VolumeRole:
        m_plugin->sendVolume(name, value.toInt());
        return true;
    case MutedRole:
        m_plugin->sendMuted(name, value.toBool());
        return true;
    default:
        return false;
    }
}

QHash<int, QByteArray> RemoteSinksModel::roleNames() const
{
    return standardRoleNamesWith({
        {NameRole, "name"},
        {DescriptionRole, "description"},
        {MaxVolumeRole, "maxVolume"},
        {VolumeRole, "volume"},
        {MutedRole, "muted"},
    });
}

void RemoteSinksModel::refreshSinkList()
{
    if (!m_plugin || !m_service.checkValid(m_plugin.get()))
        return;

    const QJsonArray sinks = QJsonDocument::fromJson(m_plugin->sinks()).array();

    beginResetModel();
    m_sinks.clear();
    for (const QJsonValue &sink : sinks) {
        m_sinks.push_back({sink["name"].toString(), sink["description"].toString(),
                           sink["maxVolume"].toInt(), sink["volume"].toInt(),
                           sink["muted"].toBool()});
    }
    endResetModel();
}

template<typename T>
void RemoteSinksModel::updateSink(const QString &name, Roles role, T Sink::*field, T value)
{
    const int row = findRow(m_sinks, [&name](const Sink &sink) { return sink.name == name; });
    if (row < 0)
        return;

    m_sinks[row].*field = value;
    Q_EMIT dataChanged(index(row), index(row), {role});
}
