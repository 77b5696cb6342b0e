#include "identity.h"

#include "bustools.h"
#include "corelogging.h"
#include "daemon.h"
#include "failurereason.h"
#include "renamewithoutreplacing.h"
#include "wholefile.h"

#include <KLocalizedString>
#include <QDateTime>
#include <QFile>
#include <QUuid>

namespace {

constexpr int KeyBits = 2048;
constexpr int KeyExponent = 65537;
constexpr int CertificateSerialNumber = 10;
constexpr int CertificateYears = 10;
/// A file that no one else may read, ever, not even in the moment before its mode is set.
constexpr WholeFile::Permissions OwnerOnly{0600, false};
/// A key or a certificate takes a few KiB. Whatever is larger is not ours, and is not read whole.
constexpr qint64 MaxIdentityFileSize = 64 * 1024;
constexpr char DamagedSuffix[] = ".damaged";
/// For the half of an identity whose other half is gone.
constexpr char UnusedSuffix[] = ".unused";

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
        error = FailureReason::ofSystemError(failure);
    return aside;
}

void warnIfTooOpen(const QString &path, const char *warning)
{
    if (QFile::exists(path)
        && QFile::permissions(path)
               != (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser)) {
        qCWarning(coreLoggingCategory) << warning << path;
    }
}

QString commonName(const QSslCertificate &certificate)
{
    return certificate.subjectInfo(QSslCertificate::CommonName).value(0);
}

} // namespace

/// What a file of the identity holds, when it is there and can be read.
struct Identity::File : WholeFile::Contents
{
    explicit File(const QString &path)
        : Contents(WholeFile::read(path, MaxIdentityFileSize))
        , path(path)
    {
    }

    QString path;
};

Identity::Identity(const QString &keyPath, const QString &certificatePath)
{
    load(keyPath, certificatePath);
}

QString Identity::deviceId() const
{
    return commonName(m_certificate);
}

void Identity::load(const QString &keyPath, const QString &certificatePath)
{
    const File keyFile(keyPath);
    const File certificateFile(certificatePath);

    // A new identity would make this device a stranger to every paired one, which is worse than
    // waiting until the user has let us read the old one.
    bool isReadable = true;
    for (const File *file : {&keyFile, &certificateFile}) {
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

    const bool hasKey = keyFile.exists && takePrivateKey(keyFile.bytes);
    if (hasKey && certificateFile.exists && takeCertificate(certificateFile.bytes)) {
        warnIfTooOpen(keyFile.path, "Warning: Tethra private key file has too open permissions ");
        warnIfTooOpen(certificateFile.path,
                      "Warning: Tethra certificate file has too open permissions ");
        return;
    }
    // Without RSA no key can be made, so that there is nothing to take the place of the old one.
    if (!QCA::isSupported("rsa"))
        return;

    const QString storeError = setAsideOld(keyFile, certificateFile, hasKey);
    if (!hasKey || !certificateFile.exists)
        generatePrivateKey(keyFile.path, storeError);
    generateCertificate(certificateFile.path, storeError);
}

/// Moves what is left of the old identity out of the way of a new one: a damaged file, and a half
/// that is of no use without the other. A certificate is made anew for a key that is there, while
/// a key whose certificate is gone could only make another identity. Returns why a file could not
/// be moved, and then nothing new may be stored over either.
QString Identity::setAsideOld(const File &keyFile, const File &certificateFile, bool hasKey)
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

void Identity::generatePrivateKey(const QString &path, QString storeError)
{
    qCDebug(coreLoggingCategory) << "Generating private key";
    const QCA::PrivateKey key = QCA::KeyGenerator().createRSA(KeyBits, KeyExponent);
    const QByteArray pem = key.toPEM().toLatin1();
    if (!takePrivateKey(pem))
        return;

    if (storeError.isEmpty())
        storeError = WholeFile::replace(path, pem, OwnerOnly);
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
bool Identity::takePrivateKey(const QByteArray &pem)
{
    const QSslKey sslKey(pem, QSsl::Rsa);
    QCA::PrivateKey key;
    if (QCA::isSupported("rsa"))
        key = QCA::PrivateKey::fromPEM(QString::fromLatin1(pem));
    if (sslKey.isNull() || (QCA::isSupported("rsa") && key.isNull()))
        return false;

    m_sslKey = sslKey;
    m_privateKey = key;
    return true;
}

void Identity::generateCertificate(const QString &path, QString storeError)
{
    if (m_privateKey.isNull())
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

    const QByteArray pem = QCA::Certificate(options, m_privateKey).toPEM().toLatin1();
    m_certificate = QSslCertificate(pem);
    if (m_certificate.isNull())
        return;
    if (storeError.isEmpty())
        storeError = WholeFile::replace(path, pem, OwnerOnly);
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
bool Identity::takeCertificate(const QByteArray &pem)
{
    const QSslCertificate certificate = QSslCertificate::fromData(pem).value(0);
    if (commonName(certificate).isEmpty())
        return false;
    if (!m_privateKey.isNull()
        && !(QCA::Certificate::fromPEM(QString::fromLatin1(certificate.toPem())).subjectPublicKey()
             == m_privateKey.toPublicKey())) {
        return false;
    }
    m_certificate = certificate;
    return true;
}

/// Moves a file of the old identity aside before a new identity takes its place, and says what
/// that costs: a damaged one, or else one that is of no use for the reason given. Returns why it
/// could not be moved.
QString Identity::setAside(const QString &path, const QString &uselessBecause)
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
