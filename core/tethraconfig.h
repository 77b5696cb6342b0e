#pragma once

#include <QDir>
#include <QSslCertificate>
#include <QStringList>

#include <memory>

struct TrustedDeviceInfo
{
    QString name;
    QString type;
};

/// This device's identity and the devices that it trusts, as kept in the configuration folder.
/// Made on first use and never destroyed. Every write is on disk when it returns.
class TethraConfig
{
public:
    /// What trustedDeviceValue() reads and setTrustedDeviceValue() writes.
    static constexpr char TrustedNameKey[] = "name";
    static constexpr char TrustedTypeKey[] = "type";
    static constexpr char TrustedCertificateKey[] = "certificate";

    /// The name of the settings file in the configuration folder, and in those of each device
    /// and plugin.
    static constexpr char SettingsFileName[] = "config";

    static TethraConfig &instance();

    QString name() const;
    void setName(const QString &name);
    QString deviceType() const;
    QString deviceId() const;
    QSslCertificate certificate() const;

    /// The only part that can be used without creating an identity.
    static QDir configFolder();
    QString keyFilePath() const;
    QString certificateFilePath() const;
    QDir deviceFolder(const QString &deviceId) const;
    QDir pluginFolder(const QString &deviceId, const QString &pluginId) const;

    QStringList customDevices() const;
    void setCustomDevices(const QStringList &addresses);

    QStringList trustedDevices() const;
    bool isTrusted(const QString &deviceId) const;
    TrustedDeviceInfo trustedDeviceInfo(const QString &deviceId) const;
    /// The certificate that was stored at pairing; null when there is no usable one.
    QSslCertificate trustedCertificate(const QString &deviceId) const;
    QString trustedDeviceValue(const QString &deviceId, const QString &key,
                               const QString &defaultValue = {}) const;
    /// Does nothing for a device that is not trusted.
    void setTrustedDeviceValue(const QString &deviceId, const QString &key, const QString &value);
    void storeTrustedDevice(const QString &deviceId, const QString &name, const QString &type);
    void forgetTrustedDevice(const QString &deviceId);

private:
    TethraConfig();
    ~TethraConfig();
    Q_DISABLE_COPY_MOVE(TethraConfig)

    void loadPrivateKey();
    void generatePrivateKey(const QString &path);
    void loadCertificate();
    void generateCertificate(const QString &path);

    struct Private;
    const std::unique_ptr<Private> d;
};
