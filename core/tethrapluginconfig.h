#pragma once

#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>

class SettingsValues;

/// The settings of one plugin for one device. Every holder of the same settings, in whichever
/// process, learns of a change through the session bus.
///
/// Until it has both ids, an object answers with the defaults and stores nothing.
class TethraPluginConfig : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY configChanged)
    Q_PROPERTY(QString pluginName READ pluginName WRITE setPluginName NOTIFY configChanged)

public:
    TethraPluginConfig();
    /// Opens the settings at once; the two properties stay empty.
    TethraPluginConfig(const QString &deviceId, const QString &pluginName);
    ~TethraPluginConfig() override;

    QString deviceId() const;
    void setDeviceId(const QString &deviceId);
    QString pluginName() const;
    void setPluginName(const QString &pluginName);

    Q_SCRIPTABLE void set(const QString &key, const QVariant &value);
    Q_SCRIPTABLE QString getString(const QString &key, const QString &defaultValue);
    Q_SCRIPTABLE bool getBool(const QString &key, bool defaultValue);
    Q_SCRIPTABLE int getInt(const QString &key, int defaultValue);
    Q_SCRIPTABLE QByteArray getByteArray(const QString &key, const QByteArray &defaultValue);

    /// Why the settings are not known: they cannot be read, and could not be in this run. The user
    /// is told once. Empty when they are known, also when none have been stored yet, or when the
    /// file cannot be read now but was read before. Until they are known, a plugin does only what
    /// the least revealing of its settings would let it do.
    QString whyUnknown();

    void writeList(const QString &key, const QVariantList &list);
    /// The default also stands in for an empty list.
    QVariantList readList(const QString &key, const QVariantList &defaultList = {});

Q_SIGNALS:
    void configChanged();

private Q_SLOTS:
    void slotConfigChanged();

private:
    void openStore();
    bool bind(const QString &deviceId, const QString &pluginName);
    QVariant read(const QString &key, const QVariant &defaultValue);
    /// A change that cannot be stored is not made, and nobody is told of one.
    void commit(const std::function<void(SettingsValues &)> &change);

    struct Private;
    const std::unique_ptr<Private> d;
};
