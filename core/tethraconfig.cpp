#include "tethraconfig.h"

#include "bustools.h"
#include "certificatesoundness.h"
#include "corelogging.h"
#include "daemon.h"
#include "platform/platformfiles.h"
#include "renamewithoutreplacing.h"
#include "settingsfile.h"

#include <KLocalizedString>
#include <QCryptographicHash>
#include <QHostInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUuid>
#include <QtCrypto>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr char NameKey[] = "name";
constexpr char CustomDevicesKey[] = "customDevices";
constexpr int KeyBits = 2048;
constexpr int KeyExponent = 65537;
constexpr int CertificateSerialNumber = 10;
constexpr int CertificateYears = 10;
constexpr QFile::Permissions OwnerOnly =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
/// A key or a certificate takes a few KiB. Whatever is larger is not ours, and is not read whole.
constexpr qint64 MaxIdentityFileSize = 64 * 1024;
constexpr char DamagedSuffix[] = ".damaged";
/// For the half of an identity whose other half is gone.
constexpr char UnusedSuffix[] = ".unused";

/// Writes a file that no one else may read, ever. A temporary file is owner-only from its creation
/// and then takes the file's place, so that no one who opened the old file, or the new one in the
/// moment before its permissions were set, can read the new contents. Returns why it failed, or
/// nothing.
QString writeForOwnerOnly(const QString &path, const QByteArray &contents)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return file.errorString();
    if (file.write(contents) != contents.size() || !file.flush())
        return file.errorString();
    if (::fsync(file.handle()) != 0
        || std::rename(QFile::encodeName(file.fileName()), QFile::encodeName(path)) != 0) {
        return qt_error_string(errno);
    }
    file.setAutoRemove(false);
    return {};
}

/// Gives a file that is not used any more a name that says why, beside it and never over another
/// file. Returns the new path, or nothing with the reason when the file could not be moved.
QString moveAside(const QString &path, const char *suffix, QString &error)
{
    // "key.damaged", then "key.damaged.2" and so on.
    const auto nameFor = [&path, suffix](int number) {
        return path + QLatin1String(suffix)
             + (number == 0 ? QString() : u'.' + QString::number(number + 1));
    };
    QString aside;
    if (const int failure = renameToFirstFreeName(path, nameFor, aside); failure != 0)
        error = qt_error_string(failure);
    return aside;
}

void warnIfTooOpen(const QString &path, const char *warning)
{
    if (QFile::exists(path) && QFile::permissions(path) != OwnerOnly)
        qCWarning(coreLoggingCategory) << warning << path;
}

QString commonName(const QSslCertificate &certificate)
{
    return certificate.subjectInfo(QSslCertificate::CommonName).value(0);
}

QString defaultDeviceName()
{
    const QSettings release(Platform::filePath("/etc/hw-release"), QSettings::IniFormat);
    const QString name = release.value("NAME").toString();
    return name.isEmpty() ? QHostInfo::localHostName() : name;
}

/// Why a file of this kind is not read as one of ours.
QString whyNotRegular(const struct stat &status)
{
    if (S_ISDIR(status.st_mode))
        return qt_error_string(EISDIR);
    return i18n("Not a regular file");
}

QString trustedKey(const QString &deviceId, const QString &key)
{
    return deviceId + u'/' + key;
}

} // namespace

/// What a file of the identity holds, when it is there and can be read.
struct TethraConfig::IdentityFile
{
    explicit IdentityFile(const QString &path);

    QString path;
    bool exists = false;
    QByteArray contents;
    /// Set for a file that is there but cannot be read.
    QString readError;
};

TethraConfig::IdentityFile::IdentityFile(const QString &path)
    : path(path)
{
    // A link that leads nowhere is kept too: it may well lead to the file again later.
    const QFileInfo info(path);
    exists = info.exists() || info.isSymLink();
    if (!exists)
        return;

    // Opening a fifo would wait for a writer, and a device may do anything when it is opened. Only
    // a regular file is opened at all, and without waiting, in case it has just been swapped for
    // something else.
    struct stat status = {};
    if (::stat(QFile::encodeName(path), &status) != 0) {
        readError = qt_error_string(errno);
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        readError = whyNotRegular(status);
        return;
    }
    const int descriptor = ::open(QFile::encodeName(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        readError = qt_error_string(errno);
        return;
    }
    QFile file;
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        readError = whyNotRegular(status);
        return;
    }
    contents = file.read(MaxIdentityFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        readError = file.errorString();
}

/// A stored certificate as it was read from its text: null when it is not sound.
struct ParsedCertificate
{
    QString pem;
    QSslCertificate certificate;
};

struct TethraConfig::Private
{
    QCA::Initializer cryptography;
    /// What a new certificate is signed with. Null without RSA support.
    QCA::PrivateKey privateKey;
    QSslKey sslKey;
    QSslCertificate certificate;
    SettingsFile config{configFolder().filePath(SettingsFileName)};
    SettingsFile trustedDevices{configFolder().filePath(TrustedDevicesFileName)};
    /// Trust is looked up for every packet, and reading a certificate takes about half a
    /// millisecond. Only stored texts are kept, so this is no bigger than the file.
    QHash<QString, ParsedCertificate> parsedCertificates;
    /// Pairings that were ended in this run, but are still in the file, since their removal
    /// could not be stored. They count as ended all the same, and go with the next store.
    QSet<QString> unstoredUnpairings;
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

    configFolder().mkpath(".");
    loadIdentity();
    tellOfUnreadableSettings();

    // Until an unreadable file can be read, its name is not known, and the default is not stored
    // in its place.
    d->defaultName = defaultDeviceName();
    if (d->config->value(NameKey).toString().isEmpty() && d->config.readError().isEmpty())
        setName(d->defaultName);
}

TethraConfig::~TethraConfig() = default;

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
    return commonName(d->certificate);
}

QSslCertificate TethraConfig::certificate() const
{
    return d->certificate;
}

QSslKey TethraConfig::privateKey() const
{
    return d->sslKey;
}

bool TethraConfig::hasIdentity() const
{
    return !d->sslKey.isNull() && !deviceId().isEmpty();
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
    QStringList ids = d->trustedDevices->childGroups();
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [this](const QString &id) { return !isTrusted(id); }),
              ids.end());
    return ids;
}

bool TethraConfig::knowsTrustedDevices() const
{
    return d->trustedDevices.readError().isEmpty();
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

    if (d->unstoredUnpairings.contains(deviceId))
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
    return d->trustedDevices->value(trustedKey(deviceId, key), defaultValue).toString();
}

StoreResult TethraConfig::setTrustedDeviceValue(const QString &deviceId, const QString &key,
                                                const QString &value)
{
    if (!isTrusted(deviceId))
        return {};
    return changeTrustedDevices(
        i18n("what is known of %1", trustedDeviceInfo(deviceId).name),
        [&](SettingsValues &trusted) { trusted.setValue(trustedKey(deviceId, key), value); });
}

StoreResult TethraConfig::storeTrustedDevice(const QString &deviceId, const QString &name,
                                             const QString &type,
                                             const QSslCertificate &certificate)
{
    Q_ASSERT(!deviceId.isEmpty());
    // The caller tells the user why; a link can be checked against nothing else.
    if (!isUsableCertificate(certificate))
        return {QStringLiteral("no usable certificate")};

    // The settings file is replaced as a whole on every write, so a kill leaves all of the new
    // group or none of it. What an earlier, broken pairing left there goes with the old group.
    StoreResult stored =
        changeTrustedDevices(i18n("the pairing with %1", name), [&](SettingsValues &trusted) {
            trusted.remove(deviceId);
            trusted.setValue(trustedKey(deviceId, TrustedNameKey), name);
            trusted.setValue(trustedKey(deviceId, TrustedTypeKey), type);
            trusted.setValue(trustedKey(deviceId, TrustedCertificateKey),
                             QString::fromLatin1(certificate.toPem()));
        });
    if (stored)
        deviceFolder(deviceId).mkpath(".");
    return stored;
}

StoreResult TethraConfig::forgetTrustedDevice(const QString &deviceId)
{
    // Every packet of a stranger ends up here, and must not cost a visit to the disk. The group of
    // a broken pairing goes too, though it does not count as trusted.
    if (deviceId.isEmpty() || d->unstoredUnpairings.contains(deviceId)
        || !d->trustedDevices->childGroups().contains(deviceId)) {
        return {};
    }

    // Ended at once, whatever becomes of the store: the device has been told, or has said so
    // itself.
    const QString name = trustedDeviceInfo(deviceId).name;
    d->unstoredUnpairings.insert(deviceId);
    d->parsedCertificates.remove(deviceId);
    StoreResult forgotten =
        changeTrustedDevices(i18n("the end of the pairing with %1", name), [](SettingsValues &) {});
    if (!forgotten) {
        Daemon::instance()->reportError(
            i18n("Tethra"),
            i18n("%1 is no longer paired, but this could not be saved. %1 will show as paired "
                 "again after a restart, unless the app can save it before: it tries again with "
                 "each change to the pairings, and when it quits.",
                 name));
    }
    return forgotten;
}

StoreResult TethraConfig::storeUnstoredUnpairings()
{
    if (d->unstoredUnpairings.isEmpty())
        return {};
    return changeTrustedDevices(i18n("the end of the pairings"), [](SettingsValues &) {});
}

/// Every store of the file takes the pairings whose end could not be stored yet with it.
StoreResult TethraConfig::changeTrustedDevices(const QString &what,
                                               const std::function<void(SettingsValues &)> &change)
{
    const QSet<QString> ended = d->unstoredUnpairings;
    StoreResult stored = d->trustedDevices.change(what, [&](SettingsValues &trusted) {
        for (const QString &id : ended)
            trusted.remove(id);
        change(trusted);
    });
    if (stored)
        d->unstoredUnpairings -= ended;
    return stored;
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

void TethraConfig::loadIdentity()
{
    const IdentityFile keyFile(keyFilePath());
    const IdentityFile certificateFile(certificateFilePath());

    // A new identity would make this device a stranger to every paired one, which is worse than
    // waiting until the user has let us read the old one.
    bool isReadable = true;
    for (const IdentityFile *file : {&keyFile, &certificateFile}) {
        if (file->readError.isEmpty())
            continue;
        isReadable = false;
        qCWarning(coreLoggingCategory) << "Cannot read" << file->path << file->readError;
        Daemon::instance()->reportError(
            i18n("Tethra"), i18n("Cannot read %1: %2. It is left as it is, and no device can "
                                 "connect until it can be read and the app starts again.",
                                 file->path, file->readError));
    }
    if (!isReadable)
        return;

    const bool hasKey = keyFile.exists && takePrivateKey(keyFile.contents);
    if (hasKey && certificateFile.exists && takeCertificate(certificateFile.contents)) {
        warnIfTooOpen(keyFile.path, "Warning: Tethra private key file has too open permissions ");
        warnIfTooOpen(certificateFile.path,
                      "Warning: Tethra certificate file has too open permissions ");
        return;
    }
    // Without RSA no key can be made, so that there is nothing to take the place of the old one.
    if (!QCA::isSupported("rsa"))
        return;

    const QString storeError = setAsideOldIdentity(keyFile, certificateFile, hasKey);
    if (!hasKey || !certificateFile.exists)
        generatePrivateKey(keyFile.path, storeError);
    generateCertificate(certificateFile.path, storeError);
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
    if (const QString error = d->trustedDevices.readError(); !error.isEmpty()) {
        Daemon::instance()->reportError(
            i18n("Tethra"),
            i18n("Cannot read %1: %2. It is left as it is, and the devices paired with this one "
                 "are not known until it can be read and the app starts again.",
                 d->trustedDevices.path(), error));
    }
}

/// Moves what is left of the old identity out of the way of a new one: a damaged file, and a half
/// that is of no use without the other. A certificate is made anew for a key that is there, while
/// a key whose certificate is gone could only make another identity. Returns why a file could not
/// be moved, and then nothing new may be stored over either.
QString TethraConfig::setAsideOldIdentity(const IdentityFile &keyFile,
                                          const IdentityFile &certificateFile, bool hasKey)
{
    if (hasKey && certificateFile.exists) {
        qCWarning(coreLoggingCategory)
            << "Certificate from" << certificateFile.path << "is not valid";
        return setAside(certificateFile.path, {});
    }
    if (hasKey)
        return setAside(keyFile.path, i18n("the certificate %1 is missing", certificateFile.path));

    QString error;
    if (keyFile.exists) {
        qCWarning(coreLoggingCategory) << "Private key from" << keyFile.path << "is not valid";
        error = setAside(keyFile.path, {});
    }
    if (error.isEmpty() && certificateFile.exists) {
        error = setAside(certificateFile.path,
                         keyFile.exists ? i18n("the private key %1 that it was made for is damaged",
                                               keyFile.path)
                                        : i18n("the private key %1 is missing", keyFile.path));
    }
    return error;
}

void TethraConfig::generatePrivateKey(const QString &path, QString storeError)
{
    qCDebug(coreLoggingCategory) << "Generating private key";
    const QCA::PrivateKey key = QCA::KeyGenerator().createRSA(KeyBits, KeyExponent);
    const QByteArray pem = key.toPEM().toLatin1();
    if (!takePrivateKey(pem))
        return;

    if (storeError.isEmpty())
        storeError = writeForOwnerOnly(path, pem);
    if (!storeError.isEmpty()) {
        Daemon::instance()->reportError(
            i18n("Tethra"), i18n("Could not store private key file: %1 (%2). This run uses the new "
                                 "key, but the identity will change at the next start, and paired "
                                 "devices will have to pair again.",
                                 path, storeError));
    }
}

/// Takes a key that both libraries read: Qt's, which every connection presents, and that of the
/// cryptography library, which signs a new certificate and exists only with its RSA support.
bool TethraConfig::takePrivateKey(const QByteArray &pem)
{
    const QSslKey sslKey(pem, QSsl::Rsa);
    QCA::PrivateKey key;
    if (QCA::isSupported("rsa"))
        key = QCA::PrivateKey::fromPEM(QString::fromLatin1(pem));
    if (sslKey.isNull() || (QCA::isSupported("rsa") && key.isNull()))
        return false;

    d->sslKey = sslKey;
    d->privateKey = key;
    return true;
}

void TethraConfig::generateCertificate(const QString &path, QString storeError)
{
    if (d->privateKey.isNull())
        return;

    qCDebug(coreLoggingCategory) << "Generating certificate";
    QString id = QUuid::createUuid().toString();
    BusTools::sanitizeId(id);
    qCDebug(coreLoggingCategory) << "My id:" << id;

    // Starting in the past leaves room for peers whose clock is wrong.
    const QDateTime start = QDateTime::currentDateTime().addYears(-1);
    QCA::CertificateOptions options(QCA::PKCS10);
    options.setInfo({{QCA::CommonName, id},
                     {QCA::Organization, QStringLiteral("ZEB")},
                     {QCA::OrganizationalUnit, QStringLiteral("Tethra")}});
    options.setSerialNumber(CertificateSerialNumber);
    options.setValidityPeriod(start, start.addYears(CertificateYears));
    options.setAsCA(0);

    const QByteArray pem = QCA::Certificate(options, d->privateKey).toPEM().toLatin1();
    d->certificate = QSslCertificate(pem);
    if (d->certificate.isNull())
        return;
    if (storeError.isEmpty())
        storeError = writeForOwnerOnly(path, pem);
    if (!storeError.isEmpty()) {
        Daemon::instance()->reportError(
            i18n("Tethra"),
            i18n("Could not store certificate file: %1 (%2). This run uses the new certificate, "
                 "but the identity will change at the next start, and paired devices will have to "
                 "pair again.",
                 path, storeError));
    }
}

/// A certificate that bears an id and was made for our key. Another one would fail every
/// handshake, as if it were damaged.
bool TethraConfig::takeCertificate(const QByteArray &pem)
{
    const QSslCertificate certificate = QSslCertificate::fromData(pem).value(0);
    if (commonName(certificate).isEmpty())
        return false;
    if (!d->privateKey.isNull()
        && !(QCA::Certificate::fromPEM(QString::fromLatin1(certificate.toPem())).subjectPublicKey()
             == d->privateKey.toPublicKey())) {
        return false;
    }
    d->certificate = certificate;
    return true;
}

/// Moves a file of the old identity aside before a new identity takes its place, and says what
/// that costs: a damaged one, or else one that is of no use for the reason given. Returns why it
/// could not be moved.
QString TethraConfig::setAside(const QString &path, const QString &uselessBecause)
{
    QString error;
    const QString aside =
        moveAside(path, uselessBecause.isEmpty() ? DamagedSuffix : UnusedSuffix, error);
    if (aside.isEmpty()) {
        qCWarning(coreLoggingCategory) << "Could not move aside" << path << error;
        return error;
    }
    Daemon::instance()->reportError(
        i18n("Tethra"),
        uselessBecause.isEmpty()
            ? i18n("%1 is damaged, and was moved aside to %2. A new identity was made, so paired "
                   "devices must pair again.",
                   path, aside)
            : i18n("%1 was moved aside to %2, since %3. A new identity was made, so paired "
                   "devices must pair again.",
                   path, aside, uselessBecause));
    return {};
}
