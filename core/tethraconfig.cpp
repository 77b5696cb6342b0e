#include "tethraconfig.h"

#include "bustools.h"
#include "corelogging.h"
#include "daemon.h"
#include "platform/platformfiles.h"

#include <KLocalizedString>
#include <QHostInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUuid>
#include <QtCrypto>

#include <cstdio>

#include <unistd.h>

namespace {

constexpr char FolderName[] = "harbour-moorline";
constexpr char NameKey[] = "name";
constexpr char CustomDevicesKey[] = "customDevices";
constexpr int KeyBits = 2048;
constexpr int KeyExponent = 65537;
constexpr int CertificateSerialNumber = 10;
constexpr int CertificateYears = 10;
constexpr QFile::Permissions OwnerOnly =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

/// Writes a file that no one else may read, ever. A temporary file is owner-only from its creation
/// and then takes the file's place, so that no one who opened the old file, or the new one in the
/// moment before its permissions were set, can read the new contents.
bool writeForOwnerOnly(const QString &path, const QByteArray &contents)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (contents.isEmpty() || !file.open())
        return false;
    if (file.write(contents) != contents.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return false;
    if (std::rename(QFile::encodeName(file.fileName()), QFile::encodeName(path)) != 0)
        return false;
    file.setAutoRemove(false);
    return true;
}

void warnIfTooOpen(const QString &path, const char *warning)
{
    if (QFile::permissions(path) != OwnerOnly)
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

QString trustedKey(const QString &deviceId, const QString &key)
{
    return deviceId + u'/' + key;
}

} // namespace

struct TethraConfig::Private
{
    QCA::Initializer cryptography;
    QCA::PrivateKey privateKey;
    bool keyFileReplaced = false;
    QSslCertificate certificate;
    QSettings config{configFolder().filePath(SettingsFileName), QSettings::IniFormat};
    QSettings trustedDevices{configFolder().filePath("trusted_devices"), QSettings::IniFormat};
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
    loadPrivateKey();
    loadCertificate();

    if (name().isEmpty())
        setName(defaultDeviceName());
}

TethraConfig::~TethraConfig() = default;

QString TethraConfig::name() const
{
    return d->config.value(NameKey).toString();
}

void TethraConfig::setName(const QString &name)
{
    d->config.setValue(NameKey, name);
    d->config.sync();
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

QDir TethraConfig::configFolder()
{
    const QDir base(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return base.absoluteFilePath(FolderName);
}

QString TethraConfig::keyFilePath() const
{
    return configFolder().absoluteFilePath("privateKey.pem");
}

QString TethraConfig::certificateFilePath() const
{
    return configFolder().absoluteFilePath("certificate.pem");
}

QDir TethraConfig::deviceFolder(const QString &deviceId) const
{
    return configFolder().absoluteFilePath(deviceId);
}

QDir TethraConfig::pluginFolder(const QString &deviceId, const QString &pluginId) const
{
    return deviceFolder(deviceId).absoluteFilePath(pluginId);
}

QStringList TethraConfig::customDevices() const
{
    return d->config.value(CustomDevicesKey).toStringList();
}

void TethraConfig::setCustomDevices(const QStringList &addresses)
{
    d->config.setValue(CustomDevicesKey, addresses);
    d->config.sync();
}

QStringList TethraConfig::trustedDevices() const
{
    return d->trustedDevices.childGroups();
}

bool TethraConfig::isTrusted(const QString &deviceId) const
{
    return trustedDevices().contains(deviceId);
}

TrustedDeviceInfo TethraConfig::trustedDeviceInfo(const QString &deviceId) const
{
    return {trustedDeviceValue(deviceId, TrustedNameKey, "unnamed"),
            trustedDeviceValue(deviceId, TrustedTypeKey, "unknown")};
}

QSslCertificate TethraConfig::trustedCertificate(const QString &deviceId) const
{
    return QSslCertificate(trustedDeviceValue(deviceId, TrustedCertificateKey).toLatin1());
}

QString TethraConfig::trustedDeviceValue(const QString &deviceId, const QString &key,
                                         const QString &defaultValue) const
{
    return d->trustedDevices.value(trustedKey(deviceId, key), defaultValue).toString();
}

void TethraConfig::setTrustedDeviceValue(const QString &deviceId, const QString &key,
                                         const QString &value)
{
    if (!isTrusted(deviceId))
        return;
    d->trustedDevices.setValue(trustedKey(deviceId, key), value);
    d->trustedDevices.sync();
}

void TethraConfig::storeTrustedDevice(const QString &deviceId, const QString &name,
                                      const QString &type)
{
    d->trustedDevices.setValue(trustedKey(deviceId, TrustedNameKey), name);
    d->trustedDevices.setValue(trustedKey(deviceId, TrustedTypeKey), type);
    d->trustedDevices.sync();
    deviceFolder(deviceId).mkpath(".");
}

void TethraConfig::forgetTrustedDevice(const QString &deviceId)
{
    // Every packet of a stranger ends up here, and must not cost a visit to the disk.
    if (!isTrusted(deviceId))
        return;
    d->trustedDevices.remove(deviceId);
    d->trustedDevices.sync();
}

void TethraConfig::loadPrivateKey()
{
    const QString path = keyFilePath();
    if (QFile file(path); file.open(QIODevice::ReadOnly)) {
        d->privateKey = QCA::PrivateKey::fromPEM(QString::fromLatin1(file.readAll()));
        if (d->privateKey.isNull())
            qCWarning(coreLoggingCategory) << "Private key from" << path << "is not valid";
    }

    if (d->privateKey.isNull())
        generatePrivateKey(path);
    warnIfTooOpen(path, "Warning: Tethra private key file has too open permissions ");
}

void TethraConfig::generatePrivateKey(const QString &path)
{
    // Without RSA every stored key looks invalid, and a good one would be lost for nothing.
    if (!QCA::isSupported("rsa"))
        return;

    qCDebug(coreLoggingCategory) << "Generating private key";
    d->privateKey = QCA::KeyGenerator().createRSA(KeyBits, KeyExponent);

    d->keyFileReplaced = writeForOwnerOnly(path, d->privateKey.toPEM().toLatin1());
    if (!d->keyFileReplaced) {
        Daemon::instance()->reportError(i18n("Tethra"),
                                        i18n("Could not store private key file: %1", path));
    }
}

void TethraConfig::loadCertificate()
{
    const QString path = certificateFilePath();

    // A certificate is of no use without the key that it was made for.
    if (QFile file(path); !d->keyFileReplaced && file.open(QIODevice::ReadOnly)) {
        d->certificate = QSslCertificate::fromDevice(&file).value(0);
        if (deviceId().isEmpty())
            qCWarning(coreLoggingCategory) << "Certificate from" << path << "is not valid";
    }

    if (deviceId().isEmpty())
        generateCertificate(path);
    warnIfTooOpen(path, "Warning: Tethra certificate file has too open permissions ");
}

void TethraConfig::generateCertificate(const QString &path)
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
    if (!writeForOwnerOnly(path, pem)) {
        Daemon::instance()->reportError(i18n("Tethra"),
                                        i18n("Could not store certificate file: %1", path));
    }
}
