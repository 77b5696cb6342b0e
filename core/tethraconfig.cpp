#include "tethraconfig.h"

#include "bustools.h"
#include "certificatesoundness.h"
#include "corelogging.h"
#include "daemon.h"
#include "identity.h"
#include "platform/platformfiles.h"
#include "settingsfile.h"
#include "trusteddevices.h"
#include "wholefile.h"
#include "writerlock.h"

#include <KLocalizedString>
#include <QCryptographicHash>
#include <QHostInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QtCrypto>

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

constexpr char FolderName[] = "harbour-moorline";
constexpr char TrustedDevicesFileName[] = "trusted_devices";
constexpr char KeyFileName[] = "privateKey.pem";
/// Where there is one, there is an identity.
constexpr char CertificateFileName[] = "certificate.pem";
/// What the application keeps beside the device folders: the settings files here, and the cache
/// of compiled QML beside the album art of each device.
const QStringList OwnNames{TethraConfig::SettingsFileName, TrustedDevicesFileName, "qmlcache"};
/// Never a device id, since those hold no hyphen.
constexpr char HashedFolderPrefix[] = "device-";
/// Making a key takes a phone a second or two, and another copy of the app that makes one is
/// waited for.
constexpr std::chrono::seconds IdentityLockPatience{10};
constexpr char NameKey[] = "name";
constexpr char CustomDevicesKey[] = "customDevices";
QString defaultDeviceName()
{
    const QSettings release(Platform::filePath("/etc/hw-release"), QSettings::IniFormat);
    const QString name = release.value("NAME").toString();
    return name.isEmpty() ? QHostInfo::localHostName() : name;
}

} // namespace

/// A stored certificate as it was read from its text: null when it is not sound.
struct ParsedCertificate
{
    QString pem;
    QSslCertificate certificate;
};

struct TethraConfig::Private
{
    QCA::Initializer cryptography;
    /// Made once the cryptography library is known to be of use, and the folder can be read.
    std::unique_ptr<Identity> identity;
    SettingsFile config{configFolder().filePath(SettingsFileName)};
    TrustedDevices trusted{configFolder().filePath(TrustedDevicesFileName)};
    /// Trust is looked up for every packet, and reading a certificate takes about half a
    /// millisecond. Only stored texts are kept, so this is no bigger than the file.
    QHash<QString, ParsedCertificate> parsedCertificates;
    /// What this device is called while no name is stored.
    QString defaultName;
};

TethraConfig &TethraConfig::instance()
{
    // Never destroyed: at exit the cryptography library may be gone before a static object is.
    static auto *const config = new TethraConfig;
    return *config;
}

TethraConfig::TethraConfig()
    : d(std::make_unique<Private>())
{
    if (!QCA::isSupported("rsa")) {
        qCritical() << "Could not find support for RSA in your QCA installation";
        Daemon::instance()->reportError(
            i18n("Tethra failed to start"),
            i18n("Could not find support for RSA in your QCA installation. If your distribution "
                 "provides separate packets for QCA-ossl and QCA-gnupg, make sure you have them "
                 "installed and try again."));
    }

    d->defaultName = defaultDeviceName();
    // As on a card that is not in: nothing of it is known, and nothing is made in its place,
    // neither an identity nor a name, so that all of it is there once the card is back.
    QString folderError;
    WholeFile::target(configFolder().absolutePath(), folderError);
    if (!folderError.isEmpty()) {
        tellOfUnreadableFolder(folderError);
        return;
    }
    configFolder().mkpath(".");
    takeIdentity();
    tellOfUnreadableSettings();

    // Until an unreadable file can be read, its name is not known, and the default is not stored
    // in its place.
    if (d->config->value(NameKey).toString().isEmpty() && d->config.readError().isEmpty())
        setName(d->defaultName);
}

TethraConfig::~TethraConfig() = default;

/// Two copies of the app that start at once on one home make one identity between them: the
/// second reads what the first made.
void TethraConfig::takeIdentity()
{
    const WriterLock lock(certificateFilePath(), IdentityLockPatience);
    if (!lock)
        qCWarning(coreLoggingCategory) << "Reading the identity without its lock:" << lock.error();
    d->identity = std::make_unique<Identity>(keyFilePath(), certificateFilePath());
}

QString TethraConfig::name() const
{
    const QString stored = d->config->value(NameKey).toString();
    return stored.isEmpty() ? d->defaultName : stored;
}

StoreResult TethraConfig::setName(const QString &name)
{
    return d->config.change(i18n("the device name"),
                            [&](SettingsValues &config) { config.setValue(NameKey, name); });
}

QString TethraConfig::deviceType() const
{
    return QStringLiteral("phone");
}

QString TethraConfig::deviceId() const
{
    return d->identity ? d->identity->deviceId() : QString();
}

QSslCertificate TethraConfig::certificate() const
{
    return d->identity ? d->identity->certificate() : QSslCertificate();
}

QSslKey TethraConfig::privateKey() const
{
    return d->identity ? d->identity->key() : QSslKey();
}

bool TethraConfig::hasIdentity() const
{
    return !privateKey().isNull() && !deviceId().isEmpty();
}

QDir TethraConfig::configFolder()
{
    // Decided once for the run, so that nothing of it goes to the one folder and the rest to the
    // other.
    static QMutex mutex;
    static QHash<QString, QString> chosen;
    const QString standard = standardFolder();
    const QMutexLocker lock(&mutex);
    auto folder = chosen.find(standard);
    if (folder == chosen.end())
        folder =
            chosen.insert(standard, hasOlderInstallation() ? olderInstallationFolder() : standard);
    return QDir(*folder);
}

QString TethraConfig::standardFolder()
{
    const QDir base(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return base.absoluteFilePath(FolderName);
}

QString TethraConfig::olderInstallationFolder()
{
    return standardFolder() + u'/' + FolderName;
}

bool TethraConfig::hasOlderInstallation()
{
    return QFileInfo::exists(olderInstallationFolder() + u'/' + CertificateFileName)
        && !QFileInfo::exists(standardFolder() + u'/' + CertificateFileName);
}

QString TethraConfig::keyFilePath() const
{
    return configFolder().absoluteFilePath(KeyFileName);
}

QString TethraConfig::certificateFilePath() const
{
    return configFolder().absoluteFilePath(CertificateFileName);
}

QString TethraConfig::deviceFolderName(const QString &deviceId)
{
    // Ids that come in over the network are sanitized; others, as from an edited file, may hold
    // anything.
    QString sanitized = deviceId;
    BusTools::sanitizeId(sanitized);
    if (!deviceId.isEmpty() && sanitized == deviceId && deviceId.size() <= NAME_MAX
        && !OwnNames.contains(deviceId)) {
        return deviceId;
    }
    const QByteArray hash = QCryptographicHash::hash(deviceId.toUtf8(), QCryptographicHash::Sha256);
    return HashedFolderPrefix + QString::fromLatin1(hash.toHex());
}

QDir TethraConfig::deviceFolder(const QString &deviceId) const
{
    return configFolder().absoluteFilePath(deviceFolderName(deviceId));
}

QDir TethraConfig::pluginFolder(const QString &deviceId, const QString &pluginId) const
{
    return deviceFolder(deviceId).absoluteFilePath(pluginId);
}

QStringList TethraConfig::customDevices() const
{
    // Earlier versions stored every copy that they were given.
    QStringList addresses = d->config->value(CustomDevicesKey).toStringList();
    addresses.removeDuplicates();
    return addresses;
}

StoreResult TethraConfig::setCustomDevices(const QStringList &addresses)
{
    return d->config.change(
        i18n("the addresses of the devices to reach directly"),
        [&](SettingsValues &config) { config.setValue(CustomDevicesKey, addresses); });
}

QStringList TethraConfig::trustedDevices() const
{
    QStringList ids = d->trusted.ids();
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [this](const QString &id) { return !isTrusted(id); }),
              ids.end());
    return ids;
}

bool TethraConfig::knowsTrustedDevices() const
{
    return d->trusted.file().readError().isEmpty();
}

bool TethraConfig::isTrusted(const QString &deviceId) const
{
    // A group without one is what a kill or a cut file may leave of a pairing, or of an older run.
    return !trustedCertificate(deviceId).isNull();
}

TrustedDeviceInfo TethraConfig::trustedDeviceInfo(const QString &deviceId) const
{
    return {trustedDeviceValue(deviceId, TrustedNameKey, "unnamed"),
            trustedDeviceValue(deviceId, TrustedTypeKey, "unknown")};
}

QSslCertificate TethraConfig::trustedCertificate(const QString &deviceId) const
{
    const QString pem = trustedDeviceValue(deviceId, TrustedCertificateKey);
    if (pem.isEmpty())
        return QSslCertificate();

    if (d->trusted.hasEnded(deviceId))
        return QSslCertificate();

    ParsedCertificate &parsed = d->parsedCertificates[deviceId];
    if (parsed.pem != pem) {
        parsed = {pem, QSslCertificate(pem.toLatin1())};
        if (const QString reason = CertificateSoundness::whyNotSound(parsed.certificate);
            !reason.isEmpty()) {
            parsed.certificate.clear();
            tellOfLostPairing(deviceId, reason);
        }
    }
    return parsed.certificate;
}

bool TethraConfig::isUsableCertificate(const QSslCertificate &certificate)
{
    return CertificateSoundness::whyNotSound(certificate).isEmpty();
}

QString TethraConfig::trustedDeviceValue(const QString &deviceId, const QString &key,
                                         const QString &defaultValue) const
{
    return d->trusted.value(deviceId, key, defaultValue);
}

StoreResult TethraConfig::setTrustedDeviceValue(const QString &deviceId, const QString &key,
                                                const QString &value)
{
    if (!isTrusted(deviceId))
        return {};
    return d->trusted.setValue(deviceId, trustedDeviceInfo(deviceId).name, key, value);
}

StoreResult TethraConfig::storeTrustedDevice(const QString &deviceId, const QString &name,
                                             const QString &type,
                                             const QSslCertificate &certificate)
{
    Q_ASSERT(!deviceId.isEmpty());
    // The caller tells the user why; a link can be checked against nothing else.
    if (!isUsableCertificate(certificate))
        return {QStringLiteral("no usable certificate")};

    const StoreResult stored =
        d->trusted.store(deviceId, name, type, QString::fromLatin1(certificate.toPem()));
    if (stored)
        deviceFolder(deviceId).mkpath(".");
    return stored;
}

StoreResult TethraConfig::forgetTrustedDevice(const QString &deviceId)
{
    d->parsedCertificates.remove(deviceId);
    return d->trusted.forget(deviceId, trustedDeviceInfo(deviceId).name);
}

StoreResult TethraConfig::storeUnstoredUnpairings()
{
    return d->trusted.storeUnstoredEnds();
}

/// Said once for each stored text, since that is parsed once.
void TethraConfig::tellOfLostPairing(const QString &deviceId, const QString &reason) const
{
    const QString name = trustedDeviceInfo(deviceId).name;
    qCWarning(coreLoggingCategory)
        << "The stored certificate of" << deviceId << "is not sound:" << reason;
    Daemon::instance()->reportError(
        i18n("Tethra"),
        i18n("The pairing with %1 was lost: its stored certificate is damaged (%2). "
             "%1 can pair again.",
             name, reason));
}

void TethraConfig::tellOfUnreadableFolder(const QString &error) const
{
    qCWarning(coreLoggingCategory) << "Cannot read" << configFolder().absolutePath() << error;
    Daemon::instance()->reportError(
        i18n("Tethra"),
        i18n("Cannot read the folder %1: %2. It is left as it is, and nothing is saved in it and "
             "no device can connect until it can be read and the app starts again.",
             configFolder().absolutePath(), error));
}

/// In the words of an unreadable key.
void TethraConfig::tellOfUnreadableSettings() const
{
    if (const QString error = d->config.readError(); !error.isEmpty()) {
        Daemon::instance()->reportError(
            i18n("Tethra"),
            i18n("Cannot read %1: %2. It is left as it is, and the settings in it are not used "
                 "until it can be read and the app starts again.",
                 d->config.path(), error));
    }
    if (const QString error = d->trusted.file().readError(); !error.isEmpty()) {
        Daemon::instance()->reportError(
            i18n("Tethra"),
            i18n("Cannot read %1: %2. It is left as it is, and the devices paired with this one "
                 "are not known until it can be read and the app starts again.",
                 d->trusted.file().path(), error));
    }
}
