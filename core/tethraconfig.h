#pragma once

#include "settingsfile.h"

#include <QDir>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <memory>

struct TrustedDeviceInfo
{
    QString name;
    QString type;
};

/// This device's identity and the devices that it trusts, as kept in the configuration folder.
/// Made on first use and never destroyed. Every write is on disk when it returns, or else the user
/// has been told, and the setting is as it was (see SettingsFile).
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
    StoreResult setName(const QString &name);
    QString deviceType() const;
    QString deviceId() const;
    QSslCertificate certificate() const;
    /// Read or made once, at the start: every connection of the run presents this key, whatever
    /// becomes of its file meanwhile.
    QSslKey privateKey() const;
    /// False when there is none to link with: a file of it is there but cannot be read, and is left
    /// as it is, or none could be made. No device can then link with this one in this run.
    bool hasIdentity() const;

    /// The only part that can be used without creating an identity. The standard folder, unless
    /// an older installation is still to be moved up: that is then used where it is.
    static QDir configFolder();
    static QString standardFolder();
    /// Where earlier versions kept the configuration: one folder deeper.
    static QString olderInstallationFolder();
    /// An identity in the older folder, and none in the standard one.
    static bool hasOlderInstallation();
    QString keyFilePath() const;
    QString certificateFilePath() const;
    /// The name of a device's folder, here and in other places that keep something per device.
    /// Most ids are their own folder's name; one that is too long for a file name, or that names a
    /// file or folder of our own, gets a name made from a hash of it.
    static QString deviceFolderName(const QString &deviceId);
    QDir deviceFolder(const QString &deviceId) const;
    QDir pluginFolder(const QString &deviceId, const QString &pluginId) const;

    QStringList customDevices() const;
    StoreResult setCustomDevices(const QStringList &addresses);

    /// A device counts as trusted only with a usable certificate, which is all that a link to it
    /// can be checked against.
    QStringList trustedDevices() const;
    /// False while the file of trusted devices cannot be read: a device that does not count as
    /// trusted may then well be paired.
    bool knowsTrustedDevices() const;
    bool isTrusted(const QString &deviceId) const;
    TrustedDeviceInfo trustedDeviceInfo(const QString &deviceId) const;
    /// The certificate that was stored at pairing; null when there is no usable one.
    QSslCertificate trustedCertificate(const QString &deviceId) const;
    /// Whether a peer with this certificate can be recognised by it once it is stored: it is
    /// sound, as it reads back the same and bears its own signature.
    static bool isUsableCertificate(const QSslCertificate &certificate);
    QString trustedDeviceValue(const QString &deviceId, const QString &key,
                               const QString &defaultValue = {}) const;
    /// Does nothing for a device that is not trusted.
    StoreResult setTrustedDeviceValue(const QString &deviceId, const QString &key,
                                      const QString &value);
    /// Stores a pairing whole, in one write. Fails, with nothing stored, when the certificate is
    /// not usable or the write fails; the latter is reported.
    StoreResult storeTrustedDevice(const QString &deviceId, const QString &name,
                                   const QString &type, const QSslCertificate &certificate);
    /// The device counts as not trusted from now on, for the rest of the run, even when this
    /// cannot be stored. The user is then told, and each later store of the pairings, or of this
    /// end, tries again.
    StoreResult forgetTrustedDevice(const QString &deviceId);
    /// For the end of the run: the ends of pairings that could not be stored yet.
    StoreResult storeUnstoredUnpairings();

private:
    TethraConfig();
    ~TethraConfig();
    Q_DISABLE_COPY_MOVE(TethraConfig)

    void takeIdentity();
    void tellOfUnreadableFolder(const QString &error) const;
    void tellOfUnreadableSettings() const;
    void tellOfLostPairing(const QString &deviceId, const QString &reason) const;

    struct Private;
    const std::unique_ptr<Private> d;
};
